// The status window's session operations: connect, disconnect, log out, and
// ending the session before the program quits. The slow parts run on worker
// threads (session_workers.cpp); these handlers run on the window's thread.
#include "account/login_dialog.h"
#include "app/session_state.h"
#include "frame/message_box.h"
#include "service/service_api.h"
#include "session/remaining_days.h"
#include "session/session_services.h"
#include "session/session_timings.h"
#include "session/session_workers.h"
#include "session/status_window.h"

#include <QLabel>

#include <thread>

namespace tulgo {

void main::OnConnect()
{
    setRowText(StateRow, state_text::Connecting);
    // The exchange below holds the window's thread; show the state first.
    if (QLabel* row = Row(StateRow))
        row->repaint();

    QString answer;
    Services().sendRequest(CommandRequestUrl(ServiceCommand::Conn, m_userId, m_password), answer);
    std::this_thread::sleep_for(Timings().afterConnRequest);

    if (AnswerField(answer, AnswerStatus) == QStringLiteral("D")) {
        if (MessageBox::YesNoQuestion(
                this, QStringLiteral("해당 아이디는 현재 접속중에 있습니다.\n해당 아이디의 접속을 종료하시겠습니까?"))
            != MessageBox::Yes) {
            setRowText(StateRow, state_text::Idle);
            MessageBox::Message(this, QStringLiteral("접속이 취소되었습니다."));
            return;
        }
        // The kill answer goes into the same text: with no answer at all the
        // conn answer is judged in its place.
        Services().sendRequest(CommandRequestUrl(ServiceCommand::Kill, m_userId, m_password), answer);
        if (AnswerField(answer, ClearResult) != QStringLiteral("0")) {
            setRowText(StateRow, state_text::Idle);
            MessageBox::Message(this, QStringLiteral("이전 접속을 종료하지 못했습니다.\n관리자에게 문의하여 주시기 바랍니다."));
            return;
        }
    } else if (AnswerField(answer, AnswerStatus).isEmpty() || AnswerField(answer, RemainingSeconds).isEmpty()
               || AnswerField(answer, IpInfo).isEmpty()) {
        setRowText(StateRow, state_text::Idle);
        MessageBox::Message(this, QStringLiteral("서버와의 통신이 원할 하지 않습니다.\n다시 접속해 주시기 바랍니다."));
        return;
    }

    const QString remaining = AnswerField(answer, RemainingSeconds);
    if (remaining == QStringLiteral("0")) {
        m_remainText = QStringLiteral("-");
        setRowText(RemainingRow, m_remainText);
        setButtonEnabled(ConnectButton, false);
        setRowText(StateRow, state_text::Idle);
        MessageBox::Message(this, QStringLiteral("기간이 만료된 아이디 입니다."));
        return;
    }

    m_remainText = FormatRemainingDays(remaining);
    setRowText(RemainingRow, m_remainText);
    setButtonEnabled(ConnectButton, false);
    setButtonEnabled(LogOutButton, false);
    setButtonEnabled(CloseButton, false);

    SessionState& session = Session();
    session.DialAddress = AnswerField(answer, DialAddressField);
    session.SessionUserId = m_userId;
    session.SessionPassword = m_password;
    StartWorker([link = m_link] { DialWorker(link); });
}

void main::OnDisconnect()
{
    setRowText(StateRow, state_text::Disconnecting);
    setButtonEnabled(ConnectButton, false);
    setButtonEnabled(DisconnectButton, false);
    StartWorker([link = m_link] { DisconnectWorker(link); });
}

void main::OnLogout()
{
    StopMonitor(*m_link);
    // The way back in: a new login window owned by this (hidden) window.
    auto* login = new CtulgoDlg(this);
    login->Create();
    hide();
}

void main::StopSessionForQuit()
{
    StopMonitor(*m_link);
}

}  // namespace tulgo
