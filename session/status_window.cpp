/*
 * Builds the status window and the handle its worker threads hold. The window makes its rows as
 * labels, checks the account with the site in OnInitDialog, then fills, places and styles the
 * rows, skins and wires the buttons and hands the program folder to the handle. StatusWindowLink
 * keeps a guarded pointer to the window under a mutex; its calls go through the application object
 * to the GUI thread and look for the window again there, so a call after the window's destruction
 * does nothing. The destructor detaches the handle, after which Closing reports true.
 */
#include "session/status_window.h"

#include "account/login_dialog.h"
#include "account/options_dialog.h"
#include "app/program_constants.h"
#include "frame/gui_call.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "platform/paths.h"
#include "service/service_api.h"
#include "session/remaining_days.h"

#include <QApplication>
#include <QLabel>

namespace tulgo {
namespace {

// A row's control number and its fixed rectangle on the skinned background.
struct RowSpec {
    int id;
    QRect position;
};
constexpr RowSpec kRows[] = {
    {main::KindRow, {116, 123, 160, 21}},   {main::IdRow, {116, 148, 160, 21}},
    {main::RemainingRow, {116, 173, 160, 21}}, {main::StateRow, {123, 352, 160, 21}},
    {main::IpRow, {123, 402, 160, 21}},
};

QPalette RowPalette(const QColor& text, const QColor& background)
{
    // Starts from the application palette so other roles keep their defaults; text and background
    // are set in every colour group, so inactive and disabled rows look the same.
    QPalette palette = QApplication::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Window, background);
    }
    return palette;
}

}  // namespace

// Because m_link is declared first, the reference m_monitorRunning binds to the flag inside the
// handle, which stays alive for workers after the window is destroyed.
main::main(QWidget* parent)
    : SkinnedDialog(parent, Qt::Window),
      m_link(std::make_shared<StatusWindowLink>(this)),
      m_monitorRunning(m_link->m_monitorRunning),
      m_kindRowColours(RowPalette(QColor(22, 140, 230), QColor(255, 255, 255))),
      m_whiteRowColours(RowPalette(QColor(80, 80, 80), QColor(255, 255, 255))),
      m_greyRowColours(RowPalette(QColor(80, 80, 80), QColor(247, 247, 247)))
{
    setWindowTitle(QStringLiteral("tulgo"));
    for (const RowSpec& row : kRows) {
        auto* label = new QLabel(this);
        // Each label is named by its control number, the same number Row is later asked for.
        label->setObjectName(QString::number(row.id));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setAutoFillBackground(true);
        // KindRow gets the blue text, StateRow and IpRow (1013 and up) the grey background, and
        // the ID and remaining rows the white one.
        label->setPalette(row.id == KindRow ? m_kindRowColours
                                            : (row.id >= StateRow ? m_greyRowColours : m_whiteRowColours));
    }
}

main::~main()
{
    // Clears the pointer under the handle's mutex, so from here on workers' calls do nothing and
    // Closing reports true.
    m_link->Detach();
}

QLabel* main::Row(int id) const
{
    return Control<QLabel>(id);
}

// ---- opening -------------------------------------------------------------------

bool main::CheckAccount(QString& answer)
{
    // The status field picks the case: "N" no such member, "D" an existing connection, and
    // otherwise success only when status, remaining seconds and IP are all present.
    SendCommandRequest(ServiceCommand::Login, m_userId, m_password, answer);
    const QString status = AnswerField(answer, AnswerStatus);
    if (status == QStringLiteral("N")) {
        FailSetUp(QStringLiteral("해당 회원정보가 존재하지 않습니다.\n다시 로그인하여 주시기 바랍니다."));
        return false;
    }
    if (status == QStringLiteral("D")) {
        if (MessageBox::YesNoQuestion(this, QStringLiteral("기존 접속이 존재합니다.\n접속을 종료하시겠습니까?")) ==
            MessageBox::Yes) {
            // The kick answer goes into the same text: with no answer at all
            // the login answer is read again.
            SendCommandRequest(ServiceCommand::Kick, m_userId, m_password, answer);
            // Only a ClearResult of "0" counts as success; the fields read later come from this
            // kick answer.
            if (AnswerField(answer, ClearResult) == QStringLiteral("0"))
                return true;
            FailSetUp(QStringLiteral("기존 접속이 종료되지 않았습니다.\n고객센터로 문의해주세요."));
            return false;
        }
        FailSetUp(QStringLiteral("기존 접속을 종료하지 않아 로그인이 취소되었습니다."));
        return false;
    }
    if (!status.isEmpty() && !AnswerField(answer, RemainingSeconds).isEmpty() &&
        !AnswerField(answer, IpInfo).isEmpty())
        return true;
    FailSetUp(QStringLiteral("로그인문제가 발생하였습니다.\n다시 로그인하여 주시기 바랍니다."));
    return false;
}

