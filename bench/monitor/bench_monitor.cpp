// CPU cost of the session monitor while connected, per tick, next to a bare
// getifaddrs/freeifaddrs call in the same run.
//
//   bench_monitor [ticks] [tick-ms]      (defaults: 300 ticks of 100 ms)
//
// The monitor runs for real (SessionMonitor on a thread of its own, with the
// real tunnel lookup over the adapter list) for a fixed number of ticks, and
// the CPU time of its thread is divided by the ticks. Run as root it works in
// a private network namespace of its own with an uplink and a TUN adapter
// named after the connection, as while a session is up; otherwise it looks
// at this machine's adapters and, when none is a tunnel, keeps the session
// "connected" by standing in an address for the lookup's "-". The ping every
// 600th tick is answered at once (the HTTP exchange has a benchmark of its
// own), and the window operations do nothing, so the figure is the monitor's
// own work: the wait, the lookup and its bookkeeping.
//
// Beside the monitor, two loops run in the same rhythm with the same wait:
// one that does nothing else (the cost of sleeping and waking alone) and one
// that makes a bare getifaddrs/freeifaddrs call each tick. After the run at
// the given tick, the three run again with tick 0 (no sleep), which shows the
// work of a tick without the wake-up.
//
// The lookup writes a line per adapter to standard output, as designed; that
// goes to /dev/null here, and the figures are printed on the original output.

#include "app/program_constants.h"
#include "platform/adapters.h"
#include "service/adapters.h"
#include "session/session_services.h"
#include "session/session_timings.h"
#include "session/session_window.h"
#include "session/session_workers.h"

#include <QString>

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace tulgo;

namespace {

FILE* g_report = stdout;

// The window operations of a session that nobody watches.
class NullWindow final : public SessionWindow {
public:
    void SetRowText(int, const QString&) override {}
    void SetButtonEnabled(int, bool) override {}
    void Redraw() override {}
    void ShowMessage(const QString&) override {}
    QString ProgramFolder() const override { return QStringLiteral("/nonexistent"); }
};

double ThreadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double WallNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// A private network namespace with an uplink and a live TUN adapter named
// after the connection, as while a session is up. The descriptor holds the
// adapter for the life of the program.
bool MakeTunnelNamespace(std::string& why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    if (std::system("ip link set lo up && ip link add up0 type veth peer name up1 && "
                    "ip addr add 192.0.2.2/24 dev up0 && ip link set up0 up && ip link set up1 up && "
                    "ip route add default via 192.0.2.1")
        != 0) {
        why = "cannot make the uplink";
        return false;
    }
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    const QByteArray name = Constants().ConnectionName.toLatin1();
    std::strncpy(request.ifr_name, name.constData(), IFNAMSIZ - 1);
    if (tun < 0 || ioctl(tun, TUNSETIFF, &request) != 0) {
        why = std::string("cannot make the TUN adapter: ") + std::strerror(errno);
        return false;
    }
    const std::string up = "ip addr add 198.51.100.7 peer 198.51.100.1 dev " + name.toStdString()
        + " && ip link set " + name.toStdString() + " up";
    if (std::system(up.c_str()) != 0) {
        why = "cannot bring the TUN adapter up";
        return false;
    }
    return true;
}

struct MonitorRun {
    double cpuPerTick = 0;
    double wallPerTick = 0;
    long ticks = 0;
};

MonitorRun RunMonitor(long ticks, std::chrono::milliseconds tick, bool standInAddress)
{
    SessionTimings& t = Timings();
    t.tick = tick;
    t.pingTicks = 600;

    auto window = std::make_shared<NullWindow>();
    std::atomic<long> looks{0};
    SessionServices& services = Services();
    services.sendRequest = [](const QString&, QString& answer) { answer = QStringLiteral("864000"); };
    services.tunnelAddress = [&] {
        QString address = FindTunnelAddress(QStringLiteral("1"));
        if (standInAddress && address == QStringLiteral("-"))
            address = QStringLiteral("198.51.100.7");
        if (looks.fetch_add(1, std::memory_order_relaxed) + 1 >= ticks)
            window->ClearMonitorRunning();
        return address;
    };

    MonitorRun run;
    std::thread monitor([&] {
        const double cpu = ThreadCpuNanoseconds();
        const double wall = WallNanoseconds();
        SessionMonitor(window);
        run.cpuPerTick = (ThreadCpuNanoseconds() - cpu) / static_cast<double>(looks.load());
        run.wallPerTick = (WallNanoseconds() - wall) / static_cast<double>(looks.load());
    });
    window->m_monitorRunning.store(1);  // as DialWorker sets it before the start
    monitor.join();
    run.ticks = looks.load();
    return run;
}

// A loop in the monitor's rhythm (the same interruptible wait) that does
// `work` once a tick; CPU time of its thread per tick.
template <typename Work>
double TickedLoop(long ticks, std::chrono::milliseconds tick, Work work)
{
    double perTick = 0;
    std::thread loop([&] {
        NullWindow window;
        window.m_monitorRunning.store(1);
        for (long i = 0; i < std::min(ticks / 10, 100L); ++i)  // warm up
            work();
        const double cpu = ThreadCpuNanoseconds();
        for (long i = 0; i < ticks; ++i) {
            window.WaitWhileMonitorRuns(tick);
            work();
        }
        perTick = (ThreadCpuNanoseconds() - cpu) / static_cast<double>(ticks);
    });
    loop.join();
    return perTick;
}

void BareGetifaddrs()
{
    static volatile long sink = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0)
        freeifaddrs(list);
    sink = sink + (list != nullptr);
}

