// The dial service end to end with the pppd stand-in, inside a private
// network and mount namespace (root only): a veth "uplink" with a default
// route stands for the customer's network, /run is a private tmpfs.

#include "app/phonebook.h"
#include "dialer/service/dial_protocol.h"
#include "dialer/service/route_table.h"
#include "platform/dialer_client.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

using namespace tulgo;
namespace proto = tulgo::dialer;

namespace {

// Set by EnterPrivateNamespaces; when running as root without it, initTestCase fails with
// g_namespaceError.
bool g_namespaceReady = false;
QString g_namespaceError;

const QString Server = QStringLiteral("192.0.2.50");
const QString Password = QStringLiteral("S3cr3t-Pa55word");
// 255 characters each, the longest user and password that are dialled; rows with 256 or 257 are
// refused.
const QString LongUser = QString(255, u'u');
const QString LongPassword = QString(255, u'p');

void EnterPrivateNamespaces()
{
    if (geteuid() != 0) {
        g_namespaceError = QStringLiteral("needs root");
        return;
    }
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        g_namespaceError = QStringLiteral("cannot make private namespaces: ") + QString::fromLocal8Bit(strerror(errno));
        return;
    }
    g_namespaceReady = true;
}

// Runs through sh -c so chains with && work; it succeeds only on a normal exit with code 0 within
// 10 s.
bool Run(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The output comes back even when the command fails or times out; only stdout is read.
QString Output(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool AdapterExists(const char* name)
{
    return if_nametoindex(name) != 0;
}

QString AdapterAddress(const char* name)
{
    ifaddrs* list = nullptr;
    QString found;
    if (getifaddrs(&list) != 0)
        return found;
    // When an interface has several IPv4 addresses, the last one listed is returned; an empty
    // result means none was found or getifaddrs failed.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && std::strcmp(a->ifa_name, name) == 0) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            found = QString::fromLatin1(text);
        }
    }
    freeifaddrs(list);
    return found;
}

// Gives the output interface index of the first default route in the main table, or 0 when there
// is none, since no interface has index 0.
int DefaultRouteInterface()
{
    for (const proto::Ipv4Route& route : proto::ReadMainRoutes())
        if (route.isDefault())
            return route.outInterface;
    return 0;
}

// One request over the raw protocol; `passFd` attached when not -1.
QByteArray RawRequest(const QString& socketPath, const std::string& message, int passFd = -1, int copies = 1)
{
    // SEQPACKET keeps each request and answer as one message, so a single recv reads a whole
    // answer.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The zero-initialised address supplies the NUL after the copied path.
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        // Separate marker texts let a test tell a failed connect apart from a missing answer.
        return "no-service";
    }
    iovec iov{const_cast<char*>(message.data()), message.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    if (passFd >= 0) {
        const int fds[2] = {passFd, passFd};
        const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(copies);
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(c), fds, bytes);
    }
    sendmsg(fd, &msg, MSG_NOSIGNAL);
    char answer[4096];
    const ssize_t n = recv(fd, answer, sizeof answer, 0);
    close(fd);
    // "no-answer" covers both a closed connection and a recv error.
    return n > 0 ? QByteArray(answer, static_cast<int>(n)) : QByteArray("no-answer");
}

}  // namespace

class DialerTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void dialUpAndHangUp();
    void failedDialsLeaveNothing_data();
    void failedDialsLeaveNothing();
    void refusedValuesDialNothing_data();
    void refusedValuesDialNothing();
    void longestValuesGoThroughWhole();
    void unreadablePhonebooks_data();
    void unreadablePhonebooks();
    void hostileEntryKeysAreIgnored();
    void malformedRequests_data();
    void malformedRequests();
    void foreignUserIsRefused();
    void callerLeavingMidDialHangsUp();
    void droppedTunnelIsCleanedUp();
    void staleTunnelDropAndNoService();
    void realPppdReportsMappedError();

