// Days of session in seconds: the real status window (offscreen) drives the
// session workers against a scripted site, dialler and adapter list, with
// every wait of the monitor scaled to nothing. The tunnel drops every quarter
// of an hour of ticks and is dialled again (some re-dials fail, some checks
// go unanswered or answer "error1"); threads, memory and the window's objects
// must stay flat, and the program must be able to quit at any moment.
//
// TULGO_SOAK_HOURS sets the hours of ticks of the long run (default 120).

#include "app/session_state.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "session/session_services.h"
#include "session/session_timings.h"
#include "session/session_workers.h"
#include "session/status_window.h"
#include "tests/frame/window_test_support.h"
#include "tests/session_e2e/tiny_site.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QTest>

#include <sys/prctl.h>

#include <condition_variable>
#include <random>
#include <set>

using namespace tulgo;
using namespace tulgo::testing;
using namespace std::chrono_literals;
using Status = tulgo::main;

namespace {

constexpr long kTicksPerHour = 36000;  // 100 ms ticks
constexpr long kDropEvery = kTicksPerHour / 4;
const QString kTunnel = QStringLiteral("10.8.0.2");

int ThreadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The site, the dialler and the adapter list as the session sees them.
class Script final {
public:
    enum class Mode { Normal, CheckNeverAnswered };

    void install()
    {
        SessionServices s;
        s.sendRequest = [this](const QString& url, QString& answer) { request(url, answer); };
        s.dial = [this](const QString&, const QString&, const QString&, const QString&, const QString&,
                        ConnectionHandle& handle) { return dial(handle); };
        s.hangUp = [this](ConnectionHandle handle) {
            std::lock_guard lock(m_mutex);
            trace.append(QStringLiteral("hangup %1").arg(handle));
            m_live.erase(handle);
            if (m_live.empty())
                m_up = false;
        };
        s.tunnelAddress = [this] {
            std::lock_guard lock(m_mutex);
            ++watches;
            if (m_up && watches - m_upSince >= kDropEvery) {
                m_up = false;  // the link went; its handle is gone with it
                m_live.clear();
                ++drops;
                trace.append(QStringLiteral("drop"));
            }
            return m_up ? kTunnel : QStringLiteral("-");
        };
        Services() = s;
    }

    void setMode(Mode mode)
    {
        std::lock_guard lock(m_mutex);
        m_mode = mode;
    }
    // The next dial waits in the dialler until released.
    void holdNextDial()
    {
        std::lock_guard lock(m_mutex);
        m_holdDial = true;
        m_dialHeld = false;
    }
    bool dialHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_dialHeld;
    }
    void releaseDial()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holdDial = false;
        }
        m_wake.notify_all();
    }
    // Drops the link at the next look.
    void dropNow()
    {
        std::lock_guard lock(m_mutex);
        m_upSince = watches - kDropEvery;
    }
    std::size_t liveConnections()
    {
        std::lock_guard lock(m_mutex);
        return m_live.size();
    }

    // Counters (read under the lock by stats()).
    QStringList trace;
    long watches = 0, drops = 0, dials = 0, failedDials = 0, checks = 0, pings = 0, unansweredPings = 0,
         kills = 0;
    QString stats()
    {
        std::lock_guard lock(m_mutex);
        return QStringLiteral("%1 ticks (%2 h), %3 drops, %4 dials (%5 failed), %6 checks, %7 pings (%8 unanswered), "
                              "%9 kills")
            .arg(watches)
            .arg(static_cast<double>(watches) / kTicksPerHour, 0, 'f', 1)
            .arg(drops)
            .arg(dials)
            .arg(failedDials)
            .arg(checks)
            .arg(pings)
            .arg(unansweredPings)
            .arg(kills);
    }
    long count(long Script::*counter)
    {
        std::lock_guard lock(m_mutex);
        return this->*counter;
    }

