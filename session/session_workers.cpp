/*
 * Runs the session's background work on detached threads started through StartWorker, which counts
 * them so program end can wait with WaitForWorkers. Workers reach the site, dialler and adapters
 * only through the process-wide Services() and pace themselves by Timings(), both set before any
 * worker runs. DialWorker dials and, on success, sets the window's monitor flag and starts
 * SessionMonitor; StopMonitor, DisconnectWorker and the monitor's own endings clear that flag,
 * which cuts every monitor wait short so it returns at its next check. The monitor pings the site,
 * watches the tunnel address and re-dials or ends the session by the site's answers.
 */
#include "session/session_workers.h"

#include "app/program_constants.h"
#include "app/session_state.h"
#include "platform/dialer_client.h"
#include "service/adapters.h"
#include "service/http_exchange.h"
#include "service/service_api.h"
#include "session/remaining_days.h"
#include "session/session_services.h"
#include "session/session_timings.h"

#include <thread>

namespace tulgo {

// ---- the window's monitor flag --------------------------------------------

QString state_text::DialError(int code)
{
    // The dialler's code comes first, then a space and the error word, so code 691 shows as "691"
    // followed by the word.
    return QString::number(code) + QStringLiteral(" 오류");
}

bool SessionWindow::WaitWhileMonitorRuns(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_waitMutex);
    // The predicate also covers a clear made before the wait began: a flag already at 0 returns at
    // once, and spurious wakeups go back to waiting.
    m_waitWake.wait_for(lock, duration, [this] { return m_monitorRunning.load() == 0; });
    // Read after the wait, so a timeout and a clear racing at the deadline both report the flag's
    // value at that moment.
    return m_monitorRunning.load() != 0;
}

void SessionWindow::ClearMonitorRunning()
{
    {
        // The store is made under the wait mutex so a waiter cannot test the predicate, miss the
        // store and then sleep through the notify.
        std::lock_guard lock(m_waitMutex);
        m_monitorRunning.store(0);
    }
    // Every waiter is woken; notifying after the lock is released is enough because the change was
    // made under it.
    m_waitWake.notify_all();
}

// ---- timings and services --------------------------------------------------

SessionTimings& Timings()
{
    // Made on first use; workers read it without a lock, so tests change its fields only before
    // starting any worker.
    static SessionTimings timings;
    return timings;
}

SessionServices RealSessionServices()
{
    SessionServices s;
    s.sendRequest = &SendServiceRequest;
    s.dial = &DialEntry;
    s.hangUp = &HangUpConnection;
    // The adapter is looked up anew on every call, so each call sees the current adapters; the
    // workers treat "-" as no tunnel.
    s.tunnelAddress = [] { return FindTunnelAddress(QStringLiteral("1")); };
    return s;
}

SessionServices& Services()
{
    // Built from the real services on first use; tests replace members of this same object, which
    // every worker reads through Services().
    static SessionServices services = RealSessionServices();
    return services;
}

// ---- worker threads ----------------------------------------------------------

namespace {

// Counts workers started and not yet finished; changed is signalled on each finish so
// WaitForWorkers can recheck the count.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

WorkerCount& Workers()
{
    // Never destroyed: detached workers may still end after static
    // destruction has begun.
    static auto* workers = new WorkerCount;
    return *workers;
}

}  // namespace

void StartWorker(std::function<void()> work)
{
    WorkerCount& count = Workers();
    {
        std::lock_guard lock(count.mutex);
        // Counted before the thread is created, so RunningWorkers or WaitForWorkers right after
        // StartWorker already sees this worker even before its thread is scheduled.
        ++count.running;
    }
    std::thread([work = std::move(work)] {
        work();
        WorkerCount& c = Workers();
        {
            std::lock_guard lock(c.mutex);
            --c.running;
        }
        // Notified after the lock is released; waiters recheck running == 0, so a finish that
        // leaves other workers running does not end the wait.
        c.changed.notify_all();
    }).detach();
}

int RunningWorkers()
{
    WorkerCount& count = Workers();
    std::lock_guard lock(count.mutex);
    return count.running;
}

bool WaitForWorkers(std::chrono::milliseconds timeout)
{
    WorkerCount& count = Workers();
    std::unique_lock lock(count.mutex);
    // Returns the predicate's last value: true as soon as the count reaches 0, false when the
    // timeout passes with workers still running.
    return count.changed.wait_for(lock, timeout, [&] { return count.running == 0; });
}

// ---- dialling ------------------------------------------------------------------