private:
    QString socketPath() const { return m_dir.path() + QStringLiteral("/dialer.sock"); }
    QString phonebook() const { return PhonebookPath(m_dir.path()); }
    QString standinLog() const { return m_dir.path() + QStringLiteral("/tulgo-pppd-standin.log"); }
    QByteArray readLog() const
    {
        QFile f(standinLog());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Sorted so the comparison with m_routesBefore does not depend on the order ip prints routes
    // in.
    QString routes() const { return Output(QStringLiteral("ip -4 route show table main | sort")); }
    bool startService(QProcess& service, const QString& socket, const QString& pppd);
    void waitNoTunnel();

    QTemporaryDir m_dir;
    QProcess m_service;
    std::unique_ptr<testing::ScopedConstants> m_constants;
    // Route table taken right after the uplink is set up; every waitNoTunnel compares against it.
    QString m_routesBefore;
};

bool DialerTest::startService(QProcess& service, const QString& socket, const QString& pppd)
{
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that dies must not leave its service behind.
    service.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The 3-second dial timeout is what ends the "stuck" outcome, whose dial never finishes on its
    // own.
    service.start(testing::BuildDir() + QStringLiteral("/dialer/service/tulgo-dialer"),
                  {QStringLiteral("--socket"), socket, QStringLiteral("--pppd"), pppd,
                   QStringLiteral("--dial-timeout"), QStringLiteral("3")});
    if (!service.waitForStarted())
        return false;
    // Polls up to 100 times at 20 ms, about 2 s, for the service to create its socket.
    for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
        QTest::qWait(20);
    return QFileInfo::exists(socket);
}

void DialerTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the dial service tests need root");
    QVERIFY2(g_namespaceReady, qPrintable(g_namespaceError));
    QVERIFY(m_dir.isValid());
    QVERIFY(Run(QStringLiteral("ip link set lo up && ip link add up0 type veth peer name up1 && "
                               "ip addr add 192.0.2.2/24 dev up0 && ip link set up0 up && ip link set up1 up && "
                               "ip route add default via 192.0.2.1")));
    m_routesBefore = routes();
    QVERIFY(m_routesBefore.contains(QStringLiteral("default via 192.0.2.1 dev up0")));

    const QString standin = m_dir.path() + QStringLiteral("/tulgo-pppd-standin");
    // The copy sits in the temporary directory, next to the outcomes file written below and the
    // log readLog reads.
    QVERIFY(QFile::copy(testing::BuildDir() + QStringLiteral("/tools/pppd_standin/tulgo-pppd-standin"), standin));
    QFile outcomes(m_dir.path() + QStringLiteral("/tulgo-pppd-standin.outcomes"));
    QVERIFY(outcomes.open(QIODevice::WriteOnly));
    // Each line picks an outcome by user or server, and any other dial falls to "default success";
    // alice and the long user succeed only with the passwords given, which is why the "wrong
    // password" row fails.
    outcomes.write("user refused auth-fail\n"
                   "server 192.0.2.99 unreachable\n"
                   "user late slow=2\n"
                   "user stuck hang\n"
                   "user flaky drop=1\n"
                   "user broken crash\n"
                   "user alice success password=" + Password.toUtf8() + " address=198.51.100.7 peer=198.51.100.1\n"
                   "user " + LongUser.toUtf8() + " success password=" + LongPassword.toUtf8() + "\n"
                   "default success\n");
    outcomes.close();

    WritePhonebookFile(m_dir.path());
    QVERIFY(QFileInfo(phonebook()).size() > 1000);

    QVERIFY(startService(m_service, socketPath(), standin));
    ProgramConstants constants = Constants();
    constants.DialerSocketPath = socketPath();
    // Points the client calls at this service's socket for the rest of the run.
    m_constants = std::make_unique<testing::ScopedConstants>(constants);
}

void DialerTest::cleanupTestCase()
{
    if (m_service.state() == QProcess::Running) {
        m_service.terminate();
        m_service.waitForFinished(10000);
    }
}

