// bench-startup-child tulgo BASE_URL | minimal
// Prints "painted <peak resident kB>" at the first paint of the login window
// (or of the minimal dialog) and ends.
#include "account/login_dialog.h"
#include "app/ctulgo_app.h"
#include "app/program_constants.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// Reads the VmHWM line of /proc/self/status, which is the process's peak resident set in kB, and
// returns the first word after the label. The result is -1 when the file cannot be opened or has
// no such line.
long PeakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void Report()
{
    // The flush is needed because stdout to a pipe is fully buffered, and the parent is waiting
    // for this line.
    std::printf("painted %ld\n", PeakResidentKb());
    std::fflush(stdout);
}

// An application-wide event filter that reacts to the first paint of a CtulgoDlg only; later
// paints and other widgets are ignored. main uses done as its exit status.
class FirstPaint final : public QObject {
public:
    bool done = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done && event->type() == QEvent::Paint && qobject_cast<tulgo::CtulgoDlg*>(watched)) {
            done = true;
            // A zero-delay timer runs the report and the quit after the paint has been handled,
            // back in the event loop.
            QTimer::singleShot(0, [] {
                Report();
                tulgo::RequestQuit();
            });
        }
        // Returning false lets every event go on to its target unchanged.
        return false;
    }
};

class MinimalDialog final : public QDialog {
public:
    MinimalDialog() : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        // The background is the same skin image the client loads, at the fixed size of the login
        // window.
        m_background = tulgo::LoadSkinPixmap(150);
        setFixedSize(352, 514);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).drawPixmap(0, 0, m_background);
        // m_reported keeps later paints from reporting again or queuing another done.
        if (!m_reported) {
            m_reported = true;
            QTimer::singleShot(0, [this] {
                Report();
                // done(0) ends exec with result 0, which becomes the process's exit status.
                done(0);
            });
        }
    }

private:
    QPixmap m_background;
    bool m_reported = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Closing a window does not end the program; it ends through RequestQuit or the dialog's done.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc >= 3 && std::strcmp(argv[1], "tulgo") == 0) {
        tulgo::ProgramConstants constants = tulgo::Constants();
        constants.ServiceBaseUrl = QString::fromLocal8Bit(argv[2]);
        tulgo::ReplaceConstantsForTesting(constants);
        tulgo::RegisterProgramFonts();
        FirstPaint watcher;
        app.installEventFilter(&watcher);
        tulgo::CtulgoApp theApp;
        theApp.InitInstance();
        // Exit 0 only when a CtulgoDlg was painted before InitInstance returned.
        return watcher.done ? 0 : 1;
    }
    MinimalDialog dialog;
    dialog.show();
    return dialog.exec();
}