struct Figures {
    double empty = 0;       // the wait alone
    double bare = 0;        // the wait and one getifaddrs/freeifaddrs
    MonitorRun monitor;
};

Figures Measure(long ticks, std::chrono::milliseconds tick, bool standIn)
{
    Figures f;
    f.empty = TickedLoop(ticks, tick, [] {});
    f.bare = TickedLoop(ticks, tick, BareGetifaddrs);
    f.monitor = RunMonitor(ticks, tick, standIn);
    return f;
}

void Report(long tickMs, const Figures& f)
{
    const MonitorRun& run = f.monitor;
    const double share = run.cpuPerTick * 10 / 1e9 * 100;  // ten ticks a second, in % of one core
    std::fprintf(g_report, "tick %ld ms, %ld ticks (monitor wall %.3f ms/tick), CPU per tick:\n", tickMs, run.ticks,
                 run.wallPerTick / 1e6);
    std::fprintf(g_report, "  empty tick (the wait alone):            %9.0f ns\n", f.empty);
    std::fprintf(g_report, "  bare getifaddrs tick (wait + call):     %9.0f ns\n", f.bare);
    std::fprintf(g_report, "  monitor tick:                           %9.0f ns\n", run.cpuPerTick);
    std::fprintf(g_report, "  monitor share of one core at 10/s:      %9.4f %%   (goal <= 0.05 %%)\n", share);
    std::fprintf(g_report, "  ratio monitor / bare getifaddrs tick:   %9.3f     (goal <= 0.6)\n",
                 run.cpuPerTick / f.bare);
    if (f.bare > f.empty)
        std::fprintf(g_report, "  ratio of the work beyond the wait:      %9.3f     (lookup vs getifaddrs)\n",
                     (run.cpuPerTick - f.empty) / (f.bare - f.empty));
}

}  // namespace

int main(int argc, char** argv)
{
    const long ticks = argc > 1 ? std::atol(argv[1]) : 300;
    const long tickMs = argc > 2 ? std::atol(argv[2]) : 100;
    const long busyTicks = 20000;
    if (ticks <= 0 || tickMs < 0) {
        std::fputs("usage: bench_monitor [ticks] [tick-ms]\n", stderr);
        return 2;
    }

    std::string setting = "this machine's adapters";
    bool standIn = true;
    if (geteuid() == 0) {
        std::string why;
        if (MakeTunnelNamespace(why)) {
            setting = "private namespace: uplink up0/up1 and TUN adapter \"tulgo\" 198.51.100.7 peer 198.51.100.1";
            standIn = false;
        } else {
            setting += " (namespace failed: " + why + ")";
        }
    }

    // The lookup's diagnostic lines go nowhere; the figures to the original
    // standard output.
    const int reportFd = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (reportFd < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0)
        return 1;
    g_report = fdopen(reportFd, "w");
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    std::vector<AdapterRecord> adapters;
    ReadAdapterList(adapters);
    const QString tunnel = FindTunnelAddress(QStringLiteral("1"));

    std::fprintf(g_report, "session monitor while connected: %s\n", setting.c_str());
    std::fprintf(g_report, "adapters in the list: %zu (the loopback aside); tunnel lookup gives \"%s\"%s\n",
                 adapters.size(), tunnel.toLatin1().constData(),
                 standIn && tunnel == QStringLiteral("-") ? " (an address is stood in for it)" : "");

    Report(tickMs, Measure(ticks, std::chrono::milliseconds(tickMs), standIn));
    if (tickMs != 0)
        Report(0, Measure(busyTicks, std::chrono::milliseconds(0), standIn));
    std::fflush(g_report);
    return 0;
}
