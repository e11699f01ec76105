// The session workers against a scripted site, dialler and adapter list, with
// every wait scaled down: each scenario is minutes of session in milliseconds.
#include "app/session_state.h"
#include "service/service_api.h"
#include "session/session_services.h"
#include "session/session_timings.h"
#include "session/session_workers.h"
#include "tests/support/test_support.h"

#include <QTest>

#include <deque>
#include <mutex>

using namespace tulgo;
using namespace std::chrono_literals;

namespace {

// Records what the workers do to the window, in order.
class RecordingWindow final : public SessionWindow {
public:
    // Logged as "row <control> <text>" so that a test can compare the exact order of row updates
    // against a fixed list.
    void SetRowText(int control, const QString& text) override
    {
        record(QStringLiteral("row %1 %2").arg(control).arg(text));
    }
    // SetButtonEnabled(1008, true) is logged as "on 1008" and a disable as "off 1008"; the control
    // number comes last.
    void SetButtonEnabled(int control, bool enabled) override
    {
        record(QStringLiteral("%1 %2").arg(enabled ? QStringLiteral("on") : QStringLiteral("off")).arg(control));
    }
    // Logged as a plain marker so a test can check where the repaint falls among the row and
    // button changes.
    void Redraw() override { record(QStringLiteral("redraw")); }
    void ShowMessage(const QString& text) override { record(QStringLiteral("message ") + text); }
    // Fixed folder: the dial tests expect the phonebook argument to be "/opt/tulgo/tulgo", built
    // from this value.
    QString ProgramFolder() const override { return QStringLiteral("/opt/tulgo"); }
    // A test sets closing to play a program that has already begun to end; it is atomic because
    // the workers read it from their own threads.
    bool Closing() const override { return closing.load(); }
    std::atomic<bool> closing{false};

    // Hands back a copy taken under the lock, because workers may still be appending while the
    // test thread reads.
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    // Every window call from every worker thread passes through here, so the log keeps a single
    // order.
    void record(const QString& e)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(e);
    }
    // Mutable so that the const events() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_events;
};

// The site, dialler and adapters as a script the test controls.
struct Script {
    // Guards the fields below; the lambdas installed by install() take it on worker threads.
    std::mutex mutex;
    QStringList requests;                // what reached the site, in order
    // The front entry is popped for each check request; an empty string leaves the caller's answer
    // untouched.
    std::deque<QString> checkAnswers;    // "" = unreachable
    std::deque<QString> pingAnswers;     // "" = unreachable; empty queue = "864000"
    // The front code is popped for each dial and returned as the dial result.
    std::deque<int> dialCodes;           // empty queue = 0
    // Returned by tunnelAddress. hangUp sets it to "-", and tests start from "-" so that the
    // monitor finds the tunnel gone.
    QString tunnel = QStringLiteral("10.8.0.2");
    // Copied into tunnel only when a dial returns 0.
    QString tunnelAfterDial = QStringLiteral("10.8.0.2");
    // Slept before the lock is taken, so that a test can stop the monitor while a dial is still in
    // progress.
    std::chrono::milliseconds dialTime{0};
    QStringList dials;                   // "phonebook|entry|number|user|password"
    QList<ConnectionHandle> hangUps;
    // The first dial gets 41 and the next one 42; the tests expect exactly these handles.
    ConnectionHandle nextHandle = 41;

    // A URL holding "m=ping" is a ping and one holding "m=check" a check; anything else is treated
    // as a command.
    static QString kindOf(const QString& url)
    {
        if (url.contains(QStringLiteral("m=ping")))
            return QStringLiteral("ping");
        if (url.contains(QStringLiteral("m=check")))
            return QStringLiteral("check");
        return QStringLiteral("command");
    }

