#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tulgo {

// Control numbers of the status window that the session operations touch.
namespace control {
inline constexpr int LogOut = 1002;
inline constexpr int Options = 1005;
inline constexpr int Connect = 1006;
inline constexpr int Disconnect = 1008;
inline constexpr int Minimise = 1009;
inline constexpr int KindRow = 1010;
inline constexpr int IdRow = 1011;
inline constexpr int RemainingRow = 1012;
inline constexpr int StateRow = 1013;
inline constexpr int IpRow = 1014;
inline constexpr int Close = 1015;
}  // namespace control

// Connection-state texts of row 1013.
namespace state_text {
inline const QString Idle = QStringLiteral("접속대기중");
inline const QString Connecting = QStringLiteral("접속중...");
inline const QString Connected = QStringLiteral("접속완료");
inline const QString Reconnecting = QStringLiteral("재접속중...");
inline const QString Disconnecting = QStringLiteral("접속해제중...");
// "%d 오류" with the dial error code.
QString DialError(int code);
}  // namespace state_text

// What the session workers need of the status window. The window's own
// implementation carries each change out on the window thread while the
// calling worker waits; once the window is gone (or the program is quitting)
// the calls do nothing, so a worker never writes to a destroyed window.
// Workers hold it through a shared_ptr, so it outlives them.
class SessionWindow {
public:
    virtual ~SessionWindow() = default;

    virtual void SetRowText(int control, const QString& text) = 0;
    virtual void SetButtonEnabled(int control, bool enabled) = 0;
    // Marks the whole window for repainting, without erasing.
    virtual void Redraw() = 0;
    // A message box with an OK button; returns when it is dismissed.
    virtual void ShowMessage(const QString& text) = 0;
    // The folder of the running program (the phonebook lives there).
    virtual QString ProgramFolder() const = 0;
    // True once the window is gone or the program is ending.
    virtual bool Closing() const { return false; }

    // 1 while the session monitor may go on. Clearing it (StopMonitor, or
    // the monitor's own endings) cuts every wait of the monitor short.
    std::atomic<int> m_monitorRunning{0};

    // Waits up to `duration`; returns early when m_monitorRunning is cleared.
    // Returns true when the flag is still set at the end.
    bool WaitWhileMonitorRuns(std::chrono::milliseconds duration);
    // Clears m_monitorRunning and wakes the monitor's wait.
    void ClearMonitorRunning();

private:
    std::mutex m_waitMutex;
    std::condition_variable m_waitWake;
};

}  // namespace tulgo
