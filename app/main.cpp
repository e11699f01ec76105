#include "app/ctulgo_app.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "session/session_workers.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Windows end by the program's own quit request, never because the last
    // visible one went away (the login window hides while the status window opens).
    QApplication::setQuitOnLastWindowClosed(false);
    tulgo::RegisterProgramFonts();

    tulgo::CtulgoApp theApp;
    theApp.InitInstance();
    // From here on workers' window calls are dropped; a worker in the middle
    // of a request or a dial is given a moment to end before the process does.
    tulgo::RequestQuit();
    if (!tulgo::WaitForWorkers(std::chrono::seconds(3))) {
        // A worker still blocked in a dial or a request must not see the
        // process's objects torn down under it: end without destructors.
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    return 0;
}
