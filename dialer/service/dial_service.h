#pragma once

#include <string>

namespace tulgo::dialer {

struct ServiceOptions {
    std::string socketPath;
    std::string pppdPath;
    std::string runDirectory = "/run";            // where pppd writes ppp-<link>.pid
    std::string resolvConf = "/etc/resolv.conf";  // name servers put back after a tunnel
    int dialTimeoutSeconds = 90;
};

// The dial service: one thread, one poll loop over the listening socket, the
// callers and the children's signals. Runs until SIGTERM/SIGINT, hangs up
// every tunnel it holds and returns the process exit code.
int RunDialService(const ServiceOptions& options);

}  // namespace tulgo::dialer
