/*
 * Runs the login window: two text fields that show a grey hint while they are empty and unfocused,
 * a row of skinned buttons, and the check boxes and saved ID read from the settings file.
 * OnInitDialog builds the layout, raises both hints, wires the buttons and then applies the stored
 * settings. The flags m_idHint and m_passwordHint are the shared state: OnCtlColor colours the
 * fields from them, and OnChangeFields checks them before it enables login. PreTranslateMessage
 * turns the fields' focus changes into hint clearing and restoring, and handles Enter, Escape,
 * clicks and Ctrl+A.
 */
#include "account/login_dialog.h"

#include "account/settings_file.h"
#include "app/program_constants.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/window_shell.h"
#include "service/service_api.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tulgo {

// Only creates the two fields. Fonts, geometry, hints and buttons wait for OnInitDialog. Each
// field's object name is its numeric control ID, so the password field is named "1001".
CtulgoDlg::CtulgoDlg(QWidget* parent)
    : SkinnedDialog(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("tulgo"));
    m_idEdit = new QLineEdit(this);
    m_idEdit->setObjectName(QString::number(IdField));
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QString::number(PasswordField));
    // Password echo is set here so that OnInitDialog can save it in m_savedPasswordChar before it
    // switches the field to plain text for its hint.
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    for (QLineEdit* field : {m_idEdit, m_passwordEdit}) {
        field->setFrame(false);
        field->setTextMargins(2, 0, 2, 0);
        // A click gives the focus through the window's own filter, which
        // sees the press before the field has the focus.
        field->setFocusPolicy(Qt::TabFocus);
    }
}

CtulgoDlg::~CtulgoDlg() = default;

bool CtulgoDlg::OnInitDialog()
{
    // Background; the window is painted double-buffered as a whole.
    SetUpBackground(150, true);

    m_editFont = QFont(QStringLiteral("Dotum"));
    m_editFont.setPointSize(8);
    m_idEdit->setFont(m_editFont);
    m_passwordEdit->setFont(m_editFont);
    m_idEdit->setGeometry(80, 279, 216, 20);
    m_passwordEdit->setGeometry(80, 312, 216, 20);

    // OnSetFocusPassword restores this mode when the hint goes away, and OnKillFocusPassword drops
    // it again when the hint comes back.
    m_savedPasswordChar = m_passwordEdit->echoMode();
    m_passwordEdit->setEchoMode(QLineEdit::Normal);

    // Hints first, flags raised with them, then the focus: a field that shows
    // its hint always has its flag raised, so focusing a field clears its hint
    // and the login button waits for text the user typed.
    m_idEdit->setText(IdHint);
    m_passwordEdit->setText(PasswordHint);
    m_idHint = 1;
    m_passwordHint = 1;
    OnCtlColor();
    m_idEdit->setFocus();
    m_idEdit->setCursorPosition(0);

    SkinButton(LoginButton, {44, 344, 264, 39}, 148, 149, 149);
    SkinButton(SaveIdBox, {82, 394, 81, 16}, 160, 161, 160, CxSkinButton::Style::AutoCheckBox);
    SkinButton(AutoLoginBox, {185, 394, 79, 16}, 129, 130, 129, CxSkinButton::Style::AutoCheckBox);
    SkinButton(SignUpLink, {91, 471, 43, 15}, 154, 155, 155);
    SkinButton(FindPasswordLink, {154, 471, 108, 15}, 146, 147, 147);
    SkinButton(MinimiseButton, {300, 12, 17, 17}, 156, 157, 157);
    SkinButton(CloseButton, {319, 12, 17, 17}, 133, 134, 134);
    // Sets the login button's first state before the text signals are connected; with both hints
    // raised, the button starts disabled.
    OnChangeFields();

    // From here on, each text change re-evaluates the login button, including the setText call for
    // a saved ID below.
    connect(m_idEdit, &QLineEdit::textChanged, this, &CtulgoDlg::OnChangeFields);
    connect(m_passwordEdit, &QLineEdit::textChanged, this, &CtulgoDlg::OnChangeFields);
    connect(Button(LoginButton), &QAbstractButton::clicked, this, &CtulgoDlg::OnLogin);
    connect(Button(SignUpLink), &QAbstractButton::clicked, this,
            [] { ShellActions().openUrl(RegisterPageUrl()); });
    connect(Button(FindPasswordLink), &QAbstractButton::clicked, this,
            [] { ShellActions().openUrl(PasswordLostPageUrl()); });
    connect(Button(MinimiseButton), &QAbstractButton::clicked, this, &CtulgoDlg::OnMinimise);
    connect(Button(CloseButton), &QAbstractButton::clicked, this, &CtulgoDlg::OnCancel);

    PlaceWindow(QSize(352, 514));

    const LoginWindowSettings saved = ReadLoginWindowSettings(ReadSettingsEntries());
    Button(SaveIdBox)->SetCheck(saved.saveIdTicked);
    Button(AutoLoginBox)->SetCheck(saved.autoLoginTicked);
    // A saved ID replaces the ID hint. The flag is lowered and the colour reset before the text is
    // set, so the ID shows in the normal colour and a later focus-in does not clear it as if it
    // were a hint. The focus then moves on to the password field.
    if (!saved.savedId.isEmpty()) {
        m_idHint = 0;
        OnCtlColor();
        m_idEdit->setText(saved.savedId);
        m_passwordEdit->setFocus();
    }
    return true;
}

// ---- hint texts --------------------------------------------------------------