void main::FailSetUp(const QString& message)
{
    MessageBox::Message(this, message);
    // The close request reaches the close operation (with its question) once
    // the new login window runs.
    QMetaObject::invokeMethod(this, &main::OnCancel, Qt::QueuedConnection);
    CtulgoDlg login;
    // The new login window runs modally inside this call, so the caller goes on only after it
    // closes.
    login.DoModal(false);
}

bool main::OnInitDialog()
{
    QString answer;
    CheckAccount(answer);

    // Empty fields are handled below: an empty IP shows "-", and an empty remaining text goes
    // through FormatRemainingDays.
    m_remainText = AnswerField(answer, RemainingSeconds);
    m_ipText = AnswerField(answer, IpInfo);
    if (m_ipText.isEmpty())
        m_ipText = QStringLiteral("-");

    SetUpBackground(153, false);

    bool expired = false;
    // Exactly "0" shows "-" and keeps Connect disabled; any other text, such as "86400", goes to
    // FormatRemainingDays.
    if (m_remainText == QStringLiteral("0")) {
        m_remainText = QStringLiteral("-");
        expired = true;
    } else {
        m_remainText = FormatRemainingDays(m_remainText);
    }

    Row(KindRow)->setText(QStringLiteral("고정IP"));
    Row(IdRow)->setText(m_userId);
    Row(RemainingRow)->setText(m_remainText);
    Row(StateRow)->setText(IdleText);
    Row(IpRow)->setText(m_ipText);

    m_rowFont = QFont(QStringLiteral("Dotum"));
    m_rowFont.setPixelSize(12);
    m_rowFont.setWeight(QFont::Bold);
    for (const RowSpec& row : kRows) {
        Row(row.id)->setGeometry(row.position);
        Row(row.id)->setFont(m_rowFont);
    }

    SkinButton(LogOutButton, {99, 213, 76, 28}, 151, 152, 152);
    SkinButton(OptionsButton, {178, 213, 76, 28}, 139, 140, 140);
    SkinButton(ConnectButton, {99, 445, 76, 28}, 142, 143, 143);
    SkinButton(DisconnectButton, {178, 445, 76, 28}, 144, 145, 145);
    SkinButton(MinimiseButton, {300, 12, 17, 17}, 156, 157, 157);
    SkinButton(CloseButton, {319, 12, 17, 17}, 133, 134, 134);
    // Disconnect starts disabled because no monitor runs until a dial succeeds.
    Button(DisconnectButton)->setEnabled(false);
    if (expired)
        Button(ConnectButton)->setEnabled(false);

    connect(Button(LogOutButton), &QAbstractButton::clicked, this, &main::OnLogout);
    connect(Button(OptionsButton), &QAbstractButton::clicked, this, &main::OnOptions);
    connect(Button(ConnectButton), &QAbstractButton::clicked, this, &main::OnConnect);
    connect(Button(DisconnectButton), &QAbstractButton::clicked, this, &main::OnDisconnect);
    connect(Button(MinimiseButton), &QAbstractButton::clicked, this, &main::OnMinimise);
    connect(Button(CloseButton), &QAbstractButton::clicked, this, &main::OnCancel);

    PlaceWindow(QSize(352, 514));
    m_programFolder = ProgramFolder();
    // Copied into the handle under its mutex, so workers read the folder without touching the
    // window; it is set only at the end of setup.
    m_link->SetProgramFolder(m_programFolder);
    return true;
}

