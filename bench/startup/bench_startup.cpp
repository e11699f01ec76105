// Starts the client's start-up (against the reference site) and a minimal
// dialog several times each and prints the time from launch to the first
// paint, the ratio, and the peak memory of both.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One launch: the milliseconds from process start to the child's "painted" line, and the peak
// resident memory the child reports in that line.
struct Run {
    double ms = 0;
    long peakKb = 0;
};

// Runs the child with an offscreen display unless the environment already names a platform. HOME,
// XDG_RUNTIME_DIR and the XDG cache and data folders all point into the given temporary home. The
// timer starts before the process does, so launch time is included. The result is false when 30 s
// pass without output, or the child ends without a "painted" line; the child is then killed.
bool Launch(const QStringList& arguments, const QString& home, Run& run)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(QStringLiteral(BENCH_CHILD), arguments);
    while (child.waitForReadyRead(30000)) {
        const QByteArray line = child.readLine();
        if (line.startsWith("painted ")) {
            run.ms = clock.nsecsElapsed() / 1e6;
            // mid(8) skips the "painted " prefix; the rest is the kB figure, or -1 when the child
            // could not read it.
            run.peakKb = line.mid(8).trimmed().toLong();
            child.waitForFinished(10000);
            return true;
        }
    }
    child.kill();
    child.waitForFinished();
    return false;
}

// Sorts by time and takes the middle run; with an even count it takes the upper one, e.g. index 2
// of 4. Its memory is then replaced by the highest peak of all runs, so the two figures can come
// from different runs.
Run Median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    Run m = runs[runs.size() / 2];
    for (const Run& r : runs)
        m.peakKb = std::max(m.peakKb, r.peakKb);
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least one round, 7 when no count is given.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir work;

    // The reference site on a free port.
    quint16 port = 0;
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The probe closes at the end of the block,
        // freeing the port for the site to bind.
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess site;
    // Channels are merged, so the first output on either stdout or stderr counts as the sign that
    // the site has started.
    site.setProcessChannelMode(QProcess::MergedChannels);
    site.start(QStringLiteral(BENCH_SITE),
               {QStringLiteral("serve"), QStringLiteral("--db"), work.filePath(QStringLiteral("site.db")),
                QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(port), QStringLiteral("--version"), QStringLiteral("1.4")});
    if (!site.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench-startup: the reference site did not start\n");
        return 1;
    }
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);

    std::vector<Run> client, minimal;
    for (int i = 0; i < rounds; ++i) {
        Run a, b;
        // A new home for each round, shared by both launches of that round and removed when the
        // round ends.
        QTemporaryDir home;
        if (!Launch({QStringLiteral("tulgo"), baseUrl}, home.path(), a) ||
            !Launch({QStringLiteral("minimal")}, home.path(), b)) {
            std::fprintf(stderr, "bench-startup: a run did not paint\n");
            return 1;
        }
        a.ms -= 100.0;  // start-up's fixed wait before the login window
        client.push_back(a);
        minimal.push_back(b);
    }
    site.kill();
    site.waitForFinished();

    const Run c = Median(client);
    const Run m = Median(minimal);
    std::printf("rounds: %d (median time, highest peak memory)\n", rounds);
    std::printf("client start-up to login window first paint (minus 100 ms wait): %.1f ms, peak RSS %ld kB\n",
                c.ms, c.peakKb);
    std::printf("minimal dialog of the same size and image to first paint:          %.1f ms, peak RSS %ld kB\n",
                m.ms, m.peakKb);
    std::printf("time ratio: %.2f (goal <= 1.5)\n", c.ms / m.ms);
    // The peak figures are in kB; dividing by 1024 gives MB.
    std::printf("memory difference: %+.1f MB (goal <= +10 MB)\n", (c.peakKb - m.peakKb) / 1024.0);
    return 0;
}
