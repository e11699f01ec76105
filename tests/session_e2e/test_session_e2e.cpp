// The whole session end to end, inside a private network and mount namespace
// (root only): the reference site with an account of its own per case, the
// dial service with the pppd stand-in behind a veth "uplink", and the real
// status window (offscreen), with every wait of the session scaled down.

#include "account/login_dialog.h"
#include "app/phonebook.h"
#include "app/session_state.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "platform/dialer_client.h"
#include "platform/paths.h"
#include "service/http_exchange.h"
#include "service/service_api.h"
#include "session/session_services.h"
#include "session/session_timings.h"
#include "session/session_workers.h"
#include "session/status_window.h"
#include "tests/frame/window_test_support.h"
#include "tests/session_e2e/tiny_site.h"
#include "tests/site/site_process.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

using namespace tulgo;
using namespace tulgo::testing;
using namespace std::chrono_literals;
using Status = tulgo::main;

namespace {

bool g_namespaceReady = false;
QString g_namespaceError;

const QString kPassword = QStringLiteral("e2e-Pa55");
const QString kServer = QStringLiteral("192.0.2.50");  // what the site hands out to dial
const QString kTunnelAddress = QStringLiteral("198.51.100.7");
const QString kFixedIp = QStringLiteral("203.0.113.5");
const QString kIdle = QStringLiteral("접속대기중");
const QString kConnected = QStringLiteral("접속완료");

void EnterPrivateNamespaces()
{
    if (geteuid() != 0) {
        g_namespaceError = QStringLiteral("needs root");
        return;
    }
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        g_namespaceError = QStringLiteral("cannot make private namespaces: ") + QString::fromLocal8Bit(strerror(errno));
        return;
    }
    g_namespaceReady = true;
}

