#pragma once

#include "frame/skinned_dialog.h"

#include <QColor>
#include <QFont>
#include <QLineEdit>

namespace tulgo {

// The login window: ID and password fields with grey hint texts, the login
// button, the save-ID and auto-login boxes, the two links to the web site,
// and minimise and close in the top strip.
class CtulgoDlg final : public SkinnedDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CtulgoDlg)

public:
    enum ControlId {
        IdField = 1000,
        PasswordField = 1001,
        LoginButton = 1002,
        SaveIdBox = 1003,
        AutoLoginBox = 1004,
        SignUpLink = 1005,
        FindPasswordLink = 1006,
        MinimiseButton = 1008,
        CloseButton = 1009,
    };

    static inline const QString IdHint = QStringLiteral("아이디를 입력해주세요.");
    static inline const QString PasswordHint = QStringLiteral("비밀번호를 입력해주세요.");
    static inline const QColor HintColour = QColor(178, 178, 178);

    explicit CtulgoDlg(QWidget* parent = nullptr);
    ~CtulgoDlg() override;

    // The login command: checks the fields, asks the site, and on acceptance
    // saves the settings, hides this window and opens the status window.
    void OnLogin();

    bool idHintRaised() const { return m_idHint != 0; }
    bool passwordHintRaised() const { return m_passwordHint != 0; }

protected:
    bool OnInitDialog() override;
    void OnCancel() override;
    bool PreTranslateMessage(QObject* target, QEvent* event) override;

private:
    void OnSetFocusId();
    void OnKillFocusId();
    void OnSetFocusPassword();
    void OnKillFocusPassword();
    void OnChangeFields();
    void OnCtlColor();
    void OnMinimise();
    bool TakeFocusAndSelectAll(QLineEdit* field);

    QFont m_editFont;
    QLineEdit* m_idEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit::EchoMode m_savedPasswordChar = QLineEdit::Password;
    int m_idHint = 0;
    int m_passwordHint = 0;
};

}  // namespace tulgo