// Polls the state verb for up to 10 s until it answers "0", then checks that the adapter is gone
// and the routes are as initTestCase left them.
void DialerTest::waitNoTunnel()
{
    QTRY_VERIFY_WITH_TIMEOUT(RawRequest(socketPath(), std::string(proto::VerbState)) == "0", 10000);
    QVERIFY(!AdapterExists("tulgo"));
    QCOMPARE(routes(), m_routesBefore);
}

// Hangs up the tulgo entry after each test, so a test that fails midway leaves no tunnel for the
// next one.
void DialerTest::cleanup()
{
    if (m_service.state() != QProcess::Running)
        return;
    RawRequest(socketPath(), proto::JoinFields({proto::VerbHangUpEntry, "tulgo"}));
    waitNoTunnel();
}

void DialerTest::dialUpAndHangUp()
{
    const QByteArray logBefore = readLog();
    ConnectionHandle handle = 0;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("alice"), Password, handle), 0);
    QVERIFY(handle != 0);

    // The adapter, its address, the pid file and the routes of a live tunnel.
    QVERIFY(AdapterExists("tulgo"));
    QCOMPARE(AdapterAddress("tulgo"), QStringLiteral("198.51.100.7"));
    // The pid file is named after the linkname word that pppd receives.
    QFile pidFile(QStringLiteral("/run/ppp-tulgo.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readLine().trimmed().toInt();
    pidFile.close();
    // Signal 0 only tests that the process exists.
    QVERIFY(pid > 1 && kill(pid, 0) == 0);
    // The tunnel took over the default route, while the server itself is still reached through the
    // uplink by its own host route.
    QCOMPARE(DefaultRouteInterface(), static_cast<int>(if_nametoindex("tulgo")));
    QVERIFY(routes().contains(QStringLiteral("192.0.2.50 via 192.0.2.1 dev up0")));

    // pppd was given exactly the words the entry means, and nothing else.
    const QByteArray log = readLog().mid(logBefore.size());
    // The password is not among the words; it travels on descriptor 3 through the passwordfd
    // plugin.
    QVERIFY2(log.contains("start pty|pptp 192.0.2.50 --nolaunchpppd|ifname|tulgo|linkname|tulgo|updetach|noauth|"
                          "maxfail|1|noipdefault|user|alice|plugin|passwordfd.so|passwordfd|3|refuse-pap|"
                          "refuse-mschap|refuse-eap|nomppe|nobsdcomp|nodeflate|novj|defaultroute|"
                          "replacedefaultroute|usepeerdns\n"),
             log.constData());

    // The password reached pppd (the stand-in checks it) and no process shows it.
    const QByteArray secret = Password.toUtf8();
    int scanned = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Non-numeric entries in /proc are not processes.
        if (entry.toInt() <= 0)
            continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            QFile f(QStringLiteral("/proc/") + entry + QLatin1String(part));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++scanned;
            QVERIFY2(!f.readAll().contains(secret), qPrintable(entry));
        }
    }
    // Keeps the scan from passing only because nothing could be read.
    QVERIFY(scanned > 4);

    // A second dial of the same entry is refused while it is up.
    ConnectionHandle second = 0;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("alice"), Password, second),
             proto::Error::PortAlreadyOpen);
    QCOMPARE(second, ConnectionHandle(0));

    HangUpConnection(handle);
    QVERIFY(!AdapterExists("tulgo"));
    QVERIFY(!QFile::exists(QStringLiteral("/run/ppp-tulgo.pid")));
    QCOMPARE(routes(), m_routesBefore);  // default route back, server route gone
    // A handle that is gone does no harm.
    QCOMPARE(RawRequest(socketPath(), proto::JoinFields({proto::VerbHangUp, std::to_string(handle)})),
             QByteArray("6"));
}

