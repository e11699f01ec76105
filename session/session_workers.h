#pragma once

#include "session/session_window.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tulgo {

// Dials the phonebook entry with DialAddress, SessionUserId and
// SessionPassword; fills ActiveConnection and returns the dialler's code
// (0 = success). Values that do not fit the dial parameters (number of 129
// characters or more, user or password of 257 or more) fail with
// kDialValueTooLong and dial nothing.
int DialTunnel(SessionWindow& window);
inline constexpr int kDialValueTooLong = 87;  // as the dial service answers

// Hangs up ActiveConnection (a connection already gone does no harm).
void HangUpActiveConnection();

// After a hang-up: waits until the tunnel adapter has gone, at most three
// one-second waits.
void WaitTunnelGone();

// The worker threads. Each takes the status window and ends by itself.
void DialWorker(std::shared_ptr<SessionWindow> window);
void SessionMonitor(std::shared_ptr<SessionWindow> window);
void DisconnectWorker(std::shared_ptr<SessionWindow> window);

// Clears m_monitorRunning and hangs up; never waits for the monitor.
void StopMonitor(SessionWindow& window);

// Starts a worker on its own thread; the thread is not joined.
void StartWorker(std::function<void()> work);
// Workers still running.
int RunningWorkers();
// At program end: waits up to `timeout` for the running workers to end.
// Returns true when none runs any more.
bool WaitForWorkers(std::chrono::milliseconds timeout);

}  // namespace tulgo