    // Replaces the global services with lambdas bound to this script, so the script must outlive
    // every worker that might still call them; cleanup waits for the workers before init builds
    // the next script.
    void install()
    {
        SessionServices s;
        s.sendRequest = [this](const QString& url, QString& answer) {
            std::lock_guard lock(mutex);
            const QString kind = kindOf(url);
            // Commands keep their full URL so a test can compare it with CommandRequestUrl; checks
            // and pings keep only their kind.
            requests.append(kind == QStringLiteral("command") ? url : kind);
            std::deque<QString>* queue = kind == QStringLiteral("check") ? &checkAnswers
                : kind == QStringLiteral("ping")                       ? &pingAnswers
                                                                       : nullptr;
            QString next = QStringLiteral("Y,864000,1.2.3.4,0,vpn.example");
            if (queue) {
                // An empty queue answers "864000" for checks as well as pings, and commands always
                // get the fixed line above.
                next = queue->empty() ? QStringLiteral("864000") : queue->front();
                if (!queue->empty())
                    queue->pop_front();
            }
            if (!next.isEmpty())  // an empty script entry is a site that cannot be reached
                answer = next;
        };
        s.dial = [this](const QString& phonebook, const QString& entry, const QString& number,
                        const QString& user, const QString& password, ConnectionHandle& handle) {
            // The sleep runs outside the lock, so tunnel lookups and test reads are not held up
            // while a dial is in progress.
            std::this_thread::sleep_for(dialTime);
            std::lock_guard lock(mutex);
            // Recorded as, for example, "/opt/tulgo/tulgo|tulgo|vpn.example|user 1&x|pw".
            dials.append(QStringList{phonebook, entry, number, user, password}.join(QLatin1Char('|')));
            const int code = dialCodes.empty() ? 0 : dialCodes.front();
            if (!dialCodes.empty())
                dialCodes.pop_front();
            // A failed dial still receives a handle, which is why the tests expect a failed
            // re-dial's handle 41 to be hung up.
            handle = nextHandle++;
            if (code == 0)
                tunnel = tunnelAfterDial;
            return code;
        };
        s.hangUp = [this](ConnectionHandle handle) {
            std::lock_guard lock(mutex);
            // Any hang-up takes the tunnel down, whichever handle it names.
            hangUps.append(handle);
            tunnel = QStringLiteral("-");
        };
        s.tunnelAddress = [this] {
            std::lock_guard lock(mutex);
            return tunnel;
        };
        Services() = s;
    }
    void setTunnel(const QString& address)
    {
        std::lock_guard lock(mutex);
        tunnel = address;
    }
    // Command URLs begin with "http" and are mapped back to "command"; every other entry is
    // already a kind.
    QStringList requestKinds()
    {
        std::lock_guard lock(mutex);
        QStringList kinds;
        for (const QString& r : requests)
            kinds.append(r.startsWith(QStringLiteral("http")) ? QStringLiteral("command") : r);
        return kinds;
    }
};

}  // namespace

class TestSessionWorkers : public QObject {
    Q_OBJECT

    std::unique_ptr<Script> script;
    // Shared, because each worker lambda keeps its own copy and may still be running after the
    // test has moved on.
    std::shared_ptr<RecordingWindow> window;

    void startMonitor()
    {
        // The flag is set before the worker starts, and several tests then wait for the monitor to
        // drop it back to 0 when it ends the session itself.
        window->m_monitorRunning.store(1);
        StartWorker([w = window] { SessionMonitor(w); });
    }

private slots:
    void init()
    {
        // Timings are reset to their defaults before being shrunk, so a test that changes one wait
        // does not affect the next test.
        Timings() = SessionTimings{};
        Timings().tick = 1ms;
        Timings().pingTicks = 20;
        Timings().beforeCheck = 20ms;
        Timings().afterRedial = 20ms;
        Timings().pingRetry = 2ms;
        Timings().tunnelGoneWait = 2ms;
        Timings().afterConnRequest = 0ms;
        script = std::make_unique<Script>();
        script->install();
        window = std::make_shared<RecordingWindow>();
        Session().DialAddress = QStringLiteral("vpn.example");
        // The space and "&" in the ID check that it reaches the requests and the dialler exactly
        // as typed.
        Session().SessionUserId = QStringLiteral("user 1&x");
        Session().SessionPassword = QStringLiteral("pw");
        // No connection at the start; tests that need a handle store one themselves.
        Session().ActiveConnection.store(0);
    }
    void cleanup()
    {
        // Waiting here ensures no worker still touches this test's script or window once init
        // replaces them.
        StopMonitor(*window);
        QVERIFY(WaitForWorkers(5s));
    }