bool Run(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool TunnelAdapterUp()
{
    return if_nametoindex("tulgo") != 0;
}

// The link is gone as the dial service and the system see it.
bool TunnelHungUp()
{
    return !TunnelAdapterUp() && !QFile::exists(QStringLiteral("/run/ppp-tulgo.pid"));
}

// The link goes down from outside the program (the server ends it): the
// stand-in that holds it is told to stop.
bool DropTunnelFromOutside()
{
    QFile pidFile(QStringLiteral("/run/ppp-tulgo.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const int pid = pidFile.readLine().trimmed().toInt();
    return pid > 1 && kill(pid, SIGTERM) == 0;
}

// Every request the session code sends, in order, passed on to the real
// exchange. Commands are told apart by their exact address.
class SentRequests final {
public:
    void install()
    {
        m_clock.start();
        Services().sendRequest = [this](const QString& url, QString& answer) {
            record(url);
            SendServiceRequest(url, answer);
        };
    }
    void setAccount(const QString& id, const QString& password)
    {
        std::lock_guard lock(m_mutex);
        m_id = id;
        m_password = password;
    }
    QStringList kinds() const
    {
        std::lock_guard lock(m_mutex);
        return m_kinds;
    }
    int size() const { return kinds().size(); }
    int count(const QString& kind) const { return kinds().count(kind); }
    // Kinds from `first` on.
    QStringList since(int first) const { return kinds().mid(first); }
    // Milliseconds at which each request of `kind` from `first` on was sent.
    QList<qint64> times(const QString& kind, int first) const
    {
        std::lock_guard lock(m_mutex);
        QList<qint64> out;
        for (int i = first; i < m_kinds.size(); ++i)
            if (m_kinds[i] == kind)
                out.append(m_times[i]);
        return out;
    }

private:
    void record(const QString& url)
    {
        std::lock_guard lock(m_mutex);
        QString kind = QStringLiteral("other");
        if (url.contains(QStringLiteral("/app/?m=ping&uid=")))
            kind = QStringLiteral("ping");
        else if (url.contains(QStringLiteral("/app/?m=check&uid=")))
            kind = QStringLiteral("check");
        else if (url == CommandRequestUrl(ServiceCommand::Conn, m_id, m_password))
            kind = QStringLiteral("conn");
        else if (url == CommandRequestUrl(ServiceCommand::Kill, m_id, m_password))
            kind = QStringLiteral("kill");
        m_kinds.append(kind);
        m_times.append(m_clock.elapsed());
    }

    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    QString m_id, m_password;
    QStringList m_kinds;
    QList<qint64> m_times;
};

}  // namespace

class TestSessionEndToEnd final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateHome> m_home;
    std::unique_ptr<SiteProcess> m_site;
    QProcess m_dialer;
    std::unique_ptr<ScopedConstants> m_constants;
    SentRequests m_sent;
    SessionTimings m_timings;
    std::unique_ptr<Status> m_status;
    QString m_account;
    int m_accounts = 0;
    QString m_phonebook;

    QString standinFolder() const { return m_dir.path() + QStringLiteral("/pppd"); }
    QString socketPath() const { return m_dir.path() + QStringLiteral("/dialer.sock"); }

    void writeOutcomes(const QByteArray& rules)
    {
        QFile file(standinFolder() + QStringLiteral("/tulgo-pppd-standin.outcomes"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(rules);
    }
    // Dials the stand-in has been asked for so far.
    int dials() const
    {
        QFile log(standinFolder() + QStringLiteral("/tulgo-pppd-standin.log"));
        return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count("] start ")) : 0;
    }
    QByteArray standinLog() const
    {
        QFile log(standinFolder() + QStringLiteral("/tulgo-pppd-standin.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QString row(int id) const { return m_status->rowText(id); }
    bool on(int id) const { return m_status->Button(id)->isEnabled(); }
    // The four session buttons, e.g. "logout on, connect off, disconnect on, close on".
    QString buttons() const
    {
        const auto word = [this](int id) { return on(id) ? QStringLiteral("on") : QStringLiteral("off"); };
        return QStringLiteral("logout %1, connect %2, disconnect %3, close %4")
            .arg(word(Status::LogOutButton), word(Status::ConnectButton), word(Status::DisconnectButton),
                 word(Status::CloseButton));
    }
    void click(int id) { QTest::mouseClick(m_status->Button(id), Qt::LeftButton); }

    // A fresh account (so no case inherits another's live connection at the
    // site) and the status window opened for it.
    void openWindow(int days = 30)
    {
        m_account = QStringLiteral("e2e%1").arg(++m_accounts);
        QVERIFY(m_site->addAccount(m_account, kPassword, days, kFixedIp));
        m_sent.setAccount(m_account, kPassword);
        m_status = std::make_unique<Status>();
        m_status->m_userId = m_account;
        m_status->m_password = kPassword;
        m_status->Create();
        QVERIFY(QTest::qWaitForWindowExposed(m_status.get()));
        QCOMPARE(row(Status::StateRow), kIdle);
        QCOMPARE(row(Status::IpRow), kFixedIp);
    }
    void connectSession()
    {
        click(Status::ConnectButton);
        QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kConnected, 15000);
        QVERIFY(TunnelAdapterUp());
        // The dial worker sets the buttons after the rows.
        QTRY_COMPARE(buttons(), QStringLiteral("logout on, connect off, disconnect on, close on"));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectedSessionPingsAndDisconnects();
    void droppedTunnelIsRedialledAfterCheck();
    void duplicateLoginEndsSession();
    void expiryEndsSession();
    void dialFailures_data();
    void dialFailures();
    void disconnectDuringWaitSendsNoCheck();
    void logOutWhileConnected();
    void closeWhileConnected();
    void siteUnreachableWhileTunnelGone();
    void checkAnswerError1();
};

void TestSessionEndToEnd::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the end-to-end session tests need root");
    QVERIFY2(g_namespaceReady, qPrintable(g_namespaceError));
    QVERIFY(m_dir.isValid());
    QApplication::setQuitOnLastWindowClosed(false);
    RegisterProgramFonts();
    m_home = std::make_unique<PrivateHome>();

    // The customer's network: an uplink with a default route.
    QVERIFY(Run(QStringLiteral("ip link set lo up && ip link add up0 type veth peer name up1 && "
                               "ip addr add 192.0.2.2/24 dev up0 && ip link set up0 up && ip link set up1 up && "
                               "ip route add default via 192.0.2.1")));

    // The site, handing out the server the stand-in accepts.
    m_site = std::make_unique<SiteProcess>();
    QVERIFY(m_site->start({QStringLiteral("--vpn-server"), kServer}));

    // The dial service with the stand-in in a folder of its own.
    QVERIFY(QDir().mkpath(standinFolder()));
    const QString standin = standinFolder() + QStringLiteral("/tulgo-pppd-standin");
    QVERIFY(QFile::copy(BuildDir() + QStringLiteral("/tools/pppd_standin/tulgo-pppd-standin"), standin));
    writeOutcomes("default success\n");
    m_dialer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_dialer.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_dialer.start(BuildDir() + QStringLiteral("/dialer/service/tulgo-dialer"),
                   {QStringLiteral("--socket"), socketPath(), QStringLiteral("--pppd"), standin});
    QVERIFY(m_dialer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 5000);

    ProgramConstants constants = ConstantsWithService(m_site->baseUrl());
    constants.DialerSocketPath = socketPath();
    m_constants = std::make_unique<ScopedConstants>(constants);

    // The program writes its phonebook next to itself at start; the status
    // window dials it from there.
    WritePhonebookFile(ProgramFolder());
    m_phonebook = PhonebookPath(ProgramFolder());
    QVERIFY(QFileInfo(m_phonebook).size() > 0);

    m_sent.install();
    // Minutes of session in a second: 2 ms ticks, a ping every 50th.
    SessionTimings& t = Timings();
    t.tick = 2ms;
    t.pingTicks = 50;
    t.beforeCheck = 100ms;
    t.afterRedial = 100ms;
    t.pingRetry = 50ms;
    t.tunnelGoneWait = 100ms;
    t.tunnelGoneWaits = 3;
    t.afterConnRequest = 1ms;
    m_timings = t;
}

void TestSessionEndToEnd::cleanupTestCase()
{
    m_status.reset();
    if (!m_phonebook.isEmpty())
        QFile::remove(m_phonebook);
    if (m_dialer.state() == QProcess::Running) {
        m_dialer.terminate();
        m_dialer.waitForFinished(10000);
    }
    m_site.reset();
}

void TestSessionEndToEnd::init()
{
    ResetWindowState();
    Timings() = m_timings;
    writeOutcomes("default success address=198.51.100.7 peer=198.51.100.1\n");
}

void TestSessionEndToEnd::cleanup()
{
    if (m_status)
        StopMonitor(*m_status->link());
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 10000);
    HangUpEntry(QStringLiteral("tulgo"));
    QTRY_VERIFY_WITH_TIMEOUT(TunnelHungUp(), 10000);
    m_status.reset();
    Session().ActiveConnection.store(0);
    QCOMPARE(MessageBox::pendingAnswers(), 0);
    ResetWindowState();
}

// Connect, "접속완료" with the tunnel's address, pings refreshing the rows,
// then disconnect.
void TestSessionEndToEnd::connectedSessionPingsAndDisconnects()
{
    openWindow(30);
    writeOutcomes("user " + m_account.toUtf8() + " success password=" + kPassword.toUtf8()
                  + " address=198.51.100.7 peer=198.51.100.1\ndefault auth-fail\n");
    const int before = m_sent.size();
    click(Status::ConnectButton);
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kConnected, 15000);
    QTRY_COMPARE(buttons(), QStringLiteral("logout on, connect off, disconnect on, close on"));
    QCOMPARE(row(Status::IpRow), kTunnelAddress);
    // 30 days, less the seconds gone since the account was made.
    QVERIFY2(QStringList({QStringLiteral("29일"), QStringLiteral("30일")}).contains(row(Status::RemainingRow)),
             qPrintable(row(Status::RemainingRow)));
    QCOMPARE(m_sent.since(before).value(0), QStringLiteral("conn"));
    // pppd was asked for this entry, server and user (the password rule
    // above held: a wrong one would have failed with 691).
    QVERIFY2(standinLog().contains("pty|pptp " + kServer.toUtf8() + " --nolaunchpppd|ifname|tulgo|linkname|tulgo|"),
             standinLog().constData());
    QVERIFY(standinLog().contains("|user|" + m_account.toUtf8() + "|"));

    // A ping refreshes the remaining period and the IP row.
    m_status->setRowText(Status::IpRow, QStringLiteral("stale"));
    QVERIFY(m_site->account({QStringLiteral("days"), m_account, QStringLiteral("8")}));
    QTRY_VERIFY_WITH_TIMEOUT(row(Status::RemainingRow) == QStringLiteral("7일")
                                 || row(Status::RemainingRow) == QStringLiteral("8일"),
                             5000);
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::IpRow), kTunnelAddress, 5000);
    QVERIFY(m_sent.count(QStringLiteral("ping")) > 0);
    QCOMPARE(m_sent.since(before).count(QStringLiteral("check")), 0);

    // Disconnect: "접속해제중..." at once, then idle with the tunnel gone.
    click(Status::DisconnectButton);
    QCOMPARE(row(Status::StateRow), QStringLiteral("접속해제중..."));
    QVERIFY(!on(Status::ConnectButton));
    QVERIFY(!on(Status::DisconnectButton));
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kIdle, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 5000);
    QVERIFY(TunnelHungUp());
    QCOMPARE(buttons(), QStringLiteral("logout on, connect on, disconnect off, close on"));
    // No ping after the session ended.
    const int after = m_sent.size();
    QTest::qWait(300);
    QCOMPARE(m_sent.size(), after);
}