void DialerTest::failedDialsLeaveNothing_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("expected");
    QTest::newRow("authentication refused") << Server << "refused" << "pw" << 691;
    QTest::newRow("wrong password") << Server << "alice" << "not-it" << 691;
    QTest::newRow("server unreachable") << "192.0.2.99" << "bob" << "pw" << 800;
    QTest::newRow("pppd crashes") << Server << "broken" << "pw" << 651;
    QTest::newRow("dial never finishes") << Server << "stuck" << "pw" << 809;
}

void DialerTest::failedDialsLeaveNothing()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, expected);
    // Starts nonzero to show that a failed dial resets the handle to 0.
    ConnectionHandle handle = 77;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), server, user, password, handle), expected);
    QCOMPARE(handle, ConnectionHandle(0));
    waitNoTunnel();
}

void DialerTest::refusedValuesDialNothing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("expected");
    const QString e = QStringLiteral("tulgo");
    const QString u = QStringLiteral("bob");
    const QString p = QStringLiteral("pw");
    // Rows expecting 868 are numbers refused as a dial target, rows expecting 87 are lengths or
    // characters refused as parameters, and rows expecting 623 are entries that cannot be used.
    QTest::newRow("space and option") << e << "192.0.2.50 noauth" << u << p << 868;
    QTest::newRow("quotes") << e << "\"192.0.2.50\"" << u << p << 868;
    QTest::newRow("option word") << e << "--nolaunchpppd" << u << p << 868;
    QTest::newRow("dash flag") << e << "-d" << u << p << 868;
    QTest::newRow("semicolon") << e << "192.0.2.50;reboot" << u << p << 868;
    QTest::newRow("command substitution") << e << "$(touch /run/owned)" << u << p << 868;
    QTest::newRow("backticks") << e << "`id`" << u << p << 868;
    QTest::newRow("pipe") << e << "a|b" << u << p << 868;
    QTest::newRow("newline") << e << "192.0.2.50\nnoauth" << u << p << 868;
    QTest::newRow("prefix") << e << "192.0.2.0/24" << u << p << 868;
    QTest::newRow("no number anywhere") << e << "" << u << p << 868;
    // 63 + 1 + 63 + 2 = 129 characters, one more than the number dialled in
    // longestValuesGoThroughWhole.
    QTest::newRow("number of 129") << e << QString(63, u'a') + "." + QString(63, u'b') + ".c" << u << p << 87;
    QTest::newRow("user of 257") << e << Server << QString(257, u'u') << p << 87;
    QTest::newRow("password of 257") << e << Server << u << QString(257, u'p') << 87;
    QTest::newRow("user of 256 (pppd holds 255)") << e << Server << QString(256, u'u') << p << 87;
    QTest::newRow("password of 256 bytes") << e << Server << u << QString(128, QChar(0xD55C)) << 87;
    QTest::newRow("user with newline") << e << Server << "bob\nplugin" << p << 87;
    QTest::newRow("entry with path") << "../../etc/x" << Server << u << p << 623;
    // "tulgo01234567890" is 16 characters long.
    QTest::newRow("entry of 16") << "tulgo01234567890" << Server << u << p << 623;
    QTest::newRow("entry of 257") << QString(257, u't') << Server << u << p << 87;
    QTest::newRow("entry not in phonebook") << "other" << Server << u << p << 623;
}

void DialerTest::refusedValuesDialNothing()
{
    QFETCH(QString, entry);
    QFETCH(QString, number);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, expected);
    const QByteArray logBefore = readLog();
    ConnectionHandle handle = 5;
    QCOMPARE(DialEntry(phonebook(), entry, number, user, password, handle), expected);
    QCOMPARE(handle, ConnectionHandle(0));
    // Refused by the service itself too, not only by the client.
    const std::string raw = proto::JoinFields({proto::VerbDial, entry.toStdString(), number.toStdString(),
                                               user.toStdString(), password.toStdString()});
    // The raw request carries the phonebook as an open descriptor, the way the service receives
    // it.
    const int fd = open(QFile::encodeName(phonebook()).constData(), O_RDONLY | O_CLOEXEC);
    const QByteArray answer = RawRequest(socketPath(), raw, fd);
    close(fd);
    // A refused dial answers with its code followed by a handle of 0.
    QCOMPARE(answer, QByteArray::number(expected) + " 0");
    QCOMPARE(readLog(), logBefore);  // pppd never started
    // Confirms that none of the shell-like numbers ran as a command.
    QVERIFY(!QFile::exists(QStringLiteral("/run/owned")));
}