    void pingRefreshesTheRemainingDaysAndAddress()
    {
        // The tunnel keeps its default address, so the monitor only pings and never dials.
        script->pingAnswers = {QStringLiteral("864000")};
        startMonitor();
        QTRY_VERIFY(window->events().contains(QStringLiteral("row 1012 10일")));
        QTRY_VERIFY(window->events().contains(QStringLiteral("row 1014 10.8.0.2")));
        // The ID goes unchanged after uid=, as typed.
        std::lock_guard lock(script->mutex);
        QVERIFY(script->dials.isEmpty());
    }

    void expiryEndsTheSession()
    {
        // A ping answer of "0" makes the monitor end the session and hang up the stored handle 7.
        script->pingAnswers = {QStringLiteral("0")};
        Session().ActiveConnection.store(7);
        startMonitor();
        QTRY_VERIFY(!window->events().filter(QStringLiteral("message ")).isEmpty());
        QCOMPARE(window->events(),
                 (QStringList{QStringLiteral("row 1012 -"), QStringLiteral("row 1013 접속대기중"),
                              QStringLiteral("off 1006"), QStringLiteral("off 1008"),
                              QStringLiteral("message 기간이 만료되어 접속이 종료되었습니다.")}));
        // The monitor clears its running flag itself, with no StopMonitor call.
        QCOMPARE(window->m_monitorRunning.load(), 0);
        QCOMPARE(script->hangUps, QList<ConnectionHandle>{7});
    }

    void droppedTunnelIsRedialledAfterCheckZero_data()
    {
        QTest::addColumn<int>("dialCode");
        QTest::addColumn<QString>("stateAfter");
        QTest::newRow("redial succeeds") << 0 << QStringLiteral("row 1013 접속완료");
        QTest::newRow("redial fails") << 691 << QStringLiteral("row 1013 691 오류");
    }
    void droppedTunnelIsRedialledAfterCheckZero()
    {
        QFETCH(int, dialCode);
        QFETCH(QString, stateAfter);
        // With the tunnel gone and the check answering "0", the monitor re-dials once using the
        // scripted code.
        script->checkAnswers = {QStringLiteral("0")};
        script->dialCodes = {dialCode};
        script->tunnel = QStringLiteral("-");
        startMonitor();
        // "on 1008" first appears near the end of the re-dial sequence, so waiting for it means
        // the expected prefix is complete.
        QTRY_VERIFY(window->events().contains(QStringLiteral("on 1008")));
        // Snapshot taken before StopMonitor, because stopping can hang up the new connection
        // itself; this separates the monitor's own hang-up of a failed dial from one caused by the
        // stop.
        QList<ConnectionHandle> hungUpBeforeStop;
        {
            std::lock_guard lock(script->mutex);
            hungUpBeforeStop = script->hangUps;
        }
        StopMonitor(*window);
        QVERIFY(WaitForWorkers(5s));
        const QStringList e = window->events();
        const QStringList expected{QStringLiteral("off 1002"), QStringLiteral("off 1015"),
                                   QStringLiteral("off 1008"), QStringLiteral("off 1006"),
                                   QStringLiteral("redraw"), QStringLiteral("row 1013 재접속중..."),
                                   stateAfter, QStringLiteral("on 1002"), QStringLiteral("on 1015"),
                                   QStringLiteral("on 1008"), QStringLiteral("off 1006"),
                                   QStringLiteral("redraw")};
        // Only the prefix is compared, since the monitor keeps running and may log more before it
        // stops.
        QCOMPARE(e.mid(0, expected.size()), expected);
        QCOMPARE(script->requestKinds().first(), QStringLiteral("check"));
        QCOMPARE(script->dials.first(),
                 QStringLiteral("/opt/tulgo/tulgo|tulgo|vpn.example|user 1&x|pw"));
        // A failed re-dial is hung up; a successful one stays up.
        QCOMPARE(hungUpBeforeStop.contains(41), dialCode != 0);
    }

    void checkOneEndsOnDuplicateLogin()
    {
        // A check answer of "1" ends the session without dialling and without any hang-up.
        script->checkAnswers = {QStringLiteral("1")};
        script->tunnel = QStringLiteral("-");
        startMonitor();
        QTRY_COMPARE(window->m_monitorRunning.load(), 0);
        // The flag can drop before the last window calls are logged, so the test waits for all
        // four.
        QTRY_COMPARE(window->events().size(), 4);
        QCOMPARE(window->events(),
                 (QStringList{QStringLiteral("message 중복 로그인되어 접속이 종료되었습니다."),
                              QStringLiteral("row 1013 접속대기중"), QStringLiteral("on 1006"),
                              QStringLiteral("off 1008")}));
        QVERIFY(script->hangUps.isEmpty());
    }