// The stand-in drops the link; the check answers "0" and the monitor dials
// again, with the four session buttons off while it does.
void TestSessionEndToEnd::droppedTunnelIsRedialledAfterCheck()
{
    openWindow();
    writeOutcomes("default drop=1 address=198.51.100.7 peer=198.51.100.1\n");
    const int dialsBefore = dials();
    connectSession();
    // The re-dial takes a second, long enough to see it.
    writeOutcomes("default slow=1 address=198.51.100.8 peer=198.51.100.1\n");
    const int before = m_sent.size();
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), QStringLiteral("재접속중..."), 10000);
    QCOMPARE(buttons(), QStringLiteral("logout off, connect off, disconnect off, close off"));
    QVERIFY(standinLog().contains("exit 16 link dropped"));
    QCOMPARE(m_sent.since(before).count(QStringLiteral("check")), 1);

    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kConnected, 10000);
    QTRY_COMPARE(buttons(), QStringLiteral("logout on, connect off, disconnect on, close on"));
    QVERIFY(TunnelAdapterUp());
    QCOMPARE(dials(), dialsBefore + 2);
    // The new address reaches row 1014 with the next ping.
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::IpRow), QStringLiteral("198.51.100.8"), 5000);
    QCOMPARE(m_status->m_monitorRunning.load(), 1);
}

