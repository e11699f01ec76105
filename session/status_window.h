#pragma once

#include "frame/skinned_dialog.h"
#include "session/session_window.h"

#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QLabel;

namespace tulgo {

class StatusWindowLink;

// The status window: the account's kind, ID and remaining period, the
// connection state and IP, and the buttons that drive a session. It checks
// the account with the site again when it opens.
class main final : public SkinnedDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(main)

    // Made first: the workers' handle owns the monitor flag.
    std::shared_ptr<StatusWindowLink> m_link;

public:
    enum ControlId {
        LogOutButton = 1002,
        OptionsButton = 1005,
        ConnectButton = 1006,
        DisconnectButton = 1008,
        MinimiseButton = 1009,
        KindRow = 1010,
        IdRow = 1011,
        RemainingRow = 1012,
        StateRow = 1013,
        IpRow = 1014,
        CloseButton = 1015,
    };

    static inline const QString IdleText = QStringLiteral("접속대기중");

    explicit main(QWidget* parent = nullptr);
    ~main() override;

    QString m_userId;
    QString m_password;
    QString m_remainText;
    QString m_ipText;
    QString m_programFolder;
    // 1 while the session monitor runs; clearing it asks the monitor to end.
    // It lives in the workers' handle, so a worker never reads a dead window.
    std::atomic<int>& m_monitorRunning;

    // Row and button operations. From the window's own thread they act at
    // once; from any other thread they are carried out on the window's thread
    // while the caller waits. A redraw only marks the window for repainting.
    void setRowText(int id, const QString& text);
    void setButtonEnabled(int id, bool enabled);
    void redraw();
    QString rowText(int id) const;

    // A handle for worker threads that stays safe to use after the window is
    // gone: its calls then do nothing.
    std::shared_ptr<StatusWindowLink> link() const { return m_link; }

protected:
    bool OnInitDialog() override;
    void OnCancel() override;

private:
    // The session operations.
    void OnConnect();
    void OnDisconnect();
    void OnLogout();
    // Ends the session before the program quits.
    void StopSessionForQuit();

    void OnOptions();
    void OnMinimise();
    bool CheckAccount(QString& answer);
    void FailSetUp(const QString& message);
    QLabel* Row(int id) const;

    QFont m_rowFont;
    // One palette per row look, made once for the window's life.
    QPalette m_kindRowColours;
    QPalette m_whiteRowColours;
    QPalette m_greyRowColours;
};

// What a worker holds of the status window.
class StatusWindowLink final : public SessionWindow {
public:
    explicit StatusWindowLink(main* window);
    void SetRowText(int id, const QString& text) override;
    void SetButtonEnabled(int id, bool enabled) override;
    void Redraw() override;
    // An OK-only message owned by the window; returns when it is dismissed.
    void ShowMessage(const QString& text) override;
    QString ProgramFolder() const override;
    bool Closing() const override { return !alive(); }
    bool alive() const;

private:
    friend class main;
    void Detach();
    void SetProgramFolder(const QString& folder);
    QPointer<main> Window() const;

    mutable std::mutex m_mutex;
    QPointer<main> m_window;
    QString m_programFolder;
};

}  // namespace tulgo
