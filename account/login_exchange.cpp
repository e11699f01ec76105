// The login command of the login window.
#include "account/login_dialog.h"

#include "account/settings_file.h"
#include "frame/message_box.h"
#include "service/service_api.h"
#include "session/status_window.h"

namespace tulgo {

void CtulgoDlg::OnLogin()
{
    // Both texts are read as they stand. The empty checks below reuse the hint texts as their
    // messages and put the focus on the empty field.
    const QString userId = m_idEdit->text();
    const QString password = m_passwordEdit->text();
    if (userId.isEmpty()) {
        MessageBox::Message(this, IdHint);
        m_idEdit->setFocus();
        return;
    }
    if (password.isEmpty()) {
        MessageBox::Message(this, PasswordHint);
        m_passwordEdit->setFocus();
        return;
    }

    QString answer;
    SendCommandRequest(ServiceCommand::Login, userId, password, answer);
    const QString status = AnswerField(answer, AnswerStatus);
    const QString remaining = AnswerField(answer, RemainingSeconds);
    const QString ip = AnswerField(answer, IpInfo);

    // Status N ends with a message, and the window stays open for another try.
    if (status == QStringLiteral("N")) {
        MessageBox::Message(this, QStringLiteral("해당 회원정보가 존재하지 않습니다."));
        return;
    }
    // Login is accepted when status, remaining time and IP all came back, or when the status is D
    // whatever else came. For example, "D" with no remaining time still opens the status window,
    // with an empty m_remainText.
    const bool accepted = (!status.isEmpty() && !remaining.isEmpty() && !ip.isEmpty()) ||
                          status == QStringLiteral("D");
    if (!accepted) {
        MessageBox::Message(this, QStringLiteral("웹서버 통신불가.\n고객센터로 문의해주세요."));
        return;
    }

    // The settings are written only after acceptance, from the check boxes as they stand at that
    // moment.
    WriteSettingsFile(Button(SaveIdBox)->GetCheck() != 0, Button(AutoLoginBox)->GetCheck() != 0, userId,
                      password);
    hide();
    // Owned by this (hidden) window, which lives as long as the program.
    auto* statusWindow = new main(this);
    statusWindow->m_userId = userId;
    statusWindow->m_password = password;
    statusWindow->m_remainText = remaining;
    statusWindow->m_ipText = ip;
    statusWindow->Create();
}

}  // namespace tulgo