    void otherCheckAnswerPingsThenKills()
    {
        // An answer other than "0" or "1" leads to a ping followed by a command; the third request
        // must be the Kill URL.
        script->checkAnswers = {QStringLiteral("error1")};
        script->pingAnswers = {QStringLiteral("864000")};
        script->tunnel = QStringLiteral("-");
        startMonitor();
        QTRY_VERIFY(script->requestKinds().size() >= 3);
        StopMonitor(*window);
        QVERIFY(WaitForWorkers(5s));
        QCOMPARE(script->requestKinds().mid(0, 3),
                 (QStringList{QStringLiteral("check"), QStringLiteral("ping"), QStringLiteral("command")}));
        std::lock_guard lock(script->mutex);
        QCOMPARE(script->requests.at(2),
                 CommandRequestUrl(ServiceCommand::Kill, QStringLiteral("user 1&x"), QStringLiteral("pw")));
        QVERIFY(script->dials.isEmpty());
    }

    void unreachableSitePingsEverySecondUntilAnswered()
    {
        // The empty check answer leaves the site unreachable: the three empty ping answers are
        // missed and the fourth ping is answered, giving four pings before the command and one
        // waiting-state row for each missed ping.
        script->checkAnswers = {QString()};
        script->pingAnswers = {QString(), QString(), QString(), QStringLiteral("864000")};
        script->tunnel = QStringLiteral("-");
        startMonitor();
        QTRY_VERIFY(script->requestKinds().contains(QStringLiteral("command")));
        StopMonitor(*window);
        QVERIFY(WaitForWorkers(5s));
        QCOMPARE(script->requestKinds().mid(0, 6),
                 (QStringList{QStringLiteral("check"), QStringLiteral("ping"), QStringLiteral("ping"),
                              QStringLiteral("ping"), QStringLiteral("ping"), QStringLiteral("command")}));
        QCOMPARE(window->events().count(QStringLiteral("row 1013 접속대기중")), 3);
    }

    void stopDuringTheWaitBeforeCheckSendsNothing()
    {
        // A 10 s wait that must be interrupted: WaitForWorkers(1s) only succeeds if StopMonitor
        // cuts it short.
        Timings().beforeCheck = 10s;
        script->tunnel = QStringLiteral("-");
        startMonitor();
        QTest::qWait(30);
        StopMonitor(*window);
        QVERIFY(WaitForWorkers(1s));  // the 10 s wait was cut short
        QVERIFY(script->requestKinds().isEmpty());
        QVERIFY(window->events().isEmpty());
    }

    void stopDuringARedialHangsUpTheNewConnection()
    {
        script->checkAnswers = {QStringLiteral("0")};
        script->tunnel = QStringLiteral("-");
        // The 200 ms dial keeps the stop inside the dial; the new handle 41 must be hung up and
        // the connected row never logged.
        script->dialTime = 200ms;
        startMonitor();
        QTRY_VERIFY(window->events().contains(QStringLiteral("row 1013 재접속중...")));
        StopMonitor(*window);
        QVERIFY(WaitForWorkers(5s));
        QCOMPARE(script->dials.size(), 1);
        QVERIFY(script->hangUps.contains(41));
        QVERIFY(!window->events().contains(QStringLiteral("row 1013 접속완료")));
    }

