#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

namespace tulgo {

// A dial-up connection as the dial service knows it; 0 is "no connection".
using ConnectionHandle = std::uint64_t;

// Process-wide values of the current session. They start empty and are never
// cleared; each is read and written whole. The texts are written by the
// window thread only while no worker reads them (the connect button guards
// that); ActiveConnection is shared by the workers and hang-ups, so it is
// atomic.
struct SessionState {
    QString DialAddress;
    QString SessionUserId;
    QString SessionPassword;
    std::atomic<ConnectionHandle> ActiveConnection{0};
    QString UpdateDownloadPath;
};

SessionState& Session();

}  // namespace tulgo