void DialerTest::longestValuesGoThroughWhole()
{
    // 128 characters of number, 255 of user and password: dialled as they
    // are (the stand-in accepts only the whole password).
    const QString number = QString(63, u'a') + "." + QString(62, u'b') + ".c";
    QCOMPARE(number.size(), 128);
    ConnectionHandle handle = 0;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), number, LongUser, LongPassword, handle), 0);
    // The number appears whole as the argument after "pptp".
    QVERIFY(readLog().contains("pptp " + number.toLatin1() + " --nolaunchpppd|"));
    HangUpConnection(handle);
    QVERIFY(!AdapterExists("tulgo"));
}

void DialerTest::unreadablePhonebooks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("directory") << "directory";
    QTest::newRow("symlink to a good phonebook") << "symlink";
    QTest::newRow("binary") << "binary";
    QTest::newRow("other text format") << "other";
    QTest::newRow("entry without type") << "notype";
    QTest::newRow("malformed known value") << "malformed";
    QTest::newRow("too large") << "large";
    QTest::newRow("fifo") << "fifo";
}

void DialerTest::unreadablePhonebooks()
{
    QFETCH(QString, kind);
    // Each kind gets its own path; remove and rmdir clear what an earlier run left there, whether
    // file or directory.
    const QString path = m_dir.path() + QStringLiteral("/book-") + kind;
    QFile::remove(path);
    QDir().rmdir(path);
    // A QVERIFY inside the lambda returns only from the lambda, so a failed open does not end the
    // test at this point.
    auto write = [&path](const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("symlink"))
        QVERIFY(QFile::link(phonebook(), path));
    else if (kind == QLatin1String("binary"))
        write(QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0[tulgo]\nType=2\n", 26));
    else if (kind == QLatin1String("other"))
        write("{\"tulgo\": {\"Type\": 2}}\n");
    else if (kind == QLatin1String("notype"))
        write("[tulgo]\r\nAuthRestrictions=544\r\n");
    else if (kind == QLatin1String("malformed"))
        write("[tulgo]\r\nType=2\r\nAuthRestrictions=544 plugin\r\n");
    else if (kind == QLatin1String("large"))
        write(PhonebookBytes() + QByteArray(70000, '#'));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    const QByteArray logBefore = readLog();
    ConnectionHandle handle = 0;
    // Every kind, the symlink to a valid phonebook included, must be refused with 623 without
    // starting pppd.
    QCOMPARE(DialEntry(path, QStringLiteral("tulgo"), Server, QStringLiteral("bob"), QStringLiteral("pw"), handle),
             623);
    QCOMPARE(readLog(), logBefore);
}

void DialerTest::hostileEntryKeysAreIgnored()
{
    const QString path = m_dir.path() + QStringLiteral("/book-hostile");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Besides Type and AuthRestrictions, these keys and values must not add or change any pppd
    // word.
    f.write("[tulgo]\r\nType=2\r\nAuthRestrictions=544\r\npty=touch /run/owned\r\nplugin=/tmp/evil.so\r\n"
            "CustomDialDll=evil.dll\r\nPhoneNumber=192.0.2.50;touch /run/owned\r\nDataEncryption=0\r\n"
            "IpPrioritizeRemote=1\r\nIpNameAssign=1\r\nAuthRestrictions=8\r\nlinkname=../../etc/passwd\r\n"
            "[other]\r\nType=2\r\n");
    f.close();
    const QByteArray logBefore = readLog();
    ConnectionHandle handle = 0;
    QCOMPARE(DialEntry(path, QStringLiteral("tulgo"), Server, QStringLiteral("bob"), QStringLiteral("pw"), handle), 0);
    const QByteArray log = readLog().mid(logBefore.size());
    QVERIFY2(log.contains("|user|bob|plugin|passwordfd.so|passwordfd|3|refuse-pap|refuse-mschap|refuse-eap|nomppe|"
                          "nobsdcomp|nodeflate|novj|defaultroute|replacedefaultroute|usepeerdns\n"),
             log.constData());
    // None of the hostile values reach pppd's arguments.
    QVERIFY(!log.contains("evil") && !log.contains("owned") && !log.contains("passwd"));
    HangUpConnection(handle);

    // The number the entry holds is used only when the dial brings none,
    // and it is checked like any other.
    QCOMPARE(DialEntry(path, QStringLiteral("tulgo"), QString(), QStringLiteral("bob"), QStringLiteral("pw"), handle),
             868);
    QVERIFY(!QFile::exists(QStringLiteral("/run/owned")));
}

void DialerTest::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("files");
    QTest::addColumn<QByteArray>("expected");
    // Builds the wire form with JoinFields, so rows differ only in their fields.
    auto fields = [](const std::vector<std::string_view>& f) { return QByteArray::fromStdString(proto::JoinFields(f)); };
    QTest::newRow("unknown verb") << fields({"reboot"}) << 0 << QByteArray("87");
    QTest::newRow("dial, fields missing") << fields({"dial", "tulgo"}) << 1 << QByteArray("87 0");
    // The files column is how many copies of the descriptor are sent; 2 sends the same one twice.
    QTest::newRow("dial, two files") << fields({"dial", "tulgo", "192.0.2.50", "bob", "pw"}) << 2
                                     << QByteArray("87 0");
    QTest::newRow("dial without phonebook") << fields({"dial", "tulgo", "192.0.2.50", "bob", "pw"}) << 0
                                            << QByteArray("623 0");
    QTest::newRow("hang-up with fd") << fields({"hangup", "1"}) << 1 << QByteArray("87");
    QTest::newRow("hang-up of a word") << fields({"hangup", "abc"}) << 0 << QByteArray("87");
    QTest::newRow("hang-up of unknown handle") << fields({"hangup", "12345"}) << 0 << QByteArray("6");
    QTest::newRow("hang-up of unknown entry") << fields({"hangup-entry", "nothing"}) << 0 << QByteArray("6");
    QTest::newRow("state with extra field") << fields({"state", "x"}) << 0 << QByteArray("87");
    QTest::newRow("oversized") << QByteArray(6000, 'x') << 0 << QByteArray("87");
}