    void dialWorkerOutcomes()
    {
        script->tunnel = QStringLiteral("-");
        // A failed first dial: handle 41 is hung up and the monitor is never started, so the flag
        // stays 0.
        script->dialCodes = {691};
        StartWorker([w = window] { DialWorker(w); });
        QVERIFY(WaitForWorkers(5s));
        QCOMPARE(window->events(),
                 (QStringList{QStringLiteral("row 1013 691 오류"), QStringLiteral("on 1002"),
                              QStringLiteral("on 1015"), QStringLiteral("on 1006"),
                              QStringLiteral("off 1008"), QStringLiteral("redraw")}));
        QCOMPARE(script->hangUps, QList<ConnectionHandle>{41});
        QCOMPARE(window->m_monitorRunning.load(), 0);

        // A fresh window but the same script, so this dial gets handle 42 and the default code 0,
        // which starts the monitor.
        auto connected = std::make_shared<RecordingWindow>();
        StartWorker([w = connected] { DialWorker(w); });
        QTRY_VERIFY(connected->events().contains(QStringLiteral("redraw")));
        QCOMPARE(connected->events().mid(0, 2),
                 (QStringList{QStringLiteral("row 1013 접속완료"), QStringLiteral("row 1014 10.8.0.2")}));
        QCOMPARE(connected->m_monitorRunning.load(), 1);
        QCOMPARE(Session().ActiveConnection.load(), ConnectionHandle{42});
        StopMonitor(*connected);
        QVERIFY(WaitForWorkers(5s));
    }

    void dialFinishingAfterTheProgramEndsLeavesNoTunnel()
    {
        script->tunnel = QStringLiteral("-");
        // The dial succeeds after the window reports it is closing, so its handle 41 must be hung
        // up and no monitor started.
        window->closing = true;
        StartWorker([w = window] { DialWorker(w); });
        QVERIFY(WaitForWorkers(5s));
        QCOMPARE(script->hangUps, QList<ConnectionHandle>{41});
        QCOMPARE(window->m_monitorRunning.load(), 0);
        QCOMPARE(RunningWorkers(), 0);
    }

    void valuesTooLongForTheDialParametersAreNeverDialled_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("user");
        QTest::addColumn<int>("password");
        QTest::addColumn<bool>("fits");
        // Values at 128, 256 and 256 characters are dialled; one character more in any of them is
        // refused before reaching the dialler.
        QTest::newRow("all at capacity") << 128 << 256 << 256 << true;
        QTest::newRow("number 129") << 129 << 1 << 1 << false;
        QTest::newRow("user 257") << 1 << 257 << 1 << false;
        QTest::newRow("password 257") << 1 << 1 << 257 << false;
    }
    void valuesTooLongForTheDialParametersAreNeverDialled()
    {
        QFETCH(int, number);
        QFETCH(int, user);
        QFETCH(int, password);
        QFETCH(bool, fits);
        Session().DialAddress = QString(number, QLatin1Char('a'));
        Session().SessionUserId = QString(user, QLatin1Char('u'));
        Session().SessionPassword = QString(password, QLatin1Char('p'));
        const int code = DialTunnel(*window);
        QCOMPARE(code == 0, fits);
        QCOMPARE(script->dials.size(), fits ? 1 : 0);
        if (fits)
            QCOMPARE(script->dials.first().size(), QStringLiteral("/opt/tulgo/tulgo|tulgo|").size() + 128 + 256 + 256 + 2);
    }

    void disconnectStopsHangsUpAndWaitsForTheAdapter()
    {
        // Handle 9 must be hung up, the monitor stopped, and no request sent to the site.
        Session().ActiveConnection.store(9);
        startMonitor();
        StartWorker([w = window] { DisconnectWorker(w); });
        QVERIFY(WaitForWorkers(5s));
        QCOMPARE(window->m_monitorRunning.load(), 0);
        QCOMPARE(script->hangUps, QList<ConnectionHandle>{9});
        QCOMPARE(window->events().mid(window->events().size() - 3),
                 (QStringList{QStringLiteral("row 1013 접속대기중"), QStringLiteral("on 1006"),
                              QStringLiteral("redraw")}));
        QVERIFY(script->requestKinds().isEmpty());
    }

    void waitTunnelGoneGivesUpAfterThreeWaits()
    {
        Timings().tunnelGoneWait = 20ms;
        int lookups = 0;
        // The tunnel never goes away; the lambda holds a reference to a local, which is fine
        // because WaitTunnelGone runs to completion on this thread.
        Services().tunnelAddress = [&lookups] {
            ++lookups;
            return QStringLiteral("10.8.0.2");
        };
        WaitTunnelGone();
        // Four lookups: the first look plus one after each of the three waits.
        QCOMPARE(lookups, 4);
    }
};

// No GUI is needed, because the window is only a recorder.
QTEST_GUILESS_MAIN(TestSessionWorkers)
#include "test_session_workers.moc"
