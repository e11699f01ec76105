/*
 * Tests the adapter lookups in two halves: FindGatewayAddress and FindTunnelAddress run over
 * hand-built AdapterRecord lists, then ReadAdapterList and the overloads that read the system run
 * against real interfaces created with the ip tool. The system half needs root: main tries to move
 * the process into a private network namespace, init skips every slot named "system…" when that
 * failed, and cleanup deletes by name the interfaces those slots create. Standard output is
 * captured around FindTunnelAddress because it prints a mask line for each adapter it passes, and
 * several tests compare that text exactly.
 */
#include "app/program_constants.h"
#include "platform/adapters.h"
#include "platform/internet.h"
#include "service/adapters.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <future>
#include <sched.h>
#include <unistd.h>

using namespace tulgo;

// Lets the adapter vector be used as a QTest data column.
Q_DECLARE_METATYPE(std::vector<tulgo::AdapterRecord>)

namespace {

// Set once in main before any test runs; it is true only for root when unshare succeeded.
bool g_privateNetwork = false;

AdapterRecord Adapter(const char* name, bool p2p, const char* address, const char* mask,
                      const char* gateway = "0.0.0.0")
{
    AdapterRecord a;
    a.description = QString::fromLatin1(name);
    a.pointToPoint = p2p;
    a.address = QString::fromLatin1(address);
    a.mask = QString::fromLatin1(mask);
    a.gateway = QString::fromLatin1(gateway);
    return a;
}

// Runs `call` with standard output going to a file, and gives back what it wrote.
template <typename Call>
QByteArray CaptureStdout(Call call)
{
    QTemporaryFile file;
    // When no temporary file can be opened, the call is never run and only this marker comes back.
    if (!file.open())
        return "<no capture>";
    // Flushing before the swap keeps earlier buffered output out of the capture, and flushing
    // after it pushes the call's output into the file before stdout is restored.
    std::fflush(stdout);
    // The original stdout is duplicated so it can be put back afterwards.
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // Writes through the duplicated descriptor moved the shared file offset, so reading starts
    // from the beginning again.
    file.seek(0);
    return file.readAll();
}

bool Ip(const QString& arguments)
{
    QProcess ip;
    // Arguments are split on single spaces, so no argument may itself contain a space.
    ip.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    // Each step gets 10 s; a nonzero exit logs ip's error text and makes the caller's QVERIFY
    // fail.
    if (!ip.waitForFinished(10000) || ip.exitCode() != 0) {
        qWarning("ip %s: %s", qPrintable(arguments), ip.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A TUN device: point-to-point, like the tunnel's own adapter.
bool AddTunnel(const QString& name, const QString& local, const QString& peer)
{
    return Ip(QStringLiteral("tuntap add dev %1 mode tun").arg(name))
           && Ip(QStringLiteral("addr add %1 peer %2 dev %3").arg(local, peer, name))
           && Ip(QStringLiteral("link set %1 up").arg(name));
}

// A wired-like adapter (a veth pair, both ends up) with an address and,
// optionally, a default route through `gateway`.
bool AddLan(const QString& name, const QString& addressWithPrefix, const QString& gateway = {},
            int metric = 0)
{
    // The other end is named with a "p" suffix, e.g. v0 and v0p, and both are brought up;
    // systemInternetCheck downs that peer to take the carrier away.
    bool ok = Ip(QStringLiteral("link add %1 type veth peer name %1p").arg(name))
              && Ip(QStringLiteral("link set %1p up").arg(name))
              && Ip(QStringLiteral("link set %1 up").arg(name))
              && Ip(QStringLiteral("addr add %1 dev %2").arg(addressWithPrefix, name));
    if (ok && !gateway.isEmpty())
        ok = Ip(QStringLiteral("route add default via %1 dev %2 metric %3").arg(gateway, name).arg(metric));
    return ok;
}

}  // namespace

class TestAdapters : public QObject {
    Q_OBJECT

private slots:
    // ---- The lookup rules over a given list -------------------------------

    void gatewayRule_data()
    {
        QTest::addColumn<std::vector<AdapterRecord>>("adapters");
        QTest::addColumn<QString>("expected");
        // " - " with blanks is the no-gateway text, unlike the tunnel rule's "-".
        QTest::newRow("no adapters") << std::vector<AdapterRecord>{} << QStringLiteral(" - ");
        QTest::newRow("none with a gateway")
            << std::vector{Adapter("eth0", false, "192.168.0.5", "255.255.255.0")} << QStringLiteral(" - ");
        QTest::newRow("wired then wireless: last wins")
            << std::vector{Adapter("eth0", false, "192.168.0.5", "255.255.255.0", "192.168.0.1"),
                           Adapter("wlan0", false, "10.1.1.5", "255.255.255.0", "10.1.1.1")}
            << QStringLiteral("10.1.1.1");
        QTest::newRow("later adapter without gateway changes nothing")
            << std::vector{Adapter("eth0", false, "192.168.0.5", "255.255.255.0", "192.168.0.1"),
                           Adapter("tulgo", true, "10.8.0.2", "255.255.255.255")}
            << QStringLiteral("192.168.0.1");
        QTest::newRow("empty gateway text counts")
            << std::vector{Adapter("eth0", false, "192.168.0.5", "255.255.255.0", "192.168.0.1"),
                           Adapter("odd", false, "1.2.3.4", "255.0.0.0", "")}
            << QString();
    }
    void gatewayRule()
    {
        QFETCH(std::vector<AdapterRecord>, adapters);
        QFETCH(QString, expected);
        const QString found = FindGatewayAddress(adapters);
        QCOMPARE(found, expected);
        // Tells an empty but non-null result apart from a null QString.
        QCOMPARE(found.isNull(), false);  // " - " and "" are texts, never null
    }

    void tunnelRule_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<std::vector<AdapterRecord>>("adapters");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QByteArray>("diagnostics");
        const auto lan = Adapter("eth0", false, "192.168.0.5", "255.255.255.0", "192.168.0.1");
        const auto ours = Adapter("tulgo", true, "10.8.0.2", "255.255.255.255");
        const auto foreign = Adapter("ppp0", true, "172.16.5.9", "255.255.0.0");
        const auto other = Adapter("ppp1", true, "172.17.0.3", "255.255.255.252");
        // The diagnostics column holds one mask line for each adapter visited before the search
        // stops.
        QTest::newRow("no adapters") << "1" << std::vector<AdapterRecord>{} << "-" << QByteArray();
        // lan is visited but is not point-to-point, so its mask is printed and the answer stays
        // "-".
        QTest::newRow("no point-to-point adapter") << "1" << std::vector{lan} << "-"
            << QByteArray("\tIP Mask: \t255.255.255.0\n");
        // The tunnel ends the search: nothing after it is visited or printed.
        QTest::newRow("tunnel found before foreign") << "1" << std::vector{lan, ours, foreign} << "10.8.0.2"
            << QByteArray("\tIP Mask: \t255.255.255.0\n");
        QTest::newRow("tunnel found after foreign") << "1" << std::vector{foreign, lan, ours} << "10.8.0.2"
            << QByteArray("\tIP Mask: \t255.255.0.0\n\tIP Mask: \t255.255.255.0\n");
        QTest::newRow("foreign only") << "1" << std::vector{lan, foreign} << "172.16.5.9"
            << QByteArray("\tIP Mask: \t255.255.255.0\n\tIP Mask: \t255.255.0.0\n");
        QTest::newRow("two foreign: last wins") << "1" << std::vector{foreign, other, lan} << "172.17.0.3"
            << QByteArray("\tIP Mask: \t255.255.0.0\n\tIP Mask: \t255.255.255.252\n\tIP Mask: \t255.255.255.0\n");
        // "TULGO" differs in case from the tunnel name, so it counts as foreign and the later
        // foreign adapter wins.
        QTest::newRow("name compared exactly") << "1" << std::vector{Adapter("TULGO", true, "10.0.0.1", "255.255.255.255"), foreign}
            << "172.16.5.9" << QByteArray("\tIP Mask: \t255.255.255.255\n\tIP Mask: \t255.255.0.0\n");
        QTest::newRow("tunnel without an address") << "1" << std::vector{Adapter("tulgo", true, "0.0.0.0", "0.0.0.0")}
            << "0.0.0.0" << QByteArray();
        // Any other mode never matches, so every adapter is printed.
        QTest::newRow("mode 0") << "0" << std::vector{ours} << "-" << QByteArray("\tIP Mask: \t255.255.255.255\n");
        QTest::newRow("mode empty") << "" << std::vector{lan, ours} << "-"
            << QByteArray("\tIP Mask: \t255.255.255.0\n\tIP Mask: \t255.255.255.255\n");
        // Mode must be exactly "1"; a trailing blank already fails to match.
        QTest::newRow("mode 1 with blank") << "1 " << std::vector{ours} << "-" << QByteArray("\tIP Mask: \t255.255.255.255\n");
    }
    void tunnelRule()
    {
        QFETCH(QString, mode);
        QFETCH(std::vector<AdapterRecord>, adapters);
        QFETCH(QString, expected);
        QFETCH(QByteArray, diagnostics);
        QString found;
        const QByteArray printed = CaptureStdout([&] { found = FindTunnelAddress(mode, adapters); });
        QCOMPARE(found, expected);
        QCOMPARE(printed, diagnostics);
    }

    void tunnelNameFollowsTheConstant()
    {
        ProgramConstants c = Constants();
        // With the tunnel name changed to ppp0, the ppp0 adapter becomes the tunnel and ends the
        // search before tulgo is reached.
        c.ConnectionName = QStringLiteral("ppp0");
        testing::ScopedConstants scoped(c);
        const std::vector adapters{Adapter("ppp0", true, "172.16.5.9", "255.255.0.0"),
                                   Adapter("tulgo", true, "10.8.0.2", "255.255.255.255")};
        CaptureStdout([&] { QCOMPARE(FindTunnelAddress(QStringLiteral("1"), adapters), QStringLiteral("172.16.5.9")); });
    }

    // ---- The real adapter list, in a private network namespace -----------

    void init()
    {
        // The match is on the name prefix, so any slot starting with "system" needs the private
        // namespace.
        if (QByteArray(QTest::currentTestFunction()).startsWith("system") && !g_privateNetwork)
            QSKIP("needs root for a private network namespace");
    }
    void cleanup()
    {
        if (!g_privateNetwork)
            return;
        // Names that do not exist just fail to delete; deleting one end of a veth pair also
        // removes its peer.
        for (const char* name : {"tulgo", "ppp9", "ppp7", "v0", "v1"}) {
            QProcess ip;
            ip.start(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), QString::fromLatin1(name)});
            ip.waitForFinished(10000);
        }
    }

