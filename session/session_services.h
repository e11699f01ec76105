#pragma once

#include "app/session_state.h"

#include <QString>

#include <functional>

namespace tulgo {

// What the session operations reach outside the program: the site, the
// dialler and the adapter list. The defaults are the real ones; tests put
// scripted stand-ins here before any worker runs.
struct SessionServices {
    std::function<void(const QString& url, QString& answer)> sendRequest;
    std::function<int(const QString& phonebookPath, const QString& entryName, const QString& number,
                      const QString& userName, const QString& password, ConnectionHandle& handle)>
        dial;
    std::function<void(ConnectionHandle handle)> hangUp;
    std::function<QString()> tunnelAddress;  // FindTunnelAddress("1")
};

SessionServices& Services();
// The real services.
SessionServices RealSessionServices();

}  // namespace tulgo