void DialerTest::malformedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, files);
    QFETCH(QByteArray, expected);
    const int fd = files > 0 ? open(QFile::encodeName(phonebook()).constData(), O_RDONLY | O_CLOEXEC) : -1;
    QCOMPARE(RawRequest(socketPath(), request.toStdString(), fd, files), expected);
    if (fd >= 0)
        close(fd);
    // After each malformed request the service must still answer and hold no tunnel.
    QCOMPARE(RawRequest(socketPath(), std::string(proto::VerbState)), QByteArray("0"));
}

void DialerTest::foreignUserIsRefused()
{
    ConnectionHandle handle = 0;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("alice"), Password, handle), 0);
    // A phonebook only root may read: the other user cannot hand it over.
    const QString privateBook = m_dir.path() + QStringLiteral("/book-private");
    QVERIFY(QFile::copy(phonebook(), privateBook));
    QVERIFY(QFile::setPermissions(privateBook, QFile::ReadOwner | QFile::WriteOwner));
    // Lets the child, once it runs as uid 65534, reach the socket inside the temporary directory.
    chmod(QFile::encodeName(m_dir.path()).constData(), 0755);

    const std::string socket = QFile::encodeName(socketPath()).toStdString();
    const std::string book = QFile::encodeName(privateBook).toStdString();
    // In order: hang up alice's handle, hang up her entry, ask for state, and dial a second entry
    // with the private phonebook.
    const std::array<std::string, 4> requests = {
        proto::JoinFields({proto::VerbHangUp, std::to_string(handle)}),
        proto::JoinFields({proto::VerbHangUpEntry, "tulgo"}),
        std::string(proto::VerbState),
        proto::JoinFields({proto::VerbDial, "tulgo2", "192.0.2.50", "mallory", "pw"}),
    };
    int pipeFds[2];
    QCOMPARE(pipe(pipeFds), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // After fork in a threaded Qt process the child sticks to plain system calls, so it uses
    // neither QVERIFY nor Qt types and reports through the pipe.
    if (child == 0) {
        // Only system calls from here on.
        close(pipeFds[0]);
        // setgid comes first because after setuid the process could no longer change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        for (const std::string& request : requests) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socket.c_str(), socket.size());
            char answer[256] = {};
            ssize_t n = -1;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                // Only the dial sends a descriptor, and open fails for the unprivileged user on
                // the owner-only copy, so the dial goes out without a phonebook.
                const int bookFd = request.rfind("dial", 0) == 0 ? open(book.c_str(), O_RDONLY) : -1;
                iovec iov{const_cast<char*>(request.data()), request.size()};
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                if (bookFd >= 0) {
                    msg.msg_control = control;
                    msg.msg_controllen = sizeof control;
                    cmsghdr* c = CMSG_FIRSTHDR(&msg);
                    c->cmsg_level = SOL_SOCKET;
                    c->cmsg_type = SCM_RIGHTS;
                    c->cmsg_len = CMSG_LEN(sizeof(int));
                    std::memcpy(CMSG_DATA(c), &bookFd, sizeof(int));
                }
                sendmsg(fd, &msg, MSG_NOSIGNAL);
                n = recv(fd, answer, sizeof answer - 1, 0);
            }
            // Answers are joined with "|" so the parent sees them in order; "none" marks a failed
            // connect or recv.
            const char* text = n > 0 ? answer : "none";
            (void)!write(pipeFds[1], text, std::strlen(text));
            (void)!write(pipeFds[1], "|", 1);
            close(fd);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    QByteArray answers;
    char buffer[256];
    ssize_t n;
    // The read ends at end of file once the child exits, because the parent has already closed its
    // own write end.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        answers.append(buffer, static_cast<int>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Both hang-ups from the other user answer 5, state answers 0 for that user even though
    // alice's tunnel is up, and the dial without a phonebook gets 623.
    QCOMPARE(answers, QByteArray("5|5|0|623 0|"));
    QVERIFY(AdapterExists("tulgo"));  // still up: only its dialler or root may end it
    HangUpConnection(handle);
    QVERIFY(!AdapterExists("tulgo"));
}