    void systemWithNoAdapters()
    {
        // Starts with a stale record to show that ReadAdapterList replaces the list instead of
        // appending to it.
        std::vector<AdapterRecord> adapters{Adapter("stale", true, "1.1.1.1", "0.0.0.0")};
        QVERIFY(ReadAdapterList(adapters));
        QVERIFY(adapters.empty());  // the loopback is no adapter
        CaptureStdout([] { QCOMPARE(FindTunnelAddress(QStringLiteral("1")), QStringLiteral("-")); });
        QCOMPARE(FindGatewayAddress(), QStringLiteral(" - "));
        // A fresh namespace has only the loopback and no default route.
        QVERIFY(!IsInternetConnected());
    }

    void systemTunnelFound()
    {
        // Interface index order: ppp9, tulgo, ppp7.
        QVERIFY(AddTunnel(QStringLiteral("ppp9"), QStringLiteral("10.9.0.2"), QStringLiteral("10.9.0.1")));
        QVERIFY(AddTunnel(QStringLiteral("tulgo"), QStringLiteral("10.8.0.2"), QStringLiteral("10.8.0.1")));
        QVERIFY(AddTunnel(QStringLiteral("ppp7"), QStringLiteral("10.7.0.2"), QStringLiteral("10.7.0.1")));

        std::vector<AdapterRecord> adapters;
        QVERIFY(ReadAdapterList(adapters));
        // Three adapters in creation order, with the loopback left out.
        QCOMPARE(adapters.size(), std::size_t{3});
        QCOMPARE(adapters[1].description, QStringLiteral("tulgo"));
        QVERIFY(adapters[1].pointToPoint);
        QCOMPARE(adapters[1].address, QStringLiteral("10.8.0.2"));  // ours, not the peer
        QCOMPARE(adapters[1].mask, QStringLiteral("255.255.255.255"));
        QCOMPARE(adapters[1].gateway, QStringLiteral("0.0.0.0"));

        QString found;
        const QByteArray printed = CaptureStdout([&] { found = FindTunnelAddress(QStringLiteral("1")); });
        QCOMPARE(found, QStringLiteral("10.8.0.2"));
        QCOMPARE(printed, QByteArray("\tIP Mask: \t255.255.255.255\n"));  // ppp9 only
        // Mode "2" is not "1", so no adapter ever matches.
        CaptureStdout([] { QCOMPARE(FindTunnelAddress(QStringLiteral("2")), QStringLiteral("-")); });

        // A change shows at the very next call.
        QVERIFY(Ip(QStringLiteral("addr del 10.8.0.2 peer 10.8.0.1 dev tulgo")));
        QVERIFY(Ip(QStringLiteral("addr add 10.8.0.6 peer 10.8.0.5 dev tulgo")));
        CaptureStdout([] { QCOMPARE(FindTunnelAddress(QStringLiteral("1")), QStringLiteral("10.8.0.6")); });
        QVERIFY(Ip(QStringLiteral("link del tulgo")));
        // With tulgo gone, ppp9 and ppp7 are both foreign and the later one, ppp7, wins.
        CaptureStdout([] { QCOMPARE(FindTunnelAddress(QStringLiteral("1")), QStringLiteral("10.7.0.2")); });
        QVERIFY(Ip(QStringLiteral("link del ppp7")));
        QVERIFY(Ip(QStringLiteral("link del ppp9")));
        CaptureStdout([] { QCOMPARE(FindTunnelAddress(QStringLiteral("1")), QStringLiteral("-")); });
    }

