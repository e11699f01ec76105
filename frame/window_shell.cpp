/*
 * Holds the process-wide table of desktop actions, filled with the platform calls on first use;
 * tests replace entries through the returned reference.
 */
#include "frame/window_shell.h"

#include "platform/shell.h"
#include "service/adapters.h"

namespace tulgo {

WindowShellActions RealShellActions()
{
    WindowShellActions actions;
    actions.openUrl = [](const QString& url) { OpenInBrowser(url); };
    actions.openNetworkSettingsTool = [] { OpenNetworkSettingsTool(); };
    actions.gatewayAddress = [] { return FindGatewayAddress(); };
    return actions;
}

WindowShellActions& ShellActions()
{
    static WindowShellActions actions = RealShellActions();
    return actions;
}

}  // namespace tulgo