void DialerTest::callerLeavingMidDialHangsUp()
{
    const QByteArray logBefore = readLog();
    // Built by hand like RawRequest, but the socket stays open so the test can close it in the
    // middle of the dial.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath());
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int book = open(QFile::encodeName(phonebook()).constData(), O_RDONLY | O_CLOEXEC);
    const std::string request = proto::JoinFields({proto::VerbDial, "tulgo", "192.0.2.50", "late", "pw"});
    iovec iov{const_cast<char*>(request.data()), request.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &book, sizeof(int));
    QVERIFY(sendmsg(fd, &msg, MSG_NOSIGNAL) > 0);
    close(book);
    QTRY_VERIFY(readLog().mid(logBefore.size()).contains("outcome slow"));
    close(fd);  // the caller goes away while pppd is still dialling
    QTRY_VERIFY(readLog().mid(logBefore.size()).contains("stopped while dialling"));
    // 2.5 s is past the 2 s the slow dial takes to come up.
    QTest::qWait(2500);  // past the moment the slow dial would have come up
    waitNoTunnel();
    QVERIFY(!readLog().mid(logBefore.size()).contains("up as"));
}

void DialerTest::droppedTunnelIsCleanedUp()
{
    ConnectionHandle handle = 0;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("flaky"), QStringLiteral("pw"),
                       handle),
             0);
    QVERIFY(AdapterExists("tulgo"));
    // "flaky" has drop=1: the link comes up and then drops, and the service must remove the
    // adapter and routes without being asked.
    QTRY_VERIFY_WITH_TIMEOUT(!AdapterExists("tulgo"), 5000);
    waitNoTunnel();  // default route back, server route removed
    QVERIFY(readLog().contains("exit 16 link dropped"));
    HangUpConnection(handle);  // gone already: harmless
    ConnectionHandle again = 0;
    // The entry can be dialled again once the drop has been cleaned up.
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("bob"), QStringLiteral("pw"), again),
             0);
    HangUpConnection(again);
    QVERIFY(!AdapterExists("tulgo"));
}