private:
    void request(const QString& url, QString& answer)
    {
        std::lock_guard lock(m_mutex);
        if (url.contains(QStringLiteral("m=ping&"))) {
            ++pings;
            if (m_mode == Mode::CheckNeverAnswered || m_pingsToMiss > 0) {
                --m_pingsToMiss;
                ++unansweredPings;
                return;  // the site cannot be reached: the answer stays as it was
            }
            answer = QStringLiteral("864000");
        } else if (url.contains(QStringLiteral("m=check&"))) {
            ++checks;
            if (m_mode == Mode::CheckNeverAnswered || checks % 10 == 3) {
                m_pingsToMiss = 3;
                return;
            }
            answer = checks % 7 == 5 ? QStringLiteral("error1") : QStringLiteral("0");
        } else {
            ++kills;  // conn and kill alike
            answer = QStringLiteral("Y,864000,203.0.113.5,0,192.0.2.50");
        }
    }
    int dial(ConnectionHandle& handle)
    {
        std::unique_lock lock(m_mutex);
        if (m_holdDial) {
            m_dialHeld = true;
            m_wake.wait(lock, [this] { return !m_holdDial; });
        }
        handle = m_nextHandle++;
        const bool fails = ++dials % 5 == 4;
        trace.append(QStringLiteral("dial %1 %2").arg(handle).arg(fails ? 800 : 0));
        if (fails) {
            ++failedDials;
            return 800;
        }
        m_live.insert(handle);
        m_up = true;
        m_upSince = watches;
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    Mode m_mode = Mode::Normal;
    bool m_up = false;
    long m_upSince = 0;
    int m_pingsToMiss = 0;
    bool m_holdDial = false;
    bool m_dialHeld = false;
    std::set<ConnectionHandle> m_live;
    ConnectionHandle m_nextHandle = 1;
};

}  // namespace