void CtulgoDlg::OnSetFocusId()
{
    // Only a raised hint is cleared, so text the user typed survives a focus change.
    if (!m_idHint)
        return;
    m_idEdit->clear();
    m_idHint = 0;
    OnCtlColor();
}

void CtulgoDlg::OnKillFocusId()
{
    // The hint comes back only into an empty field; leaving "bob" in the field keeps it in the
    // normal colour.
    if (!m_idEdit->text().isEmpty())
        return;
    m_idEdit->setText(IdHint);
    m_idHint = 1;
    OnCtlColor();
}

void CtulgoDlg::OnSetFocusPassword()
{
    if (!m_passwordHint)
        return;
    m_passwordEdit->clear();
    // Masking comes back on only when the hint leaves, so the hint itself stays readable.
    m_passwordEdit->setEchoMode(m_savedPasswordChar);
    m_passwordHint = 0;
    OnCtlColor();
}

void CtulgoDlg::OnKillFocusPassword()
{
    if (!m_passwordEdit->text().isEmpty())
        return;
    m_passwordEdit->setText(PasswordHint);
    m_passwordEdit->setEchoMode(QLineEdit::Normal);
    m_passwordHint = 1;
    OnCtlColor();
}

void CtulgoDlg::OnCtlColor()
{
    for (QLineEdit* field : {m_idEdit, m_passwordEdit}) {
        // Each field's colour follows its own flag: grey HintColour while its hint shows,
        // otherwise the application's normal text colour.
        const bool hint = field == m_idEdit ? m_idHint != 0 : m_passwordHint != 0;
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, hint ? HintColour : QApplication::palette().color(QPalette::Text));
        field->setPalette(palette);
    }
}

void CtulgoDlg::OnChangeFields()
{
    if (CxSkinButton* login = Button(LoginButton)) {
        // Text alone is not enough. Both fields must hold text and both flags must be down, so
        // "bob" with the password hint still showing leaves login disabled.
        const bool ready = !m_idEdit->text().isEmpty() && !m_passwordEdit->text().isEmpty() && !m_idHint &&
                           !m_passwordHint;
        login->setEnabled(ready);
    }
}

// ---- buttons -----------------------------------------------------------------

void CtulgoDlg::OnMinimise()
{
    Button(MinimiseButton)->SetCheck(0);
    showMinimized();
}

void CtulgoDlg::OnCancel()
{
    const QString product = Constants().ProductName;
    // Quits only on Yes. Either way the close button's check state is reset afterwards, so after a
    // No the window stays open.
    if (MessageBox::YesNo(this, product, product + QStringLiteral("를 종료하시겠습니까?")) == MessageBox::Yes)
        RequestQuit();
    if (CxSkinButton* close = Button(CloseButton))
        close->SetCheck(0);
}

// ---- keyboard and mouse --------------------------------------------------------

bool CtulgoDlg::TakeFocusAndSelectAll(QLineEdit* field)
{
    // Always returns true, so a caller can return its result as "event taken" in one step.
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    return true;
}

// Returns true to take an event and false to let it through. The rules run in their numbered
// order, so an earlier rule wins; for example, an Enter that starts a login never reaches rule 7.
bool CtulgoDlg::PreTranslateMessage(QObject* target, QEvent* event)
{
    // The fields' focus notifications.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        const bool in = event->type() == QEvent::FocusIn;
        if (target == m_idEdit)
            in ? OnSetFocusId() : OnKillFocusId();
        else if (target == m_passwordEdit)
            in ? OnSetFocusPassword() : OnKillFocusPassword();
        // Focus events always pass on after the hint work, so the fields still gain and lose focus
        // normally.
        return false;
    }

    const bool keyDown = event->type() == QEvent::KeyPress;
    // Only key presses and releases are cast. key stays null for every other event, and keyDown
    // implies it is set.
    const auto* key = keyDown || event->type() == QEvent::KeyRelease ? static_cast<QKeyEvent*>(event) : nullptr;

    // 1. Enter with both fields holding text (a hint counts) logs in.
    if (keyDown && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !m_idEdit->text().isEmpty() && !m_passwordEdit->text().isEmpty()) {
        OnLogin();
        return true;
    }
    // 2. Escape in any form.
    if (key && key->key() == Qt::Key_Escape)
        return true;
    // The shortcut-override pass for Escape is taken as well.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    // 3, 4. A click into a field that does not have the focus selects its text.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The focus is compared before the press is handled. A click into the field that already
        // has the focus falls through and places the caret normally.
        QWidget* focus = QApplication::focusWidget();
        if (target == m_idEdit && focus != m_idEdit)
            return TakeFocusAndSelectAll(m_idEdit);
        if (target == m_passwordEdit && focus != m_passwordEdit)
            return TakeFocusAndSelectAll(m_passwordEdit);
    }
    // 5. Ctrl+A selects the whole text.
    if (keyDown && key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
        if (target == m_passwordEdit)
            return TakeFocusAndSelectAll(m_passwordEdit);
        if (target == m_idEdit)
            return TakeFocusAndSelectAll(m_idEdit);
    }
    // 6. Alt+F4; 7. Escape, Enter, Space, Ctrl+Break.
    if (key) {
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier))
            return true;
        // Enter reaches this switch only when a field was empty, and it is taken here. Space key
        // events are taken for every target.
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            return true;
        default:
            if (IsCtrlBreak(key))
                return true;
        }
    }
    // Everything else passes on, including ordinary typing.
    return false;
}

}  // namespace tulgo
