// tulgo-pppd-standin: behaves like `pppd ... updetach` for the dial service
// on a machine without kernel PPP support.
//
// It takes the argument words the service gives pppd and refuses any other
// word (exit 2, like pppd's option error), reads the password from the
// `passwordfd` descriptor, and then plays the outcome chosen for this dial:
// while "up" it holds a TUN adapter named by `ifname` with a local address and
// a peer, takes over the default route as `defaultroute replacedefaultroute`
// would (putting the old one back when it goes down), adds the host route to
// the server through the old gateway as pptp does (and, like pptp, leaves it
// behind), and has written /run/ppp-<linkname>.pid. As with updetach, the
// process that was started returns 0 once the link is up (the adapter lives
// on in a detached child), or pppd's exit code when the dial failed. SIGTERM,
// SIGINT or SIGHUP take the link down (exit 5).
//
// Outcomes come from the file "tulgo-pppd-standin.outcomes" beside the
// program (tests copy the program into a folder of their own). One rule per
// line, the first that matches wins; no file or no match means success:
//
//   # selector          outcome      options
//   user alice          success      password=S3cret address=198.51.100.7 peer=198.51.100.1
//   user bob            auth-fail
//   server 192.0.2.99   unreachable
//   user late           slow=3       (up after 3 seconds)
//   user flaky          drop=2       (up, then drops after 2 seconds: exit 16)
//   user broken         crash        (killed by SIGKILL while dialling)
//   user stuck          hang         (never finishes dialling)
//   default             success
//
// Outcomes and their exit codes: success 0, auth-fail 19, unreachable 16
// (pptp cannot reach the server), a `password=` that differs 19.
// Each start appends a line to "tulgo-pppd-standin.log" beside the program:
// the argument words (the password never appears) and what happened.

#include "dialer/service/route_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tulgo::dialer::Ipv4Route;

std::string g_folder;
std::string g_pidFile;

void Record(const std::string& line)
{
    std::ofstream log(g_folder + "/tulgo-pppd-standin.log", std::ios::app);
    log << "[" << getpid() << "] " << line << "\n";
}

[[noreturn]] void Exit(int code, const std::string& why)
{
    Record("exit " + std::to_string(code) + " " + why);
    std::exit(code);
}

struct Options {
    std::string server, ifname, linkname, user;
    int passwordFd = -1;
    bool updetach = false, defaultRoute = false, replaceDefaultRoute = false;
};

struct Outcome {
    std::string kind = "success";
    int seconds = 0;
    std::string password;  // empty: any password
    bool checkPassword = false;
    std::string address = "198.51.100.7";
    std::string peer = "198.51.100.1";
};

Options ParseArguments(int argc, char** argv, std::string& words)
{
    static const std::set<std::string> flags = {
        "updetach", "noauth", "noipdefault", "refuse-pap", "refuse-chap", "refuse-mschap",
        "refuse-mschap-v2", "refuse-eap", "nomppe", "require-mppe", "require-mppe-128", "nobsdcomp",
        "nodeflate", "novj", "defaultroute", "replacedefaultroute", "nodefaultroute", "usepeerdns"};
    static const std::set<std::string> withValue = {"pty", "ifname", "linkname", "maxfail", "user",
                                                    "plugin", "passwordfd"};
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        words += (i > 1 ? "|" : "") + word;
        if (flags.count(word)) {
            options.updetach |= word == "updetach";
            options.defaultRoute |= word == "defaultroute";
            options.replaceDefaultRoute |= word == "replacedefaultroute";
            continue;
        }
        if (!withValue.count(word) || i + 1 >= argc)
            Exit(2, "unknown option word: " + word);
        const std::string value = argv[++i];
        words += "|" + value;
        if (word == "pty") {
            std::istringstream parts(value);
            std::string program, host, flag, extra;
            parts >> program >> host >> flag;
            if (program != "pptp" || host.empty() || flag != "--nolaunchpppd" || (parts >> extra))
                Exit(2, "unexpected pty command");
            options.server = host;
        } else if (word == "ifname") {
            options.ifname = value;
        } else if (word == "linkname") {
            options.linkname = value;
        } else if (word == "user") {
            options.user = value;
        } else if (word == "passwordfd") {
            options.passwordFd = std::atoi(value.c_str());
        } else if (word == "plugin" && value != "passwordfd.so") {
            Exit(2, "unexpected plugin");
        }
    }
    if (options.server.empty() || options.ifname.empty() || options.linkname.empty() || options.passwordFd < 0 ||
        !options.updetach)
        Exit(2, "missing option");
    return options;
}

Outcome ChooseOutcome(const Options& options)
{
    Outcome outcome;
    std::ifstream file(g_folder + "/tulgo-pppd-standin.outcomes");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string selector, key;
        if (!(words >> selector) || selector.front() == '#')
            continue;
        if (selector != "default") {
            if (!(words >> key))
                continue;
            if (!((selector == "user" && key == options.user) || (selector == "server" && key == options.server)))
                continue;
        }
        std::string word;
        words >> word;
        const auto eq = word.find('=');
        outcome.kind = word.substr(0, eq);
        if (eq != std::string::npos)
            outcome.seconds = std::atoi(word.c_str() + eq + 1);
        while (words >> word) {
            if (word.rfind("password=", 0) == 0) {
                outcome.password = word.substr(9);
                outcome.checkPassword = true;
            } else if (word.rfind("address=", 0) == 0) {
                outcome.address = word.substr(8);
            } else if (word.rfind("peer=", 0) == 0) {
                outcome.peer = word.substr(5);
            }
        }
        break;
    }
    return outcome;
}

