// tulgo-dialer: the dial service (run as root), or with --hangup-entry a
// one-shot client that asks the running service to hang up an entry.

#include "app/build_settings.h"
#include "app/program_constants.h"
#include "dialer/service/dial_service.h"
#include "platform/dialer_client.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: tulgo-dialer [--socket PATH] [--pppd PATH] [--run-dir DIR]\n"
               "                    [--resolv-conf PATH] [--dial-timeout SECONDS]\n"
               "       tulgo-dialer [--socket PATH] --hangup-entry NAME\n"
               "The options other than --hangup-entry are for tests; the service\n"
               "normally runs with the built-in settings.\n",
               stderr);
    return 2;
}

}  // namespace

// Arguments are read strictly as flag-value pairs. A flag without a value, an unknown flag or a
// non-positive dial timeout prints the usage text and exits with 2, and the defaults from the
// program constants and the build settings hold for anything not given.
int main(int argc, char** argv)
{
    tulgo::dialer::ServiceOptions options;
    options.socketPath = tulgo::Constants().DialerSocketPath.toStdString();
    options.pppdPath = TULGO_PPPD_PATH;
    std::string hangUpEntry;
    bool clientMode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Checks that a value follows before consuming it, so "--socket" alone at the end is a
        // usage error rather than a read past argv.
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (flag == "--socket") {
            options.socketPath = value;
        } else if (flag == "--pppd") {
            options.pppdPath = value;
        } else if (flag == "--run-dir") {
            options.runDirectory = value;
        } else if (flag == "--resolv-conf") {
            options.resolvConf = value;
        } else if (flag == "--dial-timeout") {
            // atoi yields 0 for text such as "abc", and the check below then rejects it.
            options.dialTimeoutSeconds = std::atoi(value.c_str());
            if (options.dialTimeoutSeconds <= 0)
                return Usage();
        } else if (flag == "--hangup-entry") {
            hangUpEntry = value;
            clientMode = true;
        } else {
            return Usage();
        }
    }
    // Client mode writes the socket path into the program constants, because HangUpEntry reaches
    // the service through DialerSocketPath. The service-only options are ignored here, and the
    // exit code is 0 without looking at any result of the hang-up.
    if (clientMode) {
        tulgo::ProgramConstants constants = tulgo::Constants();
        constants.DialerSocketPath = QString::fromStdString(options.socketPath);
        tulgo::ReplaceConstantsForTesting(constants);
        tulgo::HangUpEntry(QString::fromStdString(hangUpEntry));
        return 0;
    }
    return tulgo::dialer::RunDialService(options);
}