    void systemForeignPointToPoint()
    {
        QVERIFY(AddLan(QStringLiteral("v0"), QStringLiteral("192.168.1.2/24"), QStringLiteral("192.168.1.1")));
        QVERIFY(AddTunnel(QStringLiteral("ppp9"), QStringLiteral("10.9.0.2"), QStringLiteral("10.9.0.1")));
        // v0 has a gateway but is not point-to-point, so the foreign ppp9 is the only candidate.
        CaptureStdout([] { QCOMPARE(FindTunnelAddress(QStringLiteral("1")), QStringLiteral("10.9.0.2")); });
    }

    void systemTwoGatewaysLastWins()
    {
        QVERIFY(AddLan(QStringLiteral("v0"), QStringLiteral("192.168.1.2/24"), QStringLiteral("192.168.1.1")));
        // Listed later and with the worse metric: still the one reported.
        QVERIFY(AddLan(QStringLiteral("v1"), QStringLiteral("10.0.0.2/24"), QStringLiteral("10.0.0.1"), 200));
        // v1 is listed after v0, so its gateway is reported even though its metric of 200 is
        // worse.
        QCOMPARE(FindGatewayAddress(), QStringLiteral("10.0.0.1"));
        std::vector<AdapterRecord> adapters;
        QVERIFY(ReadAdapterList(adapters));
        const auto v0 = std::find_if(adapters.cbegin(), adapters.cend(),
                                     [](const AdapterRecord& a) { return a.description == QLatin1String("v0"); });
        QVERIFY(v0 != adapters.cend());
        QCOMPARE(v0->gateway, QStringLiteral("192.168.1.1"));
        QCOMPARE(v0->address, QStringLiteral("192.168.1.2"));
        QCOMPARE(v0->mask, QStringLiteral("255.255.255.0"));
        QVERIFY(!v0->pointToPoint);

        QVERIFY(Ip(QStringLiteral("route del default via 10.0.0.1 dev v1")));
        // Removing v1's route leaves v0's, so the answer falls back to 192.168.1.1.
        QCOMPARE(FindGatewayAddress(), QStringLiteral("192.168.1.1"));
        QVERIFY(Ip(QStringLiteral("link set v0 down")));  // its routes go with it
        QCOMPARE(FindGatewayAddress(), QStringLiteral(" - "));
    }

