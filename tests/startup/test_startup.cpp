/*
 * Drives program start-up through CtulgoApp::InitInstance with every outside effect replaced.
 * MakeApp hands the app an Environment whose callbacks only record stale-tunnel drops, internet
 * checks, waits and update runs. An AnswerServer plays the web service, and MessageBox answers are
 * queued before each run. An application-wide ShowCounter tallies which windows appeared, and When
 * actions act on windows once they are visible, ending their runs so InitInstance can return. init
 * clears the records, the settings file and the phonebook before each test, and cleanup requires
 * every queued answer to have been used.
 */
#include "account/login_dialog.h"
#include "account/settings_file.h"
#include "app/ctulgo_app.h"
#include "app/phonebook.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "platform/single_instance.h"
#include "session/status_window.h"
#include "tests/frame/answer_server.h"
#include "tests/frame/window_test_support.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

using namespace tulgo;
using namespace tulgo::testing;
using namespace std::chrono_literals;
using Status = tulgo::main;

namespace {

// Counts the windows of each kind that were ever shown.
class ShowCounter final : public QObject {
public:
    int logins = 0;
    int statuses = 0;

protected:
    // Sees Show events of every object because it is installed on qApp. Login and status windows
    // are told apart by qobject_cast, and a window shown twice is counted twice.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (qobject_cast<CtulgoDlg*>(watched))
                ++logins;
            else if (qobject_cast<Status*>(watched))
                ++statuses;
        }
        // Returning false lets every event go on to its target, so the filter only observes.
        return false;
    }
};

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> m_home;
    std::unique_ptr<AnswerServer> m_site;
    std::unique_ptr<ScopedConstants> m_constants;
    QTemporaryDir m_programFolder;
    ShowCounter m_shown;

    // What start-up did with the world.
    int m_internetChecks = 0;
    int m_connectedFromCheck = 1;  // the check (1-based) that finds a connection; 0: never
    std::vector<std::chrono::milliseconds> m_waits;
    QStringList m_drops;
    QStringList m_updates;

    CtulgoApp MakeApp()
    {
        CtulgoApp::Environment env;
        env.dropStaleTunnel = [this](const QString& entry) { m_drops << entry; };
        // Counts every call and reports a connection from the m_connectedFromCheck-th call on.
        // With 11, calls one to ten report none and the eleventh reports one; with 0, every call
        // reports none.
        env.internetConnected = [this] {
            ++m_internetChecks;
            return m_connectedFromCheck > 0 && m_internetChecks >= m_connectedFromCheck;
        };
        // Records the requested delay and returns at once, so tests can assert on delays without
        // sleeping.
        env.wait = [this](std::chrono::milliseconds d) { m_waits.push_back(d); };
        env.runUpdate = [this](const QString& path) { m_updates << path; };
        // The phonebook path is derived from this folder, which is how versionDecision checks
        // whether the phonebook was written.
        env.programFolder = [this] { return m_programFolder.path(); };
        return CtulgoApp(env);
    }