class TestSessionSoak final : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> m_home;
    std::unique_ptr<TinySite> m_site;
    std::unique_ptr<ScopedConstants> m_constants;
    std::unique_ptr<Script> m_script;
    std::unique_ptr<Status> m_status;

    void openAndConnect()
    {
        m_status = std::make_unique<Status>();
        m_status->m_userId = QStringLiteral("soak");
        m_status->m_password = QStringLiteral("pw");
        m_status->Create();
        QVERIFY(QTest::qWaitForWindowExposed(m_status.get()));
        QTest::mouseClick(m_status->Button(Status::ConnectButton), Qt::LeftButton);
        QTRY_COMPARE(m_status->m_monitorRunning.load(), 1);
    }
    // Runs the GUI thread until the monitor has made `ticks` more looks.
    void runTicks(long ticks)
    {
        const long until = m_script->count(&Script::watches) + ticks;
        // An event loop rather than qWait, which sleeps between its passes
        // and would hold every row change of the monitor that long.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_script->count(&Script::watches) >= until || m_status->m_monitorRunning.load() != 1)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
    }
    // The close request answered Yes, as the program ends: the workers end
    // without the GUI thread, and no connection is left up.
    void quitNow()
    {
        MessageBox::setNextAnswer(MessageBox::Yes);
        m_status->close();
        QVERIFY(QuitRequested());
    }
    void expectCleanEnd()
    {
        QVERIFY(WaitForWorkers(2000ms));
        QVERIFY2(m_script->liveConnections() == 0, qPrintable(m_script->trace.join(QStringLiteral(", "))));
        QCOMPARE(MessageBox::pendingAnswers(), 0);
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
        m_home = std::make_unique<PrivateHome>();
        m_site = std::make_unique<TinySite>();  // the status window's account check at opening
        QVERIFY(m_site->listening());
        m_site->setAnswer(QStringLiteral("command"), QStringLiteral("Y,864000,203.0.113.5"));
        m_constants = std::make_unique<ScopedConstants>(ConstantsWithService(m_site->baseUrl()));
        SessionTimings& t = Timings();
        t.tick = 0ms;
        t.pingTicks = 600;
        t.beforeCheck = 0ms;
        t.afterRedial = 0ms;
        t.pingRetry = 0ms;
        t.tunnelGoneWait = 0ms;
        t.afterConnRequest = 0ms;
    }
    void init()
    {
        ResetWindowState();
        m_script = std::make_unique<Script>();
        m_script->install();
    }
    void cleanup()
    {
        if (m_status)
            StopMonitor(*m_status->link());
        if (m_script)
            m_script->releaseDial();
        QTRY_COMPARE_WITH_TIMEOUT(RunningWorkers(), 0, 10000);
        m_status.reset();
        ResetWindowState();
    }

    void longSessionStaysFlat()
    {
        const long hours = qEnvironmentVariableIsSet("TULGO_SOAK_HOURS")
            ? qEnvironmentVariable("TULGO_SOAK_HOURS").toLong()
            : 120;
        openAndConnect();
        QLabel* stateRow = m_status->Control<QLabel>(Status::StateRow);
        const qint64 paletteKey = stateRow->palette().cacheKey();

        runTicks(3 * kTicksPerHour);  // warm-up: every path taken at least once
        QVERIFY2(m_script->count(&Script::failedDials) > 0 && m_script->count(&Script::unansweredPings) > 0,
                 qPrintable(m_script->stats()));
        const int threads = ThreadCount();
        const long resident = ResidentKiB();
        const int objects = static_cast<int>(m_status->findChildren<QObject*>().size());
        const int windows = static_cast<int>(QApplication::topLevelWidgets().size());

        runTicks(hours * kTicksPerHour);
        qInfo("%s", qPrintable(m_script->stats()));
        qInfo("threads %d -> %d, VmRSS %ld -> %ld KiB", threads, ThreadCount(), resident, ResidentKiB());
        QCOMPARE(m_status->m_monitorRunning.load(), 1);
        QVERIFY(m_script->count(&Script::watches) >= (hours + 3) * kTicksPerHour);
        QVERIFY(m_script->count(&Script::drops) >= hours * 4 - 1);
        QVERIFY(ThreadCount() <= threads);
        QVERIFY2(ResidentKiB() - resident < 4096, qPrintable(QString::number(ResidentKiB() - resident)));
        QCOMPARE(static_cast<int>(m_status->findChildren<QObject*>().size()), objects);
        QCOMPARE(static_cast<int>(QApplication::topLevelWidgets().size()), windows);
        QCOMPARE(stateRow->palette().cacheKey(), paletteKey);  // rows repaint with the colours they had

        quitNow();
        expectCleanEnd();
    }

    // Quit at random moments of many sessions, and at the awkward ones on
    // purpose: while the monitor re-dials, and while it pings a site that
    // does not answer.
    void quitsCleanlyAtAnyMoment()
    {
        std::mt19937 random(20240611);
        int threads = 0;
        long resident = 0;
        const int rounds = 120;
        for (int round = 0; round < rounds; ++round) {
            m_script = std::make_unique<Script>();
            m_script->install();
            openAndConnect();
            switch (round % 3) {
            case 0:
                runTicks(static_cast<long>(random() % (2 * kDropEvery)));
                break;
            case 1:  // during a re-dial
                runTicks(static_cast<long>(random() % 2000));
                m_script->holdNextDial();
                m_script->dropNow();
                QTRY_VERIFY(m_script->dialHeld());
                break;
            case 2: {  // in the ping loop of an unanswered check
                const long pings = static_cast<long>(random() % 50);
                m_script->setMode(Script::Mode::CheckNeverAnswered);
                m_script->dropNow();
                QTRY_VERIFY(m_script->count(&Script::unansweredPings) > pings);
                break;
            }
            }
            quitNow();
            m_script->releaseDial();
            expectCleanEnd();
            if (QTest::currentTestFailed())
                return;
            m_status.reset();
            ResetQuitForTesting();
            if (round == 9) {  // after warm-up
                QTRY_VERIFY(ThreadCount() > 0);
                threads = ThreadCount();
                resident = ResidentKiB();
            }
        }
        // Detached workers leave the task list a moment after they end.
        QTRY_VERIFY(ThreadCount() <= threads);
        qInfo("%d rounds: threads %d -> %d, VmRSS %ld -> %ld KiB", rounds, threads, ThreadCount(), resident,
              ResidentKiB());
        QVERIFY2(ResidentKiB() - resident < 4096, qPrintable(QString::number(ResidentKiB() - resident)));
    }
};

int main(int argc, char** argv)
{
    // A tick of 0 ms is still a timed wait, which the kernel may stretch by
    // the thread's timer slack (50 us by default); at a few million ticks
    // that slack would be most of the run. Threads inherit this setting.
    prctl(PR_SET_TIMERSLACK, 1UL);
    QApplication app(argc, argv);
    TestSessionSoak test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_session_soak.moc"