int DialTunnel(SessionWindow& window)
{
    const ProgramConstants& constants = Constants();
    SessionState& session = Session();
    const QString phonebook = window.ProgramFolder() + QLatin1Char('/') + constants.ConnectionName;
    // Cleared before the length check, so a refused dial leaves no earlier handle behind for the
    // caller's hang-up.
    session.ActiveConnection.store(0);
    // The dial parameters hold 128 characters of number and 256 of entry
    // name, user and password; a longer value is never shortened.
    if (session.DialAddress.size() > 128 || session.SessionUserId.size() > 256
        || session.SessionPassword.size() > 256 || constants.ProductName.size() > 256)
        return kDialValueTooLong;
    // Example: a 128-character number passes; with 129 the function has already returned
    // kDialValueTooLong, dial was never called and ActiveConnection stays 0.
    ConnectionHandle handle = 0;
    const int code = Services().dial(phonebook, constants.ProductName, session.DialAddress,
                                     session.SessionUserId, session.SessionPassword, handle);
    // Stored even when the dial failed, so the caller's HangUpActiveConnection can release a
    // partly made connection.
    session.ActiveConnection.store(handle);
    return code;
}

void HangUpActiveConnection()
{
    // Passes whatever handle was last stored, which is 0 when the last dial was refused for
    // length.
    Services().hangUp(Session().ActiveConnection.load());
}

void WaitTunnelGone()
{
    const SessionTimings& t = Timings();
    QString address = Services().tunnelAddress();
    // With the defaults, at most three one-second sleeps, about three seconds, then it returns
    // whether or not the address became "-"; the caller is not told which happened.
    for (int waits = 0; address != QStringLiteral("-") && waits < t.tunnelGoneWaits; ++waits) {
        std::this_thread::sleep_for(t.tunnelGoneWait);
        address = Services().tunnelAddress();
    }
}

void DialWorker(std::shared_ptr<SessionWindow> windowPtr)
{
    SessionWindow& window = *windowPtr;
    const int code = DialTunnel(window);
    if (code != 0) {
        // On failure the handle is hung up and Connect is offered again, with Disconnect off since
        // no monitor runs.
        window.SetRowText(control::StateRow, state_text::DialError(code));
        HangUpActiveConnection();
        window.SetButtonEnabled(control::LogOut, true);
        window.SetButtonEnabled(control::Close, true);
        window.SetButtonEnabled(control::Connect, true);
        window.SetButtonEnabled(control::Disconnect, false);
    } else {
        window.SetRowText(control::StateRow, state_text::Connected);
        // Read after a successful dial, so the IP row shows the new tunnel's address.
        window.SetRowText(control::IpRow, Services().tunnelAddress());
        // Set before the monitor starts, so a disconnect pressed at once
        // always finds the monitor marked as running.
        window.m_monitorRunning.store(1);
        if (window.Closing()) {
            // A close request from outside came while dialling: the program
            // is ending, and a tunnel that carries all traffic must not
            // outlive it.
            window.ClearMonitorRunning();
            HangUpActiveConnection();
            return;
        }
        // The monitor captures its own copy of the shared pointer, so the window handle outlives
        // this worker.
        StartWorker([windowPtr] { SessionMonitor(windowPtr); });
        window.SetButtonEnabled(control::LogOut, true);
        window.SetButtonEnabled(control::Close, true);
        window.SetButtonEnabled(control::Disconnect, true);
        window.SetButtonEnabled(control::Connect, false);
    }
    // Both outcomes end with a redraw; only the closing case returns before it.
    window.Redraw();
}

// ---- the session monitor -------------------------------------------------------

namespace {

void ExpiryEnding(SessionWindow& window)
{
    // Cleared first, so a later StopMonitor finds it at 0 and does not hang up again, and any
    // monitor wait ends.
    window.ClearMonitorRunning();
    window.SetRowText(control::RemainingRow, QStringLiteral("-"));
    window.SetRowText(control::StateRow, state_text::Idle);
    // Connect stays disabled since the period is over, as OnInitDialog also does when the
    // remaining time is "0".
    window.SetButtonEnabled(control::Connect, false);
    window.SetButtonEnabled(control::Disconnect, false);
    HangUpActiveConnection();
    WaitTunnelGone();
    // Shown only after the tunnel has gone or the waits ran out; ShowMessage blocks this worker
    // until it is dismissed.
    window.ShowMessage(QStringLiteral("기간이 만료되어 접속이 종료되었습니다."));
}

void DuplicateLoginEnding(SessionWindow& window)
{
    // Unlike the expiry ending this neither hangs up nor waits; the message comes first and
    // blocks, then Connect is enabled so the user may dial again.
    window.ClearMonitorRunning();
    window.ShowMessage(QStringLiteral("중복 로그인되어 접속이 종료되었습니다."));
    window.SetRowText(control::StateRow, state_text::Idle);
    window.SetButtonEnabled(control::Connect, true);
    window.SetButtonEnabled(control::Disconnect, false);
}

}  // namespace