// Another client ends this account's connection through the site; when the
// tunnel goes, the check answers "1" and the session ends with the message.
void TestSessionEndToEnd::duplicateLoginEndsSession()
{
    openWindow();
    connectSession();
    const int dialsBefore = dials();

    QString answer;
    SendCommandRequest(ServiceCommand::Kill, m_account, kPassword, answer);  // the other client
    QCOMPARE(AnswerField(answer, ClearResult), QStringLiteral("0"));
    const int before = m_sent.size();
    MessageBox::setNextAnswer(MessageBox::Ok);
    QVERIFY(DropTunnelFromOutside());

    const QString message = QStringLiteral("중복 로그인되어 접속이 종료되었습니다.");
    QTRY_VERIFY_WITH_TIMEOUT(MessageBox::texts().contains(message), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 5000);
    QCOMPARE(row(Status::StateRow), kIdle);
    QCOMPARE(buttons(), QStringLiteral("logout on, connect on, disconnect off, close on"));
    QCOMPARE(m_status->m_monitorRunning.load(), 0);
    // Nothing after the check but periodic pings before it.
    const QStringList kinds = m_sent.since(before);
    const int check = kinds.indexOf(QStringLiteral("check"));
    QCOMPARE(kinds.mid(check), QStringList{QStringLiteral("check")});
    QCOMPARE(kinds.mid(0, check).count(QStringLiteral("ping")), check);
    QCOMPARE(dials(), dialsBefore);
}

// The account runs out: the next ping answers "0".
void TestSessionEndToEnd::expiryEndsSession()
{
    openWindow();
    connectSession();
    const int dialsBefore = dials();
    MessageBox::setNextAnswer(MessageBox::Ok);
    QVERIFY(m_site->account({QStringLiteral("days"), m_account, QStringLiteral("0")}));

    const QString message = QStringLiteral("기간이 만료되어 접속이 종료되었습니다.");
    QTRY_VERIFY_WITH_TIMEOUT(MessageBox::texts().contains(message), 10000);
    // The tunnel was hung up before the message.
    QVERIFY(TunnelHungUp());
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 5000);
    QCOMPARE(row(Status::RemainingRow), QStringLiteral("-"));
    QCOMPARE(row(Status::StateRow), kIdle);
    QCOMPARE(buttons(), QStringLiteral("logout on, connect off, disconnect off, close on"));
    QCOMPARE(dials(), dialsBefore);
    QCOMPARE(m_sent.kinds().constLast(), QStringLiteral("ping"));
}

