/*
 * Tests the options dialog (`config`) through Qt Test. Each test calls Run, which fills in the ID
 * and password and runs the dialog modally. The test's clicks run once the window is visible. The
 * checks then cover the boxes, the settings file, the login window and the shell calls that were
 * recorded. initTestCase replaces the shell hooks with recorders once. init clears the window
 * state, the records and the settings file before each test, so no test sees another's file.
 */
#include "account/login_dialog.h"
#include "account/options_dialog.h"
#include "account/settings_file.h"
#include "frame/message_box.h"
#include "frame/skin_images.h"
#include "frame/window_shell.h"
#include "tests/frame/window_test_support.h"
#include "tests/support/test_support.h"

#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QtTest/QTest>

#include <memory>

using namespace tulgo;
using namespace tulgo::testing;

class TestOptionsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> m_home;
    // URLs passed to the openUrl hook, in order. This is cleared only in init, so it gathers the
    // URLs of every Run within one test.
    QStringList m_opened;
    int m_toolStarts = 0;
    // Returned by the gatewayAddress hook. Tests set it before opening the dialog so the router
    // shortcut builds its URL from it.
    QString m_gateway;

    static QByteArray SettingsBytes()
    {
        // A missing or unreadable file yields an empty array, so "no file" and "empty file"
        // compare equal here.
        QFile file(SettingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the options window modally; `act` clicks inside it.
    int Run(const std::function<void(config&)>& act)
    {
        config options;
        options.m_userId = QStringLiteral("jung");
        options.m_password = QStringLiteral("pw5");
        // The act runs inside DoModal's event loop once the window shows, so it must end by
        // closing the dialog, or DoModal never returns.
        When([&] { return options.isVisible(); }, [&] { act(options); });
        return options.DoModal();
    }

private slots:
    void initTestCase()
    {
        // Closing each modal dialog would otherwise leave no visible window and quit the
        // application between tests.
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
        m_home = std::make_unique<PrivateHome>();
        // The hooks are replaced by recorders, so the tests can count the clicks on the shell
        // shortcuts.
        ShellActions().openUrl = [this](const QString& url) { m_opened << url; };
        ShellActions().openNetworkSettingsTool = [this] { ++m_toolStarts; };
        ShellActions().gatewayAddress = [this] { return m_gateway; };
    }
    void init()
    {
        ResetWindowState();
        m_opened.clear();
        m_toolStarts = 0;
        // Each test writes its own settings file or none. Removing the file here keeps one test's
        // boxes out of the next.
        QFile::remove(SettingsFilePath());
    }

    // All four combinations of the two stored flags, each checked to appear as the dialog's
    // initial tick state.
    void opensWithSettingsTicked_data()
    {
        QTest::addColumn<bool>("saveId");
        QTest::addColumn<bool>("autoLogin");
        QTest::newRow("none") << false << false;
        QTest::newRow("save ID") << true << false;
        QTest::newRow("auto login") << false << true;
        QTest::newRow("both") << true << true;
    }
    void opensWithSettingsTicked()
    {
        QFETCH(bool, saveId);
        QFETCH(bool, autoLogin);
        WriteSettingsFile(saveId, autoLogin, QStringLiteral("jung"), QStringLiteral("pw5"));
        // Starts at -1, so an act that never ran fails the comparison instead of matching a false
        // flag.
        int ticks[2] = {-1, -1};
        QSize size;
        Run([&](config& options) {
            ticks[0] = options.Button(config::SaveIdBox)->GetCheck();
            ticks[1] = options.Button(config::AutoLoginBox)->GetCheck();
            size = options.size();
            QTest::mouseClick(options.Button(config::CancelButton), Qt::LeftButton);
        });
        QCOMPARE(ticks[0], int(saveId));
        QCOMPARE(ticks[1], int(autoLogin));
        // The dialog has a fixed size, so the skin layout is checked along with the boxes.
        QCOMPARE(size, QSize(352, 359));
    }

    void saveWritesBoxesAndCancelWritesNothing()
    {
        // Stored state before the clicks: save ID ticked, auto login not, under another user ID.
        WriteSettingsFile(true, false, QStringLiteral("old"), QStringLiteral("x"));
        const QByteArray before = SettingsBytes();
        // Cancel after changing the boxes: file unchanged, result OK all the same.
        int result = Run([](config& options) {
            QTest::mouseClick(options.Button(config::AutoLoginBox), Qt::LeftButton);
            QTest::mouseClick(options.Button(config::CancelButton), Qt::LeftButton);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(SettingsBytes(), before);

        // Only auto login, saved: the next start logs in, and the login window
        // shows the ID with only that box ticked.
        result = Run([](config& options) {
            // The boxes still start from the file (save ID on, auto login off), so these two
            // clicks flip them to save ID off, auto login on.
            QTest::mouseClick(options.Button(config::SaveIdBox), Qt::LeftButton);
            QTest::mouseClick(options.Button(config::AutoLoginBox), Qt::LeftButton);
            QTest::mouseClick(options.Button(config::SaveButton), Qt::LeftButton);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        const StartupSettings startup = ReadStartupSettings(ReadSettingsEntries());
        QVERIFY(startup.autoLogin);
        // The dialog's own user ID and password replace the "old" and "x" that were in the file.
        QCOMPARE(startup.userId, QStringLiteral("jung"));
        QCOMPARE(startup.password, QStringLiteral("pw5"));
        // A fresh login window reads the file just saved, which shows what the next start will
        // see.
        CtulgoDlg login;
        login.Create();
        QCOMPARE(login.Control<QLineEdit>(CtulgoDlg::IdField)->text(), QStringLiteral("jung"));
        QCOMPARE(login.Button(CtulgoDlg::SaveIdBox)->GetCheck(), 0);
        QCOMPARE(login.Button(CtulgoDlg::AutoLoginBox)->GetCheck(), 1);
        login.hide();

        // Both unticked and saved: the file is left empty.
        Run([](config& options) {
            // The file now has only auto login ticked, so one click on that box leaves both boxes
            // off.
            QTest::mouseClick(options.Button(config::AutoLoginBox), Qt::LeftButton);
            QTest::mouseClick(options.Button(config::SaveButton), Qt::LeftButton);
        });
        QCOMPARE(ReadSettingsEntries().count(), 0);
    }

    void networkShortcutsKeepWindowOpen()
    {
        // A normal address and a string that is not one. Both are turned into URLs unchecked, so
        // each still reaches openUrl.
        for (const QString& gateway : {QStringLiteral("192.168.0.1"), QStringLiteral(" - ")}) {
            m_gateway = gateway;
            bool stillOpen = false;
            Run([&](config& options) {
                QTest::mouseClick(options.Button(config::RouterButton), Qt::LeftButton);
                QTest::mouseClick(options.Button(config::NetworkToolButton), Qt::LeftButton);
                stillOpen = options.isVisible();
                QTest::mouseClick(options.Button(config::CancelButton), Qt::LeftButton);
            });
            QVERIFY(stillOpen);
        }
        QCOMPARE(m_opened, (QStringList{QStringLiteral("http://192.168.0.1"), QStringLiteral("http:// - ")}));
        // One tool start per Run, two in all, across both loop passes.
        QCOMPARE(m_toolStarts, 2);
    }

    void keysDoNotCloseAndHoverKeepsBoxImage()
    {
        bool open = false;
        int boxImage = 0;
        int buttonImage = 0;
        Run([&](config& options) {
            // Return, Escape, Space, Alt+F4 and Ctrl+Pause are each sent to the dialog. None of
            // them may close it.
            for (auto [key, mods] : {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Escape, Qt::NoModifier},
                                     {Qt::Key_Space, Qt::NoModifier}, {Qt::Key_F4, Qt::AltModifier},
                                     {Qt::Key_Pause, Qt::ControlModifier}})
                QTest::keyClick(&options, key, mods);
            open = options.isVisible();
            // The same enter event is sent to both controls to see which of them changes its image
            // on hover.
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(options.Button(config::SaveIdBox), &enter);
            QApplication::sendEvent(options.Button(config::SaveButton), &enter);
            boxImage = options.Button(config::SaveIdBox)->CurrentImageId();
            buttonImage = options.Button(config::SaveButton)->CurrentImageId();
            QTest::mouseClick(options.Button(config::CancelButton), Qt::LeftButton);
        });
        QVERIFY(open);
        // The two skin image ids are compared as fixed values: the box keeps its image on hover.
        QCOMPARE(boxImage, 137);
        QCOMPARE(buttonImage, 163);
    }
};

QTEST_MAIN(TestOptionsWindow)
#include "test_options_window.moc"
