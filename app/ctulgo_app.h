#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace tulgo {

// The application: start-up runs the whole life of the program.
class CtulgoApp final {
public:
    // What start-up reaches outside the windows. The defaults are the real
    // ones; tests replace single entries (the waits above all).
    struct Environment {
        std::function<void(const QString& entryName)> dropStaleTunnel;
        std::function<bool()> internetConnected;
        std::function<void(std::chrono::milliseconds)> wait;
        // The update window; it ends the process itself when the update goes
        // ahead, and returns only when the user ended it.
        std::function<void(const QString& downloadPath)> runUpdate;
        std::function<QString()> programFolder;
    };
    static Environment RealEnvironment();

    CtulgoApp();
    explicit CtulgoApp(Environment environment);

    // Start-up, in order: stale tunnel, single instance, Internet, version,
    // phonebook, automatic login, login window. Always false: the program
    // ends when it returns.
    bool InitInstance();

private:
    Environment m_env;
};

// The window start-up runs now; a second copy brings it forward.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// Shows the program's current window: restored when minimised, raised and
// activated (its message box or other modal window first).
void BringMainWindowForward();

}  // namespace tulgo