void TestSessionEndToEnd::dialFailures_data()
{
    QTest::addColumn<QByteArray>("outcomes");
    QTest::addColumn<bool>("serviceRunning");
    QTest::addColumn<int>("code");
    QTest::newRow("authentication refused") << QByteArray("default auth-fail\n") << true << 691;
    QTest::newRow("server unreachable") << QByteArray("default unreachable\n") << true << 800;
    QTest::newRow("dial service not running") << QByteArray("default success\n") << false << 711;
}

// A failed dial shows its code in row 1013, leaves nothing up and nothing
// running, and lets the user connect again.
void TestSessionEndToEnd::dialFailures()
{
    QFETCH(QByteArray, outcomes);
    QFETCH(bool, serviceRunning);
    QFETCH(int, code);
    openWindow();
    writeOutcomes(outcomes);
    ProgramConstants constants = Constants();
    if (!serviceRunning)
        constants.DialerSocketPath = m_dir.path() + QStringLiteral("/nobody-listens.sock");
    ScopedConstants dialler(constants);
    const int dialsBefore = dials();

    click(Status::ConnectButton);
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), QStringLiteral("%1 오류").arg(code), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 5000);
    QCOMPARE(buttons(), QStringLiteral("logout on, connect on, disconnect off, close on"));
    QCOMPARE(m_status->m_monitorRunning.load(), 0);
    QVERIFY(TunnelHungUp());
    QCOMPARE(dials(), dialsBefore + (serviceRunning ? 1 : 0));
    QCOMPARE(row(Status::IpRow), kFixedIp);
}

// Disconnect while the monitor waits before its check: the wait is cut short
// and no check request and no re-dial follow.
void TestSessionEndToEnd::disconnectDuringWaitSendsNoCheck()
{
    Timings().beforeCheck = 3000ms;
    openWindow();
    connectSession();
    const int dialsBefore = dials();
    QVERIFY(DropTunnelFromOutside());
    QTRY_VERIFY_WITH_TIMEOUT(!TunnelAdapterUp(), 5000);
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QTest::qWait(200);  // the monitor has seen the tunnel gone and waits
    const int before = m_sent.size();

    click(Status::DisconnectButton);
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kIdle, 5000);
    // Ended within a tick or so, not after the rest of the 3-second wait.
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 1500);
    QVERIFY(sinceDrop.elapsed() < 2500);
    QTest::qWait(static_cast<int>(3500 - sinceDrop.elapsed()));
    QCOMPARE(m_sent.since(before), QStringList{});
    QCOMPARE(dials(), dialsBefore);
    QCOMPARE(buttons(), QStringLiteral("logout on, connect on, disconnect off, close on"));
}

// Log out while connected: the tunnel is hung up, the site hears nothing,
// the status window hides and a login window shows.
void TestSessionEndToEnd::logOutWhileConnected()
{
    openWindow();
    connectSession();
    click(Status::LogOutButton);
    const int before = m_sent.size();
    QVERIFY(TunnelHungUp());
    QVERIFY(!m_status->isVisible());
    CtulgoDlg* login = VisibleWindow<CtulgoDlg>();
    QVERIFY(login);
    QCOMPARE(login->parentWidget(), m_status.get());
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 5000);
    QTest::qWait(300);
    QCOMPARE(m_sent.since(before), QStringList{});
}

// Close answered Yes while connected: the tunnel is hung up before the
// program ends, and every worker ends without the GUI thread.
void TestSessionEndToEnd::closeWhileConnected()
{
    openWindow();
    connectSession();
    MessageBox::setNextAnswer(MessageBox::Yes);
    click(Status::CloseButton);
    QVERIFY(QuitRequested());
    QVERIFY(TunnelHungUp());
    QVERIFY(WaitForWorkers(2000ms));  // what the program does on its way out
}

