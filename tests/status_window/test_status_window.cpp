/*
 * Tests the status window (Status), whose Create sends a login request to the AnswerServer and
 * fills its rows from the answer. An answer of "Y,seconds,IP" is accepted. "D" reports an existing
 * session: the window asks whether to end it, and on Yes a second login request follows whose
 * answer starts with "K". Other answers are failures. Queued MessageBox answers settle each dialog
 * in the order it appears, and cleanup requires all of them to be used. Further tests cover row
 * geometry and colours, the StatusWindowLink used from worker threads while the window lives and
 * after it is gone, key handling, the close question, minimising and the modal options window.
 */
#include "account/login_dialog.h"
#include "account/options_dialog.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "session/status_window.h"
#include "tests/frame/answer_server.h"
#include "tests/frame/window_test_support.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace tulgo;
using namespace tulgo::testing;
using Status = tulgo::main;

namespace {
// The question asked whenever the window is closed; tests look for it among the recorded message
// texts.
const QString kQuitQuestion = QStringLiteral("tulgo를 종료하시겠습니까?");
}

class TestStatusWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> m_home;
    std::unique_ptr<AnswerServer> m_site;
    std::unique_ptr<ScopedConstants> m_constants;

    // Queues one login answer, ten days by default, and sets the account before Create, because
    // Create sends the login request.
    std::unique_ptr<Status> OpenAccepted(const QString& answer = QStringLiteral("Y,864000,203.0.113.5"))
    {
        m_site->queue({answer});
        auto status = std::make_unique<Status>();
        status->m_userId = QStringLiteral("seo");
        status->m_password = QStringLiteral("pw");
        status->Create();
        return status;
    }
    // True when any recorded message box carried exactly this text.
    static bool Asked(const QString& text)
    {
        return MessageBox::texts().contains(text);
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
        m_home = std::make_unique<PrivateHome>();
        m_site = std::make_unique<AnswerServer>();
        m_constants = std::make_unique<ScopedConstants>(ConstantsWithService(m_site->baseUrl()));
    }
    void init()
    {
        ResetWindowState();
        m_site->reset();
    }
    void cleanup() { QCOMPARE(MessageBox::pendingAnswers(), 0); }

    void setUpAccepted_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("question");  // answer to the existing-session question, -1: none
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("connectEnabled");
        QTest::addColumn<int>("kicks");
        // The day count is seconds / 86400 truncated toward zero: 864000 gives 10, 86399 gives 0,
        // 86400 gives 1, and -172799 (-1.99 days) gives -1.
        QTest::newRow("ten days") << QStringList{"Y,864000,203.0.113.5"} << -1 << "10일" << "203.0.113.5" << true << 0;
        QTest::newRow("just under a day") << QStringList{"Y,86399,1.1.1.1"} << -1 << "0일" << "1.1.1.1" << true << 0;
        QTest::newRow("one day") << QStringList{"Y,86400,1.1.1.1"} << -1 << "1일" << "1.1.1.1" << true << 0;
        QTest::newRow("negative") << QStringList{"Y,-172799,1.1.1.1"} << -1 << "-1일" << "1.1.1.1" << true << 0;
        // Unparsable seconds show 0 days and leave Connect enabled. The literal 0 in the next row
        // instead marks expiry, with "-" in the remaining row and a disabled Connect button.
        QTest::newRow("not a number") << QStringList{"Y,abc,1.1.1.1"} << -1 << "0일" << "1.1.1.1" << true << 0;
        QTest::newRow("expired") << QStringList{"Y,0,1.1.1.1"} << -1 << "-" << "1.1.1.1" << false << 0;
        // Yes to the existing-session question sends a second login. Its "K" answer carries 172800
        // seconds (2 days), an empty IP shown as "-", and a last field of 0, which the refused row
        // in setUpFailures contrasts with 1.
        QTest::newRow("kicked, no IP") << QStringList{"D", "K,172800,,0"} << int(MessageBox::Yes) << "2일" << "-"
                                       << true << 1;
    }
    void setUpAccepted()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, question);
        QFETCH(QString, remaining);
        QFETCH(QString, ip);
        QFETCH(bool, connectEnabled);
        QFETCH(int, kicks);
        m_site->queue(answers);
        if (question >= 0)
            MessageBox::setNextAnswer(MessageBox::Answer(question));
        Status status;
        status.m_userId = QStringLiteral("seo");
        status.m_password = QStringLiteral("pw");
        status.Create();
        // Waits until the window is exposed so layout and rows can be read as shown.
        QVERIFY(QTest::qWaitForWindowExposed(&status));

        // Ending the existing session is itself an m=login request, so the count is one plus the
        // kicks.
        QCOMPARE(m_site->count(QStringLiteral("m=login")), 1 + kicks);
        QCOMPARE(status.rowText(Status::KindRow), QStringLiteral("고정IP"));
        QCOMPARE(status.rowText(Status::IdRow), QStringLiteral("seo"));
        QCOMPARE(status.rowText(Status::RemainingRow), remaining);
        QCOMPARE(status.m_remainText, remaining);
        QCOMPARE(status.rowText(Status::StateRow), QStringLiteral("접속대기중"));
        QCOMPARE(status.rowText(Status::IpRow), ip);
        QCOMPARE(status.Button(Status::ConnectButton)->isEnabled(), connectEnabled);
        QVERIFY(!status.Button(Status::DisconnectButton)->isEnabled());
        for (int id : {Status::LogOutButton, Status::OptionsButton, Status::MinimiseButton, Status::CloseButton})
            QVERIFY(status.Button(id)->isEnabled());
        // The window has a fixed 352x514 size whatever the answer.
        QCOMPARE(status.size(), QSize(352, 514));
        QVERIFY(!status.m_programFolder.isEmpty());
        // The existing-session question uses the YesNoQuestion kind, unlike the YesNo kind of the
        // close question.
        if (question >= 0) {
            const auto asked = MessageBox::history().at(0);
            QCOMPARE(asked.kind, MessageBox::Kind::YesNoQuestion);
            QCOMPARE(asked.text, QStringLiteral("기존 접속이 존재합니다.\n접속을 종료하시겠습니까?"));
        }
    }

    void setUpFailures_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("question");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kicks");
        QTest::newRow("no member") << QStringList{"N,1,2"} << -1
                                   << "해당 회원정보가 존재하지 않습니다.\n다시 로그인하여 주시기 바랍니다." << 0;
        QTest::newRow("transport error") << QStringList{"error1"} << -1
                                         << "로그인문제가 발생하였습니다.\n다시 로그인하여 주시기 바랍니다." << 0;
        QTest::newRow("no answer") << QStringList{""} << -1
                                   << "로그인문제가 발생하였습니다.\n다시 로그인하여 주시기 바랍니다." << 0;
        // Declining keeps the old session and cancels this login without a second request.
        QTest::newRow("kept by the user") << QStringList{"D"} << int(MessageBox::No)
                                          << "기존 접속을 종료하지 않아 로그인이 취소되었습니다." << 0;
        // A last field of 1 in the "K" answer means the old session was not ended.
        QTest::newRow("kick refused") << QStringList{"D", "K,1,2,1"} << int(MessageBox::Yes)
                                      << "기존 접속이 종료되지 않았습니다.\n고객센터로 문의해주세요." << 1;
        // A failing answer to the second request gives the same not-ended message.
        QTest::newRow("kick answer without field 3") << QStringList{"D,5,6", "error2"} << int(MessageBox::Yes)
                                                     << "기존 접속이 종료되지 않았습니다.\n고객센터로 문의해주세요." << 1;
    }
    void setUpFailures()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, question);
        QFETCH(QString, message);
        QFETCH(int, kicks);
        m_site->queue(answers);
        if (question >= 0)
            MessageBox::setNextAnswer(MessageBox::Answer(question));
        // Queued in the order the boxes appear: the optional existing-session answer, Ok for the
        // failure message, then No for the close question.
        MessageBox::setNextAnswer(MessageBox::Ok);  // the failure message
        MessageBox::setNextAnswer(MessageBox::No);  // the close operation's question

        bool loginShown = false;
        // Fires only once a new login window is visible and the close question has been asked.
        // RequestQuit then ends the login window's run so that Create can return.
        When([&] { return VisibleWindow<CtulgoDlg>() && Asked(kQuitQuestion); }, [&] {
            loginShown = true;
            RequestQuit();  // ends the new login window's run
        });
        Status status;
        status.m_userId = QStringLiteral("seo");
        status.m_password = QStringLiteral("pw");
        status.Create();

        QVERIFY(loginShown);
        QCOMPARE(m_site->count(QStringLiteral("m=login")), 1 + kicks);
        const QStringList texts = MessageBox::texts();
        // The failure text follows the existing-session question when one was asked.
        QCOMPARE(texts.value(question >= 0 ? 1 : 0), message);
        QCOMPARE(texts.last(), kQuitQuestion);
        // The last box is the close question, of the YesNo kind.
        QCOMPARE(MessageBox::history().back().kind, MessageBox::Kind::YesNo);
    }

    void rowColours_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QRect>("position");
        QTest::newRow("kind") << int(Status::KindRow) << QColor(22, 140, 230) << QColor(255, 255, 255) << QRect(116, 123, 160, 21);
        QTest::newRow("ID") << int(Status::IdRow) << QColor(80, 80, 80) << QColor(255, 255, 255) << QRect(116, 148, 160, 21);
        QTest::newRow("remaining") << int(Status::RemainingRow) << QColor(80, 80, 80) << QColor(255, 255, 255) << QRect(116, 173, 160, 21);
        QTest::newRow("state") << int(Status::StateRow) << QColor(80, 80, 80) << QColor(247, 247, 247) << QRect(123, 352, 160, 21);
        QTest::newRow("IP") << int(Status::IpRow) << QColor(80, 80, 80) << QColor(247, 247, 247) << QRect(123, 402, 160, 21);
    }
    void rowColours()
    {
        QFETCH(int, row);
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        QFETCH(QRect, position);
        auto status = OpenAccepted();
        QLabel* label = status->Control<QLabel>(row);
        QCOMPARE(label->geometry(), position);
        QVERIFY(label->font().bold());
        // What is on screen: the background colour fills the row.
        const QImage shown = label->grab().toImage();
        // The grab renders the label as on screen. A pixel one column inside the right edge on the
        // second pixel row lies beyond the text, so it shows the row's fill.
        QCOMPARE(shown.pixelColor(shown.width() - 2, 1), background);
        QCOMPARE(label->palette().color(QPalette::WindowText), text);
        // Many repaints reuse the row's colours.
        const qint64 key = label->palette().cacheKey();
        for (int i = 0; i < 200; ++i)
            status->setRowText(row, QString::number(i));
        QCOMPARE(label->palette().cacheKey(), key);
    }

    void rowAndButtonOperationsFromWorker()
    {
        auto status = OpenAccepted();
        std::shared_ptr<StatusWindowLink> link = status->link();
        std::atomic<int> step{0};
        // The threads take turns through step. The worker advances it only after its calls return,
        // and the test checks the window before letting the worker go on. QTRY_COMPARE keeps the
        // GUI thread processing events while it waits.
        std::thread worker([&] {
            link->SetRowText(Status::StateRow, QStringLiteral("접속중..."));
            step = 1;
            while (step != 2)
                std::this_thread::yield();
            link->SetButtonEnabled(Status::ConnectButton, false);
            link->SetButtonEnabled(Status::DisconnectButton, true);
            step = 3;
            while (step != 4)
                std::this_thread::yield();
            status->setRowText(Status::IpRow, QStringLiteral("10.8.0.2"));
            link->Redraw();
            step = 5;
        });
        // Each change has taken effect by the time the worker goes on.
        QTRY_COMPARE(step.load(), 1);
        QCOMPARE(status->rowText(Status::StateRow), QStringLiteral("접속중..."));
        step = 2;
        QTRY_COMPARE(step.load(), 3);
        QVERIFY(!status->Button(Status::ConnectButton)->isEnabled());
        QVERIFY(status->Button(Status::DisconnectButton)->isEnabled());
        step = 4;
        QTRY_COMPARE(step.load(), 5);
        QCOMPARE(status->rowText(Status::IpRow), QStringLiteral("10.8.0.2"));
        worker.join();
    }

    void workerOutlivesWindow()
    {
        auto status = OpenAccepted();
        std::shared_ptr<StatusWindowLink> link = status->link();
        // The link is shared and can outlive the window; alive reports whether the window still
        // exists.
        QVERIFY(link->alive());
        status.reset();
        QVERIFY(!link->alive());
        std::atomic<bool> done{false};
        // Every call on a dead link must return without effect: the worker has to finish, and no
        // message box may appear.
        std::thread worker([&] {
            link->SetRowText(Status::StateRow, QStringLiteral("접속완료"));
            link->SetButtonEnabled(Status::ConnectButton, true);
            link->ShowMessage(QStringLiteral("never shown"));
            link->Redraw();
            done = true;
        });
        QTRY_VERIFY(done.load());
        worker.join();
        QVERIFY(MessageBox::history().empty());
    }

    void keysDoNothingAndCloseAsks()
    {
        auto status = OpenAccepted();
        // With focus on the Connect button, none of these keys, Escape and Alt+F4 included, may
        // open a box or hide the window.
        status->Button(Status::ConnectButton)->setFocus();
        for (auto [key, mods] : {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier},
                                 {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_F4, Qt::AltModifier},
                                 {Qt::Key_Pause, Qt::ControlModifier}})
            QTest::keyClick(status.get(), key, mods);
        QVERIFY(MessageBox::history().empty());
        QVERIFY(status->isVisible());

        // Answering No keeps the window, leaves no quit request and leaves the Close button
        // unchecked.
        MessageBox::setNextAnswer(MessageBox::No);
        status->close();  // e.g. the task bar's close command
        QCOMPARE(MessageBox::texts(), QStringList{kQuitQuestion});
        QVERIFY(!QuitRequested());
        QCOMPARE(status->Button(Status::CloseButton)->GetCheck(), 0);

        // Sets the monitor flag so the test can see that confirming the close clears it.
        status->m_monitorRunning = 1;
        MessageBox::setNextAnswer(MessageBox::Yes);
        QTest::mouseClick(status->Button(Status::CloseButton), Qt::LeftButton);
        QVERIFY(QuitRequested());
        QCOMPARE(status->m_monitorRunning.load(), 0);
        const auto asked = MessageBox::history().back();
        QCOMPARE(asked.caption, QStringLiteral("tulgo"));
        QCOMPARE(asked.kind, MessageBox::Kind::YesNo);
    }

    void expiredWindowStillWorks()
    {
        auto status = OpenAccepted(QStringLiteral("Y,0,1.2.3.4"));
        // Minimise still works for an expired account, and the button's check state returns to 0
        // afterwards.
        QTest::mouseClick(status->Button(Status::MinimiseButton), Qt::LeftButton);
        QTRY_VERIFY(status->isMinimized());
        QCOMPARE(status->Button(Status::MinimiseButton)->GetCheck(), 0);
        status->showNormal();

        // The options window runs modally with the account handed over.
        QString seenId;
        // The options window is modal, so the click on Options returns only after this action has
        // read the account handed over and pressed Cancel.
        When([] { return VisibleWindow<config>() != nullptr; }, [&] {
            config* options = VisibleWindow<config>();
            seenId = options->m_userId + QLatin1Char('/') + options->m_password;
            QTest::mouseClick(options->Button(config::CancelButton), Qt::LeftButton);
        });
        QTest::mouseClick(status->Button(Status::OptionsButton), Qt::LeftButton);
        QCOMPARE(seenId, QStringLiteral("seo/pw"));
        QVERIFY(!VisibleWindow<config>());
        // The remaining row still shows expiry after the options window closes.
        QCOMPARE(status->rowText(Status::RemainingRow), QStringLiteral("-"));
    }
};

QTEST_MAIN(TestStatusWindow)
#include "test_status_window.moc"
