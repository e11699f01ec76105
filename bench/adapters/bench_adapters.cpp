// Cost of one tunnel lookup (what the session monitor does ten times a
// second) next to one bare getifaddrs/freeifaddrs call, in the same run.
//
//   bench_adapters [iterations]
//
// The lookup's diagnostic lines go to standard output; for the run that is
// sent to /dev/null (fully buffered, as for a program started from the
// desktop), and the figures are printed on standard error.

#include "platform/linux/adapters_netlink.h"
#include "service/adapters.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ifaddrs.h>
#include <unistd.h>

using namespace tulgo;

namespace {

template <typename Call>
double NanosecondsPerCall(long iterations, Call call)
{
    for (long i = 0; i < iterations / 10; ++i)  // warm up
        call();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i)
        call();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(iterations);
}

}  // namespace

int main(int argc, char** argv)
{
    const long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0)
        return 1;
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    std::vector<AdapterRecord> adapters;
    if (!ReadAdapterList(adapters))
        return 1;
    volatile std::size_t sink = 0;

    const double bare = NanosecondsPerCall(iterations, [&] {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0)
            freeifaddrs(list);
        sink = sink + (list != nullptr);
    });
    const double lookup = NanosecondsPerCall(iterations, [&] {
        sink = sink + static_cast<std::size_t>(FindTunnelAddress(QStringLiteral("1")).size());
    });
    const double fresh = NanosecondsPerCall(iterations, [&] {
        ReadAdapterListUncached(adapters);
        sink = sink + adapters.size();
    });

    std::fprintf(stderr, "adapters in the list:                 %zu (plus the loopback)\n", adapters.size());
    std::fprintf(stderr, "iterations:                           %ld\n", iterations);
    std::fprintf(stderr, "getifaddrs + freeifaddrs:             %10.0f ns/call\n", bare);
    std::fprintf(stderr, "FindTunnelAddress(\"1\"):               %10.0f ns/call\n", lookup);
    std::fprintf(stderr, "ratio lookup / getifaddrs:            %10.3f (goal <= 0.5)\n", lookup / bare);
    std::fprintf(stderr, "for reference, a full netlink read:   %10.0f ns/call (ratio %.3f)\n", fresh, fresh / bare);
    return 0;
}