// The site cannot be reached while the tunnel is gone: "접속대기중" and a
// ping every retry period until one is answered, then the kill, and the next
// check on the restarted site lets the monitor dial again.
void TestSessionEndToEnd::siteUnreachableWhileTunnelGone()
{
    openWindow();
    connectSession();
    const quint16 port = m_site->port();
    m_site->stop();
    const int before = m_sent.size();
    QVERIFY(DropTunnelFromOutside());

    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kIdle, 5000);
    // Periodic pings may come before the drop is seen; the pass starts with
    // the check.
    const auto pingsAfterCheck = [&] {
        const QStringList kinds = m_sent.since(before);
        const int check = kinds.indexOf(QStringLiteral("check"));
        return check < 0 ? 0 : static_cast<int>(kinds.mid(check).count(QStringLiteral("ping")));
    };
    QTRY_VERIFY_WITH_TIMEOUT(pingsAfterCheck() >= 6, 5000);
    const int check = before + static_cast<int>(m_sent.since(before).indexOf(QStringLiteral("check")));
    const QList<qint64> pings = m_sent.times(QStringLiteral("ping"), check);
    for (int i = 1; i < pings.size(); ++i)  // one retry period between two pings at least
        QVERIFY2(pings[i] - pings[i - 1] >= 45, qPrintable(QStringLiteral("%1 ms").arg(pings[i] - pings[i - 1])));
    QCOMPARE(m_sent.since(before).count(QStringLiteral("kill")), 0);
    QCOMPARE(row(Status::StateRow), kIdle);
    QVERIFY(on(Status::DisconnectButton));

    QVERIFY(m_site->start({QStringLiteral("--vpn-server"), kServer, QStringLiteral("--port"), QString::number(port)}));
    QTRY_VERIFY_WITH_TIMEOUT(m_sent.since(before).contains(QStringLiteral("kill")), 5000);
    // The pass ends after the kill; the next one checks and dials again.
    QTRY_COMPARE_WITH_TIMEOUT(row(Status::StateRow), kConnected, 15000);
    QVERIFY(TunnelAdapterUp());
    const QStringList after = m_sent.since(before);
    const int kill = after.indexOf(QStringLiteral("kill"));
    QCOMPARE(after.at(kill - 1), QStringLiteral("ping"));
    QCOMPARE(after.indexOf(QStringLiteral("check"), kill), kill + 1);
}

// A check answered "error1": a ping, then a kill whose answer is ignored, and
// the watch goes on (no re-dial, the next pass checks again).
void TestSessionEndToEnd::checkAnswerError1()
{
    TinySite site;
    QVERIFY(site.listening());
    site.setAnswer(QStringLiteral("command"), QStringLiteral("Y,864000,203.0.113.5,0,") + kServer);
    site.setAnswer(QStringLiteral("ping"), QStringLiteral("864000"));
    site.setAnswer(QStringLiteral("check"), QStringLiteral("error1"));
    ProgramConstants constants = Constants();
    constants.ServiceBaseUrl = site.baseUrl();
    ScopedConstants tinySite(constants);

    m_sent.setAccount(QStringLiteral("tiny"), kPassword);
    m_status = std::make_unique<Status>();
    m_status->m_userId = QStringLiteral("tiny");
    m_status->m_password = kPassword;
    m_status->Create();
    QVERIFY(QTest::qWaitForWindowExposed(m_status.get()));
    connectSession();
    const int dialsBefore = dials();
    site.clear();
    QVERIFY(DropTunnelFromOutside());

    QTRY_VERIFY_WITH_TIMEOUT(site.kinds().count(QStringLiteral("check")) >= 2, 10000);
    QStringList seen = site.kinds();
    seen.removeAll(QStringLiteral("ping"));  // the periodic pings may fall anywhere
    QCOMPARE(seen.mid(0, 3), (QStringList{QStringLiteral("check"), QStringLiteral("command"),
                                         QStringLiteral("check")}));
    const QStringList all = site.kinds();
    QCOMPARE(all.at(all.indexOf(QStringLiteral("command")) - 1), QStringLiteral("ping"));
    QCOMPARE(dials(), dialsBefore);
    QCOMPARE(row(Status::StateRow), kConnected);
    QCOMPARE(m_status->m_monitorRunning.load(), 1);
    StopMonitor(*m_status->link());
    QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 5000);
}

int main(int argc, char** argv)
{
    EnterPrivateNamespaces();  // before any thread exists
    // The tunnel lookup writes a line per adapter to standard output on every
    // tick; the report keeps the original output, those lines go nowhere.
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (report >= 0 && devNull >= 0)
        dup2(devNull, STDOUT_FILENO);
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (report >= 0 && !args.contains(QStringLiteral("-o")))
        args << QStringLiteral("-o") << QStringLiteral("/proc/self/fd/%1,txt").arg(report);
    TestSessionEndToEnd test;
    return QTest::qExec(&test, args);
}

#include "test_session_e2e.moc"