void DialerTest::staleTunnelDropAndNoService()
{
    ConnectionHandle handle = 0;
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("bob"), QStringLiteral("pw"), handle),
             0);
    StartStaleTunnelDrop(QStringLiteral("tulgo"));
    // The tunnel is expected to vanish within 10 s of the stale-drop call.
    QTRY_VERIFY_WITH_TIMEOUT(!AdapterExists("tulgo"), 10000);
    waitNoTunnel();

    // With no service: an answer at once, nothing hangs.
    ProgramConstants constants = Constants();
    // Nothing listens on this path, so every call must come back at once; a dial then answers 711.
    constants.DialerSocketPath = m_dir.path() + QStringLiteral("/nobody-listens.sock");
    testing::ScopedConstants noService(constants);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("bob"), QStringLiteral("pw"), handle),
             711);
    QCOMPARE(handle, ConnectionHandle(0));
    // These calls must return without a service; the elapsed time is only logged, not checked.
    HangUpConnection(12345);
    HangUpEntry(QStringLiteral("tulgo"));
    StartStaleTunnelDrop(QStringLiteral("tulgo"));
    qInfo("calls without a service took %lld ms", static_cast<long long>(timer.elapsed()));
}

void DialerTest::realPppdReportsMappedError()
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/pppd")))
        QSKIP("pppd is not installed");
    // Only when the kernel has no PPP does pppd reach the exit this test expects.
    if (QFile::exists(QStringLiteral("/dev/ppp")))
        QSKIP("this kernel has PPP; the refusal path cannot be seen here");
    QProcess service;
    const QString socket = m_dir.path() + QStringLiteral("/real.sock");
    // The same service binary, but with the real pppd behind its own socket.
    QVERIFY(startService(service, socket, QStringLiteral("/usr/sbin/pppd")));
    ProgramConstants constants = Constants();
    constants.DialerSocketPath = socket;
    testing::ScopedConstants real(constants);
    ConnectionHandle handle = 0;
    // pppd accepts every option word (a wrong one would exit 2, mapped to
    // 651) and then finds no kernel PPP support (exit 4).
    QCOMPARE(DialEntry(phonebook(), QStringLiteral("tulgo"), Server, QStringLiteral("bob"), QStringLiteral("pw"), handle),
             720);
    QCOMPARE(handle, ConnectionHandle(0));
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    // After terminate the service must exit with code 0.
    QCOMPARE(service.exitCode(), 0);
}

int main(int argc, char** argv)
{
    // unshare affects only the calling thread, so it has to come before QCoreApplication or any
    // other thread.
    EnterPrivateNamespaces();  // before any thread exists
    QCoreApplication app(argc, argv);
    DialerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_dialer.moc"