    void systemInternetCheck()
    {
        QVERIFY(!IsInternetConnected());
        QVERIFY(AddLan(QStringLiteral("v0"), QStringLiteral("192.168.1.2/24")));
        QVERIFY(!IsInternetConnected());  // up, but no default route
        QVERIFY(Ip(QStringLiteral("route add default via 192.168.1.1 dev v0")));
        QVERIFY(IsInternetConnected());
        // Carrier changes reach the other end of the pair asynchronously.
        QVERIFY(Ip(QStringLiteral("link set v0p down")));
        QTRY_VERIFY(!IsInternetConnected());
        QVERIFY(Ip(QStringLiteral("link set v0p up")));
        QTRY_VERIFY(IsInternetConnected());
        // Downing v0 itself shows at once, so a plain QVERIFY is enough here.
        QVERIFY(Ip(QStringLiteral("link set v0 down")));
        QVERIFY(!IsInternetConnected());
    }

    void systemCallsFromSeveralThreads()
    {
        // Four threads make 2000 calls each, and every call must return the tunnel's address.
        QVERIFY(AddTunnel(QStringLiteral("tulgo"), QStringLiteral("10.8.0.2"), QStringLiteral("10.8.0.1")));
        CaptureStdout([] {
            std::vector<std::future<int>> workers;
            for (int t = 0; t < 4; ++t) {
                // std::launch::async forces each worker onto its own thread, so the calls really
                // overlap.
                workers.push_back(std::async(std::launch::async, [] {
                    int right = 0;
                    for (int i = 0; i < 2000; ++i)
                        right += FindTunnelAddress(QStringLiteral("1")) == QLatin1String("10.8.0.2");
                    return right;
                }));
            }
            for (auto& w : workers)
                QCOMPARE(w.get(), 2000);
        });
    }
};

int main(int argc, char** argv)
{
    // Interfaces are made and removed in a network namespace of our own, so
    // the machine's are never touched. Done before any thread starts.
    g_privateNetwork = geteuid() == 0 && unshare(CLONE_NEWNET) == 0;
    QCoreApplication app(argc, argv);
    TestAdapters test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_adapters.moc"