private slots:
    void initTestCase()
    {
        // Keeps Qt from quitting the application when a tested window closes, so later tests still
        // have a running application.
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
        m_home = std::make_unique<PrivateHome>();
        m_site = std::make_unique<AnswerServer>();
        // Points the service constants at the local AnswerServer for the whole test case;
        // versionDecision stacks its own ScopedConstants on top.
        m_constants = std::make_unique<ScopedConstants>(ConstantsWithService(m_site->baseUrl()));
        // Installed on qApp so it also sees windows that InitInstance creates internally.
        qApp->installEventFilter(&m_shown);
    }
    void init()
    {
        ResetWindowState();
        m_site->reset();
        m_internetChecks = 0;
        m_connectedFromCheck = 1;
        m_waits.clear();
        m_drops.clear();
        m_updates.clear();
        m_shown.logins = m_shown.statuses = 0;
        // Each test starts with no saved account and no phonebook;
        // automaticLoginRunsStatusWindowOnly writes its own settings file.
        QFile::remove(SettingsFilePath());
        QFile::remove(PhonebookPath(m_programFolder.path()));
    }
    // A queued answer left over means an expected message box never appeared.
    void cleanup() { QCOMPARE(MessageBox::pendingAnswers(), 0); }

    void noInternet()
    {
        // With 0 no check ever succeeds. The eleven checks and ten one-second waits asserted below
        // amount to a first check plus ten retries, after which start-up gives up with one message
        // box and never contacts the site.
        m_connectedFromCheck = 0;
        MessageBox::setNextAnswer(MessageBox::Ok);
        QVERIFY(!MakeApp().InitInstance());
        QCOMPARE(m_drops, QStringList{QStringLiteral("tulgo")});
        QCOMPARE(m_internetChecks, 11);
        QCOMPARE(m_waits, std::vector<std::chrono::milliseconds>(10, 1000ms));
        QCOMPARE(MessageBox::texts(), QStringList{QStringLiteral("Can't Connect to the Internet\nExit the program")});
        QCOMPARE(m_site->requests().size(), 0);
        QCOMPARE(m_shown.logins + m_shown.statuses, 0);
    }

    void internetOnLastCheck()
    {
        // The connection appears on the eleventh and last allowed check, so start-up still goes on
        // to ask for the version once. The queued Ok is needed because a message box is shown
        // after the empty version answer.
        m_connectedFromCheck = 11;
        m_site->queue({QStringLiteral("")});
        MessageBox::setNextAnswer(MessageBox::Ok);
        MakeApp().InitInstance();
        QCOMPARE(m_internetChecks, 11);
        QCOMPARE(m_site->count(QStringLiteral("m=version")), 1);
    }

    void versionDecision_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("questionAnswer");  // -1: no question expected
        QTest::addColumn<QString>("message");     // failure message expected
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<bool>("loginWindow");
        // The ServiceDomain set in versionDecision is what appears in this failure text.
        const QString failed = QStringLiteral("tulgo.example에서 버전정보를 가져오지 못했습니다.\n다시 시도하여 주시기 바랍니다.");
        QTest::newRow("same") << "1.4" << -1 << "" << QStringList{} << true;
        QTest::newRow("same with path") << "1.4,/download/setup" << -1 << "" << QStringList{} << true;
        // "1.40" asks even though it equals 1.4 as a number, and "1.4 " with a trailing blank asks
        // too, so these rows expect the version field to be compared as text.
        QTest::newRow("1.40 declined") << "1.40,/download/setup" << int(MessageBox::No) << "" << QStringList{} << false;
        QTest::newRow("older, accepted") << "1.3,/download/old" << int(MessageBox::Yes) << ""
                                         << QStringList{"/download/old"} << false;
        QTest::newRow("trailing blank") << "1.4 " << int(MessageBox::No) << "" << QStringList{} << false;
        // The rows expect "error1" to count as a different version that carries no path, so
        // accepting runs the update with an empty string.
        QTest::newRow("transport error") << "error1" << int(MessageBox::Yes) << "" << QStringList{""} << false;
        // Port 1: nothing listens, so no answer at all arrives.
        QTest::newRow("no answer") << "<unreachable>" << -1 << failed << QStringList{} << false;
        // An empty version field before the comma is handled like no answer at all.
        QTest::newRow("leading comma") << ",1.4" << -1 << failed << QStringList{} << false;
    }
    void versionDecision()
    {
        QFETCH(QString, answer);
        QFETCH(int, questionAnswer);
        QFETCH(QString, message);
        QFETCH(QStringList, updates);
        QFETCH(bool, loginWindow);
        // Marks the row whose service URL points at port 1 instead of the AnswerServer, so nothing
        // is queued for it.
        const bool unreachable = answer == QStringLiteral("<unreachable>");
        ProgramConstants constants =
            ConstantsWithService(unreachable ? QStringLiteral("http://127.0.0.1:1") : m_site->baseUrl());
        // A fixed domain makes the failure text independent of the test server's address.
        constants.ServiceDomain = QStringLiteral("tulgo.example");
        ScopedConstants scoped(constants);
        if (!unreachable)
            m_site->queue({answer});
        // Answers are consumed in the order the boxes appear; no row needs both the update
        // question and the failure message.
        if (questionAnswer >= 0)
            MessageBox::setNextAnswer(MessageBox::Answer(questionAnswer));
        if (!message.isEmpty())
            MessageBox::setNextAnswer(MessageBox::Ok);
        // Only rows that reach the login window register this action. Once the window is visible,
        // RequestQuit ends its run so InitInstance returns instead of waiting for input.
        if (loginWindow)
            When([] { return VisibleWindow<CtulgoDlg>() != nullptr; }, [] { RequestQuit(); });

        // Every row ends with false: the update was declined or accepted, the version could not be
        // read, or a quit was requested from the login window.
        QVERIFY(!MakeApp().InitInstance());

        QCOMPARE(m_updates, updates);
        QCOMPARE(m_shown.logins, loginWindow ? 1 : 0);
        // The phonebook file is expected exactly in the rows that reached the login window.
        QCOMPARE(QFile::exists(PhonebookPath(m_programFolder.path())), loginWindow);
        if (questionAnswer >= 0) {
            const auto asked = MessageBox::history().at(0);
            QCOMPARE(asked.kind, MessageBox::Kind::YesNo);
            QCOMPARE(asked.caption, QStringLiteral("tulgo"));
            QCOMPARE(asked.text, QStringLiteral("tulgo의 새로운 버전이 존재합니다.\n업데이트를 진행하시겠습니까?"));
        }
        if (!message.isEmpty())
            QCOMPARE(MessageBox::texts(), QStringList{message});
        // On the way to the login window, start-up makes a single 100 ms wait.
        if (loginWindow)
            QCOMPARE(m_waits, std::vector<std::chrono::milliseconds>{100ms});
    }

    void automaticLoginRunsStatusWindowOnly()
    {
        // The saved account "auto"/"pw7" lets start-up log in by itself. The second queued answer
        // serves that login.
        QVERIFY(WriteSettingsFile(false, true, QStringLiteral("auto"), QStringLiteral("pw7")));
        m_site->queue({QStringLiteral("1.4"), QStringLiteral("Y,864000,203.0.113.8")});
        QString seenId;
        // Reads the ID row and the stored password to prove the saved account reached the status
        // window, then confirms the close with Yes, which requests the quit.
        When([] { return VisibleWindow<Status>() != nullptr; }, [&] {
            Status* status = VisibleWindow<Status>();
            seenId = status->rowText(Status::IdRow) + QLatin1Char('/') + status->m_password;
            MessageBox::setNextAnswer(MessageBox::Yes);
            QTest::mouseClick(status->Button(Status::CloseButton), Qt::LeftButton);
        });
        QVERIFY(!MakeApp().InitInstance());
        QCOMPARE(seenId, QStringLiteral("auto/pw7"));
        QCOMPARE(m_shown.statuses, 1);
        QCOMPARE(m_shown.logins, 0);  // the pending quit ends the login window's run first
        // Only one login request is made, by the status window itself.
        QCOMPARE(m_site->count(QStringLiteral("m=login")), 1);
        QCOMPARE(m_waits, std::vector<std::chrono::milliseconds>{100ms});
    }

    void loginThenStatusThenQuit()
    {
        // The whole road: login window, login, status window, close with Yes.
        m_site->queue({QStringLiteral("1.4"), QStringLiteral("Y,86400,1.2.3.4"), QStringLiteral("Y,86400,1.2.3.4")});
        When([] { return VisibleWindow<CtulgoDlg>() != nullptr; }, [&] {
            CtulgoDlg* login = VisibleWindow<CtulgoDlg>();
            auto* id = login->Control<QLineEdit>(CtulgoDlg::IdField);
            auto* password = login->Control<QLineEdit>(CtulgoDlg::PasswordField);
            id->setFocus();
            QTest::keyClicks(id, QStringLiteral("road"));
            QTest::mouseClick(password, Qt::LeftButton);
            QTest::keyClicks(password, QStringLiteral("pw"));
            QTest::keyClick(password, Qt::Key_Return);
            // Registered only after the login is submitted, so it waits for the status window that
            // the login opens.
            When([] { return VisibleWindow<Status>() != nullptr; }, [] {
                MessageBox::setNextAnswer(MessageBox::Yes);
                VisibleWindow<Status>()->close();
            });
        });
        QVERIFY(!MakeApp().InitInstance());
        QCOMPARE(m_shown.logins, 1);
        QCOMPARE(m_shown.statuses, 1);
        QCOMPARE(m_site->count(QStringLiteral("m=login")), 2);
        // Answering Yes to the close question leaves a quit request pending.
        QVERIFY(QuitRequested());
    }

    void secondCopyAsksFirstAndEnds()
    {
        // Holding the single-instance slot under the executable name makes the app under test a
        // second copy.
        SingleInstance first(Constants().ExecutableName);
        QVERIFY(first.isFirst());
        QSignalSpy asked(&first, &SingleInstance::showWindowRequested);
        QVERIFY(!MakeApp().InitInstance());
        QCOMPARE(m_drops, QStringList{QStringLiteral("tulgo")});  // dropped before the check
        // The second copy drops the stale entry, stops before any internet check, and asks the
        // holder to show its window.
        QCOMPARE(m_internetChecks, 0);
        QTRY_COMPARE(asked.count(), 1);

        // The real program as a second copy ends at once.
        QProcess program;
        // The built program, started as a further copy, must also exit normally with code 0 and
        // signal the holder a second time. The 20 s timeout leaves room for its start.
        program.setProgram(BuildDir() + QStringLiteral("/app/tulgo-client"));
        program.start();
        QVERIFY(program.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 20000);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QTRY_COMPARE(asked.count(), 2);
    }

    void secondCopyBringsWindowForward()
    {
        CtulgoDlg login;
        login.Create();
        SetMainWindow(&login);
        login.showMinimized();
        QTRY_VERIFY(login.isMinimized());
        // Restores the registered main window from its minimised state.
        BringMainWindowForward();
        QTRY_VERIFY(!login.isMinimized());
        QVERIFY(login.isVisible());
        // Unregisters the stack window before it is destroyed at the end of the test.
        SetMainWindow(nullptr);
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