std::string ReadPassword(int fd)
{
    std::string password;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        password.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return password;
}

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Waits `seconds` (forever when negative); true when a stop signal came.
bool WaitForStop(int seconds)
{
    const sigset_t set = StopSignals();
    if (seconds < 0) {
        int signal = 0;
        sigwait(&set, &signal);
        return true;
    }
    timespec limit{seconds, 0};
    for (;;) {
        const int got = sigtimedwait(&set, nullptr, &limit);
        if (got > 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void WaitMilliseconds(int ms)
{
    const sigset_t set = StopSignals();
    timespec limit{ms / 1000, (ms % 1000) * 1000000L};
    if (sigtimedwait(&set, nullptr, &limit) > 0)
        Exit(5, "stopped while dialling");
}

bool SetAddress(int sock, const char* name, unsigned long request, const std::string& text)
{
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    address->sin_family = AF_INET;
    if (inet_pton(AF_INET, text.c_str(), &address->sin_addr) != 1)
        return false;
    return ioctl(sock, request, &ifr) == 0;
}

int OpenAdapter(const Options& options, const Outcome& outcome)
{
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, options.ifname.c_str(), IFNAMSIZ - 1);
    if (ioctl(tun, TUNSETIFF, &ifr) != 0) {
        close(tun);
        return -1;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool ok = SetAddress(sock, ifr.ifr_name, SIOCSIFADDR, outcome.address) &&
              SetAddress(sock, ifr.ifr_name, SIOCSIFDSTADDR, outcome.peer) &&
              SetAddress(sock, ifr.ifr_name, SIOCSIFNETMASK, "255.255.255.255");
    ifreq flags{};
    std::memcpy(flags.ifr_name, ifr.ifr_name, IFNAMSIZ);
    ok = ok && ioctl(sock, SIOCGIFFLAGS, &flags) == 0;
    flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP | IFF_RUNNING | IFF_POINTOPOINT);
    ok = ok && ioctl(sock, SIOCSIFFLAGS, &flags) == 0;
    close(sock);
    if (!ok) {
        close(tun);
        return -1;
    }
    return tun;
}

std::vector<Ipv4Route> DefaultRoutes()
{
    std::vector<Ipv4Route> routes;
    for (const Ipv4Route& route : tulgo::dialer::ReadMainRoutes())
        if (route.isDefault())
            routes.push_back(route);
    return routes;
}

// pptp's host route: the server stays reachable through the old gateway
// once the default route goes into the tunnel.
void AddServerRoute(const std::string& server)
{
    in_addr address{};
    if (inet_pton(AF_INET, server.c_str(), &address) != 1)
        return;
    for (const Ipv4Route& route : DefaultRoutes()) {
        if (route.gateway == 0)
            continue;
        Ipv4Route host = route;
        host.destination = address.s_addr;
        host.prefixLength = 32;
        host.metric = 0;
        tulgo::dialer::AddRoute(host);
        return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    g_folder = self;
    g_folder.resize(g_folder.rfind('/'));

    const sigset_t stop = StopSignals();
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    std::string words;
    const Options options = ParseArguments(argc, argv, words);
    Record("start " + words);
    const std::string password = ReadPassword(options.passwordFd);
    const Outcome outcome = ChooseOutcome(options);
    Record("outcome " + outcome.kind + " for user " + options.user + " server " + options.server);

    if (outcome.kind == "unreachable") {
        WaitMilliseconds(200);
        Exit(16, "server unreachable");
    }
    if (outcome.kind == "auth-fail" || (outcome.checkPassword && password != outcome.password)) {
        WaitMilliseconds(200);
        Exit(19, outcome.kind == "auth-fail" ? "authentication refused" : "wrong password");
    }
    if (outcome.kind == "crash") {
        Record("crashing");
        raise(SIGKILL);
    }
    if (outcome.kind == "hang" && WaitForStop(-1))
        Exit(5, "stopped while dialling");
    if (outcome.kind == "slow" && WaitForStop(outcome.seconds))
        Exit(5, "stopped while dialling");

    AddServerRoute(options.server);
    const int tun = OpenAdapter(options, outcome);
    if (tun < 0)
        Exit(1, "cannot create adapter " + options.ifname + ": " + std::strerror(errno));
    std::vector<Ipv4Route> replaced;
    if (options.defaultRoute) {
        const std::vector<Ipv4Route> current = DefaultRoutes();
        if (current.empty() || options.replaceDefaultRoute) {
            for (const Ipv4Route& route : current)
                if (tulgo::dialer::DeleteRoute(route))
                    replaced.push_back(route);
            Ipv4Route through;
            through.outInterface = static_cast<int>(if_nametoindex(options.ifname.c_str()));
            through.scope = 253;  // RT_SCOPE_LINK
            tulgo::dialer::AddRoute(through);
        }
    }

    // updetach: the started process reports "up" by exiting 0 after writing
    // the pid file with the pid of the process that keeps the link.
    const pid_t daemon = fork();
    if (daemon < 0)
        Exit(1, "fork failed");
    g_pidFile = "/run/ppp-" + options.linkname + ".pid";
    if (daemon > 0) {
        std::ofstream pidFile(g_pidFile, std::ios::trunc);
        pidFile << daemon << "\n" << options.ifname << "\n";
        pidFile.close();
        Record("up as " + std::to_string(daemon));
        return 0;
    }
    setsid();
    const bool stopped = WaitForStop(outcome.kind == "drop" ? outcome.seconds : -1);
    close(tun);  // the adapter and its routes go with it
    for (const Ipv4Route& route : replaced)
        tulgo::dialer::AddRoute(route);
    unlink(g_pidFile.c_str());
    Exit(stopped ? 5 : 16, stopped ? "hung up" : "link dropped");
}
