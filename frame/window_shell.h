#pragma once

#include <QString>

#include <functional>

namespace tulgo {

// What the windows hand to the desktop: web pages, the network settings tool
// and the gateway lookup for the router page. The defaults are the real ones;
// GUI tests put recorders here so no browser starts.
struct WindowShellActions {
    std::function<void(const QString& url)> openUrl;
    std::function<void()> openNetworkSettingsTool;
    std::function<QString()> gatewayAddress;
};

WindowShellActions& ShellActions();
WindowShellActions RealShellActions();

}  // namespace tulgo
