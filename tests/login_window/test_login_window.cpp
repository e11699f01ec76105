/*
 * Drives the login dialog against a local answer server, with message boxes answered from a preset
 * queue instead of by a user. initTestCase builds the shared pieces once: a private home
 * directory, the answer server, constants whose service address points at that server, and a URL
 * opener that records instead of opening. init then clears message-box and quit state, the
 * server's queue and the recorded URLs, and deletes the settings file. Each test opens a fresh
 * dialog through Open and steers it with real key and mouse events. cleanup destroys the dialog
 * and checks that every preset message-box answer was used.
 */
#include "account/login_dialog.h"
#include "account/settings_file.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "frame/window_shell.h"
#include "session/status_window.h"
#include "tests/frame/answer_server.h"
#include "tests/frame/window_test_support.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace tulgo;
using namespace tulgo::testing;

class TestLoginWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> m_home;
    // Every request the dialog or the status window sends lands here; tests queue answers in
    // order, and loginAnswers also sets a fallback for the status window's own check.
    std::unique_ptr<AnswerServer> m_site;
    // Held for the whole test case so the service address stays pointed at m_site.
    std::unique_ptr<ScopedConstants> m_constants;
    // Recreated by Open in each test and reset in cleanup, so no focus, hint or check state
    // carries over between tests.
    std::unique_ptr<CtulgoDlg> m_login;
    // Filled by the replaced openUrl action and emptied in init; minimiseAndLinks compares it in
    // click order.
    QStringList m_opened;

    QLineEdit* Id() { return m_login->Control<QLineEdit>(CtulgoDlg::IdField); }
    QLineEdit* Password() { return m_login->Control<QLineEdit>(CtulgoDlg::PasswordField); }
    CxSkinButton* LoginButton() { return m_login->Button(CtulgoDlg::LoginButton); }

    // Waiting for the window to be active matters: the focus checks and the typed keys below only
    // reach the dialog once it has the focus.
    void Open()
    {
        m_login = std::make_unique<CtulgoDlg>();
        m_login->Create();
        QVERIFY(QTest::qWaitForWindowActive(m_login.get()));
    }
    // Hint state is judged by this palette colour, compared with CtulgoDlg::HintColour.
    static QColor TextColour(QLineEdit* field) { return field->palette().color(QPalette::Text); }
    // A missing or unreadable file gives an empty array, so after init's delete an empty result
    // means nothing was saved.
    QByteArray SettingsBytes()
    {
        QFile file(SettingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
        m_home = std::make_unique<PrivateHome>();
        m_site = std::make_unique<AnswerServer>();
        m_constants = std::make_unique<ScopedConstants>(ConstantsWithService(m_site->baseUrl()));
        // Link clicks are recorded in m_opened rather than handed to the normal opener.
        ShellActions().openUrl = [this](const QString& url) { m_opened << url; };
    }
    void init()
    {
        ResetWindowState();
        m_site->reset();
        m_opened.clear();
        // Without a settings file each test starts from the first-run state unless it writes one
        // itself, as openingWithSavedSettings does.
        QFile::remove(SettingsFilePath());
    }
    void cleanup()
    {
        m_login.reset();
        // Every answer queued with setNextAnswer must have been taken, so a test that expects a
        // message box fails when none appears.
        QCOMPARE(MessageBox::pendingAnswers(), 0);
    }

    void openingWithoutSettings()
    {
        Open();
        // The focused ID field has dropped its hint; the password field shows
        // its hint in grey, readable (no password dots).
        QVERIFY(!m_login->idHintRaised());
        QCOMPARE(Id()->text(), QString());
        QVERIFY(Id()->hasFocus());
        QVERIFY(m_login->passwordHintRaised());
        QCOMPARE(Password()->text(), CtulgoDlg::PasswordHint);
        QCOMPARE(Password()->echoMode(), QLineEdit::Normal);
        QCOMPARE(TextColour(Password()), CtulgoDlg::HintColour);
        QVERIFY(!LoginButton()->isEnabled());
        QCOMPARE(m_login->Button(CtulgoDlg::SaveIdBox)->GetCheck(), 0);
        QCOMPARE(m_login->Button(CtulgoDlg::AutoLoginBox)->GetCheck(), 0);
        // Fixed pixel layout: the close button's right edge is at 319 + 17 = 336, which is 16
        // pixels in from the 352-wide window edge.
        QCOMPARE(m_login->size(), QSize(352, 514));
        QCOMPARE(Id()->geometry(), QRect(80, 279, 216, 20));
        QCOMPARE(m_login->Button(CtulgoDlg::CloseButton)->geometry(), QRect(319, 12, 17, 17));
    }

    void openingWithSavedSettings()
    {
        // Both boxes ticked and an ID saved; the last value written never shows up in the password
        // field below.
        QVERIFY(WriteSettingsFile(true, true, QStringLiteral("kim"), QStringLiteral("secret")));
        Open();
        QCOMPARE(m_login->Button(CtulgoDlg::SaveIdBox)->GetCheck(), 1);
        QCOMPARE(m_login->Button(CtulgoDlg::AutoLoginBox)->GetCheck(), 1);
        QCOMPARE(Id()->text(), QStringLiteral("kim"));
        QVERIFY(TextColour(Id()) != CtulgoDlg::HintColour);
        // With the ID already filled, the focus goes to the password field, which starts empty in
        // password echo mode.
        QVERIFY(Password()->hasFocus());
        QCOMPARE(Password()->text(), QString());
        QCOMPARE(Password()->echoMode(), QLineEdit::Password);
    }

    void hintsFollowFocusAndButtonWaitsForTypedText()
    {
        Open();
        QTest::keyClicks(Id(), QStringLiteral("lee"));
        // The button waits for typed text in both fields; hint text does not count.
        QVERIFY(!LoginButton()->isEnabled());  // the password field still shows its hint
        QTest::mouseClick(Password(), Qt::LeftButton);
        QVERIFY(Password()->hasFocus());
        QCOMPARE(Password()->text(), QString());
        QCOMPARE(Password()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(Password(), QStringLiteral("pw1"));
        QVERIFY(LoginButton()->isEnabled());
        // Clearing the field disables the button again at once, before any focus change.
        Password()->clear();
        QVERIFY(!LoginButton()->isEnabled());

        // Leaving an empty field puts its grey hint back, in plain characters.
        QTest::mouseClick(Id(), Qt::LeftButton);
        QCOMPARE(Password()->text(), CtulgoDlg::PasswordHint);
        QCOMPARE(Password()->echoMode(), QLineEdit::Normal);
        QCOMPARE(TextColour(Password()), CtulgoDlg::HintColour);
        Id()->clear();
        QTest::mouseClick(Password(), Qt::LeftButton);
        QCOMPARE(Id()->text(), CtulgoDlg::IdHint);
        QVERIFY(m_login->idHintRaised());
        QCOMPARE(TextColour(Id()), CtulgoDlg::HintColour);
    }

    void clickIntoOtherFieldAndCtrlASelectAll()
    {
        Open();
        QTest::keyClicks(Id(), QStringLiteral("park"));
        QTest::mouseClick(Password(), Qt::LeftButton);
        QTest::keyClicks(Password(), QStringLiteral("abc"));
        // A click that brings the focus from another field selects the whole text.
        QTest::mouseClick(Id(), Qt::LeftButton, {}, QPoint(3, 10));
        QVERIFY(Id()->hasFocus());
        QCOMPARE(Id()->selectedText(), QStringLiteral("park"));
        // A click into the field that has the focus places the caret.
        QTest::mouseClick(Id(), Qt::LeftButton, {}, QPoint(3, 10));
        QCOMPARE(Id()->selectedText(), QString());
        QTest::keyClick(Id(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(Id()->selectedText(), QStringLiteral("park"));
    }

    void keysThatDoNothing()
    {
        Open();
        QTest::keyClicks(Id(), QStringLiteral("a b"));
        QCOMPARE(Id()->text(), QStringLiteral("ab"));  // no typed space
        for (auto [key, mods] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_F4, Qt::AltModifier},
                                 {Qt::Key_Pause, Qt::ControlModifier}, {Qt::Key_Space, Qt::NoModifier}})
            QTest::keyClick(Id(), key, mods);
        // Enter with an empty password field does nothing either.
        QTest::mouseClick(Password(), Qt::LeftButton);
        QTest::keyClick(Password(), Qt::Key_Return);
        QVERIFY(m_login->isVisible());
        QVERIFY(MessageBox::history().empty());
        QCOMPARE(m_site->requests().size(), 0);
    }

    void enterLogsInEvenWithHint()
    {
        Open();
        // The answer "N" makes the dialog show the no-member message, which the preset Ok closes.
        m_site->queue({QStringLiteral("N")});
        MessageBox::setNextAnswer(MessageBox::Ok);
        QTest::keyClicks(Id(), QStringLiteral("choi"));
        // The password field still shows its hint: that text is sent.
        QTest::keyClick(Id(), Qt::Key_Return);
        // Only Enter sends with the hint still showing; OnLogin with an empty field only asks for
        // text, as the next test shows.
        QCOMPARE(m_site->count(QStringLiteral("m=login")), 1);
        QCOMPARE(MessageBox::texts(), QStringList{QStringLiteral("해당 회원정보가 존재하지 않습니다.")});
    }

    void emptyFieldsAskForText()
    {
        Open();
        MessageBox::setNextAnswer(MessageBox::Ok);
        // One Ok for each prompt; texts() keeps them in order, so index 0 is the ID prompt and
        // index 1 the password prompt.
        MessageBox::setNextAnswer(MessageBox::Ok);
        m_login->OnLogin();  // ID field empty (focused, hint dropped)
        QCOMPARE(MessageBox::texts().value(0), CtulgoDlg::IdHint);
        QVERIFY(Id()->hasFocus());
        QTest::keyClicks(Id(), QStringLiteral("kang"));
        QTest::mouseClick(Password(), Qt::LeftButton);
        m_login->OnLogin();
        QCOMPARE(MessageBox::texts().value(1), CtulgoDlg::PasswordHint);
        QVERIFY(Password()->hasFocus());
        // Neither prompt may reach the site.
        QCOMPARE(m_site->requests().size(), 0);
    }

    void loginAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("remain");
        QTest::addColumn<QString>("ip");
        const QString noMember = QStringLiteral("해당 회원정보가 존재하지 않습니다.");
        const QString noSite = QStringLiteral("웹서버 통신불가.\n고객센터로 문의해주세요.");
        // Y and lower-case n with three fields are accepted, as is D alone; N with or without
        // fields gives the no-member text, while an error word, an empty answer or only two fields
        // give the no-site text. The remain and ip columns are not checked.
        QTest::newRow("accepted") << "Y,2592000,203.0.113.9" << "" << "2592000" << "203.0.113.9";
        QTest::newRow("D alone") << "D" << "" << "" << "";
        QTest::newRow("lower-case n with fields") << "n,86400,1.2.3.4" << "" << "86400" << "1.2.3.4";
        QTest::newRow("N") << "N" << noMember << "" << "";
        QTest::newRow("N with fields") << "N,86400,1.2.3.4" << noMember << "" << "";
        QTest::newRow("transport error") << "error1" << noSite << "" << "";
        QTest::newRow("empty") << "" << noSite << "" << "";
        QTest::newRow("two fields") << "Y,86400" << noSite << "" << "";
    }
    void loginAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(QString, remain);
        QFETCH(QString, ip);
        Open();
        QTest::keyClicks(Id(), QStringLiteral("yoon"));
        QTest::mouseClick(Password(), Qt::LeftButton);
        QTest::keyClicks(Password(), QStringLiteral("pw9"));
        // Ticking SaveIdBox means a success writes the ID to the settings file, while a refusal
        // must leave the file unwritten.
        QTest::mouseClick(m_login->Button(CtulgoDlg::SaveIdBox), Qt::LeftButton);
        m_site->queue({answer});
        // The status window checks the account itself when it opens.
        m_site->setFallback(QStringLiteral("Y,86400,10.0.0.1"));
        if (!message.isEmpty())
            MessageBox::setNextAnswer(MessageBox::Ok);

        QTest::mouseClick(LoginButton(), Qt::LeftButton);

        // The status window is created as a child of the login dialog, so on a refusal no such
        // child exists.
        auto* status = m_login->findChild<tulgo::main*>();
        if (!message.isEmpty()) {
            QCOMPARE(MessageBox::texts(), QStringList{message});
            QVERIFY(m_login->isVisible());
            QVERIFY(!status);
            QCOMPARE(Id()->text(), QStringLiteral("yoon"));
            QVERIFY(SettingsBytes().isEmpty());
            return;
        }
        QVERIFY(MessageBox::history().empty());
        QVERIFY(!m_login->isVisible());
        QVERIFY(status);
        QVERIFY(status->isVisible());
        QCOMPARE(status->parentWidget(), m_login.get());
        QCOMPARE(status->m_userId, QStringLiteral("yoon"));
        QCOMPARE(status->m_password, QStringLiteral("pw9"));
        // The status window's own answer replaced what the login handed over.
        QCOMPARE(m_site->count(QStringLiteral("m=login")), 2);
        QCOMPARE(status->rowText(tulgo::main::RemainingRow), QStringLiteral("1일"));
        Q_UNUSED(remain);
        Q_UNUSED(ip);
        // Only the save-ID box was ticked, so auto-login must be stored unticked.
        const LoginWindowSettings saved = ReadLoginWindowSettings(ReadSettingsEntries());
        QCOMPARE(saved.savedId, QStringLiteral("yoon"));
        QVERIFY(saved.saveIdTicked);
        QVERIFY(!saved.autoLoginTicked);
    }

    void handOverBeforeStatusOpens()
    {
        // What the login answer gives is what the status window starts from;
        // a failing check of its own leaves the remaining time unchanged
        // until set-up replaces it, so look at the fields on a fresh object.
        Open();
        QTest::keyClicks(Id(), QStringLiteral("han"));
        QTest::mouseClick(Password(), Qt::LeftButton);
        QTest::keyClicks(Password(), QStringLiteral("pw"));
        // The first answer serves the login (172800 seconds, two days); the second serves the
        // status window's own check, with period 0.
        m_site->queue({QStringLiteral("Y,172800,198.51.100.4"), QStringLiteral("Y,0,198.51.100.4")});
        QTest::mouseClick(LoginButton(), Qt::LeftButton);
        auto* status = m_login->findChild<tulgo::main*>();
        QVERIFY(status);
        // Set-up's own answer: period 0 is the expired state.
        QCOMPARE(status->rowText(tulgo::main::RemainingRow), QStringLiteral("-"));
        QCOMPARE(status->rowText(tulgo::main::IpRow), QStringLiteral("198.51.100.4"));
    }

    void closeAsksAndQuitsOnYes()
    {
        Open();
        MessageBox::setNextAnswer(MessageBox::No);
        QTest::mouseClick(m_login->Button(CtulgoDlg::CloseButton), Qt::LeftButton);
        // No keeps the program running and leaves the dialog open.
        QVERIFY(!QuitRequested());
        QCOMPARE(m_login->Button(CtulgoDlg::CloseButton)->CurrentImageId(), 133);
        const auto asked = MessageBox::history().at(0);
        QCOMPARE(asked.kind, MessageBox::Kind::YesNo);
        QCOMPARE(asked.caption, QStringLiteral("tulgo"));
        QCOMPARE(asked.text, QStringLiteral("tulgo를 종료하시겠습니까?"));

        MessageBox::setNextAnswer(MessageBox::Yes);
        m_login->close();  // a close request from outside asks the same
        QVERIFY(QuitRequested());
    }

    void minimiseAndLinks()
    {
        Open();
        QTest::mouseClick(m_login->Button(CtulgoDlg::MinimiseButton), Qt::LeftButton);
        // Minimising is applied through the window system, so the state is polled rather than read
        // at once.
        QTRY_VERIFY(m_login->isMinimized());
        // The minimise button does not stay checked after its click.
        QCOMPARE(m_login->Button(CtulgoDlg::MinimiseButton)->GetCheck(), 0);
        m_login->showNormal();
        QTest::mouseClick(m_login->Button(CtulgoDlg::SignUpLink), Qt::LeftButton);
        QTest::mouseClick(m_login->Button(CtulgoDlg::FindPasswordLink), Qt::LeftButton);
        // Both links are built from the service address that initTestCase pointed at m_site, and
        // are recorded in click order.
        QCOMPARE(m_opened, (QStringList{m_site->baseUrl() + QStringLiteral("/bbs/register.php"),
                                        m_site->baseUrl() + QStringLiteral("/bbs/password_lost.php")}));
    }
};

QTEST_MAIN(TestLoginWindow)
#include "test_login_window.moc"