// ---- buttons -------------------------------------------------------------------

void main::OnOptions()
{
    config options(this);
    options.m_userId = m_userId;
    options.m_password = m_password;
    options.DoModal();
}

void main::OnMinimise()
{
    Button(MinimiseButton)->SetCheck(0);
    showMinimized();
}

void main::OnCancel()
{
    const QString product = Constants().ProductName;
    if (MessageBox::YesNo(this, product, product + QStringLiteral("를 종료하시겠습니까?")) == MessageBox::Yes) {
        // The session is ended before quitting is requested, while the window still exists.
        StopSessionForQuit();
        RequestQuit();
    }
    // The close button's check state is reset whichever answer was given.
    if (CxSkinButton* close = Button(CloseButton))
        close->SetCheck(0);
}

// ---- row and button operations ---------------------------------------------------

void main::setRowText(int id, const QString& text)
{
    CallOnGuiThread(this, [this, id, text] {
        // A control number with no row is ignored.
        if (QLabel* row = Row(id))
            row->setText(text);
    });
}

void main::setButtonEnabled(int id, bool enabled)
{
    CallOnGuiThread(this, [this, id, enabled] {
        if (CxSkinButton* button = Button(id))
            button->setEnabled(enabled);
    });
}

void main::redraw()
{
    // update() only schedules a repaint; nothing is erased or painted at once.
    CallOnGuiThread(this, [this] { update(); });
}

QString main::rowText(int id) const
{
    const QLabel* row = Row(id);
    // An unknown id gives an empty string.
    return row ? row->text() : QString();
}

// ---- the workers' handle ---------------------------------------------------------

StatusWindowLink::StatusWindowLink(main* window)
    : m_window(window)
{
}

void StatusWindowLink::Detach()
{
    std::lock_guard lock(m_mutex);
    m_window.clear();
}

QPointer<main> StatusWindowLink::Window() const
{
    std::lock_guard lock(m_mutex);
    return m_window;
}

void StatusWindowLink::SetProgramFolder(const QString& folder)
{
    std::lock_guard lock(m_mutex);
    m_programFolder = folder;
}

QString StatusWindowLink::ProgramFolder() const
{
    std::lock_guard lock(m_mutex);
    return m_programFolder;
}

bool StatusWindowLink::alive() const
{
    // Either a destroyed window or a program-wide quit request makes the handle not alive.
    return !Window().isNull() && !QuitRequested();
}

// The calls go through the application object, which outlives every window,
// and look for the window again on the GUI thread.
void StatusWindowLink::SetRowText(int id, const QString& text)
{
    // The guarded pointer is taken under the mutex and checked again on the GUI thread, where the
    // window is destroyed, so a destruction between the two steps is caught.
    QPointer<main> window = Window();
    CallOnGuiThread(QCoreApplication::instance(), [window, id, text] {
        if (window)
            window->setRowText(id, text);
    });
}

void StatusWindowLink::SetButtonEnabled(int id, bool enabled)
{
    QPointer<main> window = Window();
    CallOnGuiThread(QCoreApplication::instance(), [window, id, enabled] {
        if (window)
            window->setButtonEnabled(id, enabled);
    });
}

void StatusWindowLink::Redraw()
{
    QPointer<main> window = Window();
    CallOnGuiThread(QCoreApplication::instance(), [window] {
        if (window)
            window->update();
    });
}

void StatusWindowLink::ShowMessage(const QString& text)
{
    QPointer<main> window = Window();
    CallOnGuiThread(QCoreApplication::instance(), [window, text] {
        // The message box is parented to the window; when the window is already gone no message is
        // shown and the call returns at once.
        if (window)
            MessageBox::Message(window, text);
    });
}

}  // namespace tulgo