void SessionMonitor(std::shared_ptr<SessionWindow> windowPtr)
{
    SessionWindow& window = *windowPtr;
    const SessionTimings& t = Timings();
    SessionServices& services = Services();
    // Copied once, so every request of this monitor uses the ID the session had when it started.
    const QString userId = Session().SessionUserId;
    // Checked after each blocking call, since a stop may arrive while a request or window call is
    // waiting; returning then leaves the window as the stopper set it.
    const auto running = [&window] { return window.m_monitorRunning.load() != 0; };
    const QString gone = QStringLiteral("-");

    int tick = 0;
    for (;;) {
        // 1. One tick.
        ++tick;
        // With the defaults a 100 ms tick and pingTicks 600 give a ping every 60 s; the wait
        // returns false as soon as the flag is cleared.
        if (!window.WaitWhileMonitorRuns(t.tick))
            return;

        // 2. Ping about once a minute.
        if (tick >= t.pingTicks) {
            QString answer;
            services.sendRequest(PingRequestUrl(userId), answer);
            if (!running())
                return;
            // Only an answer of exactly "0" ends the session as expired; any other answer, an
            // empty one included, is formatted for the remaining row.
            if (answer == QStringLiteral("0")) {
                ExpiryEnding(window);
                return;
            }
            window.SetRowText(control::RemainingRow, FormatRemainingDays(answer));
            if (!running())
                return;
            window.SetRowText(control::IpRow, services.tunnelAddress());
            tick = 0;
        }

        // 3. Tunnel watch.
        if (!running())
            return;
        // While the address is anything but "-" the loop goes back to the next tick, so the steps
        // below run only when the tunnel has disappeared.
        if (services.tunnelAddress() != gone)
            continue;

        // 4. The tunnel is gone.
        if (!window.WaitWhileMonitorRuns(t.beforeCheck))
            return;
        QString answer;
        // After the beforeCheck pause the check answer picks the case: "0" re-dials, "1" ends for
        // a login elsewhere, anything else goes through ping retries and a kill command.
        services.sendRequest(CheckRequestUrl(userId), answer);
        if (!running())
            return;

        if (answer == QStringLiteral("0")) {
            // All four buttons are off during the re-dial, so no button can start another
            // operation while it runs.
            window.SetButtonEnabled(control::LogOut, false);
            window.SetButtonEnabled(control::Close, false);
            window.SetButtonEnabled(control::Disconnect, false);
            window.SetButtonEnabled(control::Connect, false);
            window.Redraw();
            if (!running())
                return;
            window.SetRowText(control::StateRow, state_text::Reconnecting);
            if (!running())
                return;
            // DialTunnel clears ActiveConnection and stores the new handle, so the hang-ups below
            // target this re-dial.
            const int code = DialTunnel(window);
            if (!running()) {
                // A stop that came during the dial leaves no tunnel behind.
                HangUpActiveConnection();
                return;
            }
            if (code != 0) {
                window.SetRowText(control::StateRow, state_text::DialError(code));
                // A failed re-dial is hung up but the monitor keeps running with Disconnect
                // enabled; the next tick finds the tunnel still gone and goes through the check
                // again.
                HangUpActiveConnection();
            } else {
                window.SetRowText(control::StateRow, state_text::Connected);
            }
            if (!running())
                return;
            window.SetButtonEnabled(control::LogOut, true);
            window.SetButtonEnabled(control::Close, true);
            window.SetButtonEnabled(control::Disconnect, true);
            window.SetButtonEnabled(control::Connect, false);
            window.Redraw();
            // Gives the new tunnel time to appear before the tunnel watch would read "-" again.
            if (!window.WaitWhileMonitorRuns(t.afterRedial))
                return;
        } else if (answer == QStringLiteral("1")) {
            DuplicateLoginEnding(window);
            return;
        } else {
            services.sendRequest(PingRequestUrl(userId), answer);
            // Repeated every pingRetry while the answer is empty, showing the idle state each
            // time, until a non-empty answer arrives or the monitor is stopped.
            while (answer.isEmpty()) {
                if (!running())
                    return;
                window.SetRowText(control::StateRow, state_text::Idle);
                if (!window.WaitWhileMonitorRuns(t.pingRetry))
                    return;
                services.sendRequest(PingRequestUrl(userId), answer);
            }
            if (!running())
                return;
            // The kill answer overwrites the ping answer and is not read; a tunnel still gone then
            // leads through the check again on a later tick.
            services.sendRequest(
                CommandRequestUrl(ServiceCommand::Kill, userId, Session().SessionPassword), answer);
        }

        // 5.
        if (!running())
            return;
    }
}

// ---- ending a session ---------------------------------------------------------------

void StopMonitor(SessionWindow& window)
{
    // A flag at 0 means no monitor runs or an ending already cleared it, so nothing is hung up
    // twice.
    if (window.m_monitorRunning.load() == 0)
        return;
    window.ClearMonitorRunning();
    // Hangs up without waiting; the monitor sees the cleared flag at its next check and returns.
    HangUpActiveConnection();
}

void DisconnectWorker(std::shared_ptr<SessionWindow> windowPtr)
{
    SessionWindow& window = *windowPtr;
    StopMonitor(window);
    // Waits for the adapter to go before showing idle and enabling Connect, so a new dial is not
    // offered while the old tunnel is still listed.
    WaitTunnelGone();
    window.SetRowText(control::StateRow, state_text::Idle);
    window.SetButtonEnabled(control::Connect, true);
    window.Redraw();
}

}  // namespace tulgo
