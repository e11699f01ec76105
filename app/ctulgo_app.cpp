/*
 * Runs the program's start-up as one long call. InitInstance checks for another running copy,
 * waits for the Internet connection, compares versions and writes the phonebook; it then shows the
 * status window for automatic login and afterwards the login window, each modally. Everything
 * outside the windows goes through the Environment functions, so tests can replace them. The
 * window being shown is recorded through SetMainWindow, and a second copy's request reaches
 * BringMainWindowForward through the single-instance signal.
 */
#include "app/ctulgo_app.h"

#include "account/login_dialog.h"
#include "account/settings_file.h"
#include "app/phonebook.h"
#include "app/program_constants.h"
#include "app/update_window.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "platform/dialer_client.h"
#include "platform/internet.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "service/http_exchange.h"
#include "service/service_api.h"
#include "session/status_window.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <thread>

namespace tulgo {
namespace {

QPointer<QWidget>& CurrentMainWindow()
{
    // QPointer turns null when its window is destroyed, so a destroyed window is never returned.
    static QPointer<QWidget> window;
    return window;
}

constexpr int kInternetChecks = 11;
constexpr std::chrono::milliseconds kInternetRetryWait{1000};
constexpr std::chrono::milliseconds kBeforeLoginWindow{100};

}  // namespace

void SetMainWindow(QWidget* window)
{
    CurrentMainWindow() = window;
}

QWidget* MainWindow()
{
    return CurrentMainWindow();
}

void BringMainWindowForward()
{
    // A modal window such as an open message box comes first, then the recorded main window if it
    // is visible.
    QWidget* window = QApplication::activeModalWidget();
    if (!window) {
        QWidget* main = MainWindow();
        if (main && main->isVisible())
            window = main;
    }
    if (!window) {
        // The main window may be hidden behind the window that replaced it
        // (a login window after log-out, a status window after login).
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // If several qualify, the last visible SkinnedDialog in top-level order wins.
            if (top->isVisible() && qobject_cast<SkinnedDialog*>(top))
                window = top;
        }
    }
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

CtulgoApp::Environment CtulgoApp::RealEnvironment()
{
    Environment env;
    env.dropStaleTunnel = [](const QString& entry) { StartStaleTunnelDrop(entry); };
    env.internetConnected = [] { return IsInternetConnected(); };
    env.wait = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    env.runUpdate = [](const QString& path) { RunUpdateWindow(path); };
    env.programFolder = [] { return ProgramFolder(); };
    return env;
}

CtulgoApp::CtulgoApp()
    : m_env(RealEnvironment())
{
}

CtulgoApp::CtulgoApp(Environment environment)
    : m_env(std::move(environment))
{
}

bool CtulgoApp::InitInstance()
{
    const ProgramConstants& constants = Constants();

    // A tunnel left from an earlier run is dropped by a process nobody waits
    // for; a second copy does this too.
    m_env.dropStaleTunnel(constants.ConnectionName);

    SingleInstance instance(constants.ExecutableName);
    if (!instance.isFirst()) {
        instance.askFirstToShowWindow();
        return false;
    }
    // instance is a local of this function, which runs for the whole program, so the connection
    // lasts until start-up returns.
    QObject::connect(&instance, &SingleInstance::showWindowRequested, &instance, &BringMainWindowForward);

    bool connected = false;
    // Makes up to 11 checks with a 1 s wait after each failure except the last, so about 10 s in
    // all before giving up.
    for (int check = 0; check < kInternetChecks; ++check) {
        if (m_env.internetConnected()) {
            connected = true;
            break;
        }
        if (check + 1 < kInternetChecks)
            m_env.wait(kInternetRetryWait);
    }
    if (!connected) {
        MessageBox::Message(nullptr, QStringLiteral("Can't Connect to the Internet\nExit the program"));
        return false;
    }

    QString answer;
    SendServiceRequest(VersionRequestUrl(), answer);
    const QString version = AnswerField(answer, LatestVersion);
    const QString downloadPath = AnswerField(answer, UpdateDownloadPathField);
    // Any difference counts, not only a newer version. An empty answer means the site gave no
    // version at all.
    if (version != constants.ClientVersion) {
        if (version.isEmpty()) {
            MessageBox::Message(nullptr, constants.ServiceDomain +
                                             QStringLiteral("에서 버전정보를 가져오지 못했습니다.\n다시 시도하여 주시기 바랍니다."));
            return false;
        }
        if (MessageBox::YesNo(nullptr, constants.ProductName,
                              constants.ProductName +
                                  QStringLiteral("의 새로운 버전이 존재합니다.\n업데이트를 진행하시겠습니까?")) ==
            MessageBox::Yes)
            m_env.runUpdate(downloadPath);
        // The program ends after the update offer, whether or not the user accepted it.
        return false;
    }

    WritePhonebookFile(m_env.programFolder());

    const StartupSettings settings = ReadStartupSettings(ReadSettingsEntries());
    if (settings.autoLogin) {
        main status;
        status.m_userId = settings.userId;
        status.m_password = settings.password;
        // The status window is a local object. It is recorded as the main window so that a second
        // copy can bring it forward while it runs.
        SetMainWindow(&status);
        status.DoModal(false);
        // The end of the main window ends the program.
        RequestQuit();
    }

    m_env.wait(kBeforeLoginWindow);

    {
        CtulgoDlg login;
        SetMainWindow(&login);
        login.DoModal(false);
        RequestQuit();
    }
    // Clears the record once the login window has been destroyed.
    SetMainWindow(nullptr);
    return false;
}

}  // namespace tulgo
