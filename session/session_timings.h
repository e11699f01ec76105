#pragma once

#include <chrono>

namespace tulgo {

// Every wait of the session operations in one place, so tests can scale an
// hour of session down to seconds.
struct SessionTimings {
    std::chrono::milliseconds tick{100};            // one pass of the monitor's loop
    int pingTicks = 600;                             // a ping every 600th tick
    std::chrono::milliseconds beforeCheck{10000};    // after finding the tunnel gone
    std::chrono::milliseconds afterRedial{10000};    // after a re-dial, successful or not
    std::chrono::milliseconds pingRetry{1000};       // between two empty ping answers
    std::chrono::milliseconds tunnelGoneWait{1000};  // one wait of WaitTunnelGone
    int tunnelGoneWaits = 3;
    std::chrono::milliseconds afterConnRequest{100}; // the connect operation's pause
};

// The process-wide timings; only tests change them, before any worker runs.
SessionTimings& Timings();

}  // namespace tulgo
