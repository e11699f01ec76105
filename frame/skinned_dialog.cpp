/*
 * Implements the frameless skinned dialog base: free helpers decide which key events are swallowed
 * and whether a left press starts a system window move, and the class wires them into its
 * painting, mouse, close and event-filter handlers. The opening (OnInitDialog) runs once, guarded
 * by m_created, from Create or DoModal. After it, this dialog is the event filter of every
 * non-window descendant, so their events pass through PreTranslateMessage in eventFilter. Painting
 * draws the background pixmap or falls back to the palette, and every close path ends in OnCancel.
 */
#include "frame/skinned_dialog.h"

#include "frame/modal_loop.h"
#include "frame/skin_images.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace tulgo {

bool IsInTopStrip(int y)
{
    return y <= kTopStripBottom;
}

bool DragByTopStrip(QWidget* window, QMouseEvent* event)
{
    if (!window || event->button() != Qt::LeftButton)
        return false;
    if (!IsInTopStrip(static_cast<int>(event->position().y())))
        return false;
    if (QWindow* handle = window->windowHandle())
        handle->startSystemMove();
    return true;
}

bool IsCtrlBreak(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Cancel)
        return true;
    return event->key() == Qt::Key_Pause && (event->modifiers() & Qt::ControlModifier);
}

bool FrameKeyFilter(const QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only key presses, key releases and shortcut overrides are examined; every other event
    // passes.
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
        // Presses and releases of these four keys are swallowed. Of their shortcut overrides only
        // Escape's is, so the overrides of Return, Enter and Space still pass.
        return type != QEvent::ShortcutOverride || key->key() == Qt::Key_Escape;
    case Qt::Key_F4:
        // Alt+F4 is swallowed in all three event types; plain F4 passes.
        return (key->modifiers() & Qt::AltModifier) != 0;
    default:
        return IsCtrlBreak(key);
    }
}

SkinnedDialog::SkinnedDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint)
{
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The filter is also on the dialog itself, so its own key events reach PreTranslateMessage
    // through eventFilter, not only those of its controls.
    installEventFilter(this);
}

SkinnedDialog::~SkinnedDialog() = default;

void SkinnedDialog::RunOpening()
{
    if (m_created)
        return;
    // Set before OnInitDialog, so childEvent already filters direct children created during the
    // opening.
    m_created = true;
    OnInitDialog();
    // childEvent only sees direct children of the dialog; this walk also covers controls nested
    // deeper that were built in the opening.
    FilterChildren(this);
}

void SkinnedDialog::Create()
{
    RunOpening();
    // The opening may itself have run a window that ended the program.
    if (!QuitRequested())
        show();
}

int SkinnedDialog::DoModal(bool blockOthers)
{
    // Checked both before and after the opening, because the opening may itself end the program;
    // in either case the window is never run.
    if (QuitRequested())
        return Rejected;
    RunOpening();
    if (QuitRequested())
        return Rejected;
    if (blockOthers)
        setWindowModality(Qt::ApplicationModal);
    return RunUntilFinished(*this);
}

void SkinnedDialog::EndDialog(int result)
{
    done(result);
}

void SkinnedDialog::OnCancel()
{
    EndDialog(Rejected);
}

bool SkinnedDialog::PreTranslateMessage(QObject*, QEvent* event)
{
    return FrameKeyFilter(event);
}

void SkinnedDialog::SetUpBackground(int bitmapId, bool composited)
{
    m_background = LoadSkinPixmap(bitmapId);
    // The device-independent size keeps m_bgWidth and m_bgHeight in layout pixels: an @2x image of
    // 800x600 pixels at ratio 2 gives 400 and 300.
    const QSize size = m_background.deviceIndependentSize().toSize();
    m_bgWidth = size.width();
    m_bgHeight = size.height();
    m_composited = composited;
}

bool SkinnedDialog::OnEraseBkgnd(QPainter& painter)
{
    if (m_background.isNull())
        return false;
    painter.drawPixmap(QPoint(0, 0), m_background);
    return true;
}

CxSkinButton* SkinnedDialog::SkinButton(int id, const QRect& position, int normal, int down,
                                        int over, CxSkinButton::Style style)
{
    // An existing control with this number is reused, so a second call reskins and moves it rather
    // than adding a duplicate.
    CxSkinButton* button = Button(id);
    if (!button)
        button = new CxSkinButton(id, style, this);
    button->setGeometry(position);
    button->SetSkin(normal, down, over, 0, 0, 0, 0, 0, 0);
    return button;
}

void SkinnedDialog::SetUpShadow()
{
    m_shadow.SetSize(1);
    m_shadow.SetSharpness(3);
    m_shadow.SetDarkness(100);
    m_shadow.SetPosition(0, 0);
    m_shadow.SetColor(QColor(0, 0, 0));
    CWndShadow::Initialize();
    // Setters called earlier only store values while no surface exists; Create builds the surface
    // from them.
    m_shadow.Create(this);
}

void SkinnedDialog::PlaceWindow(const QSize& size)
{
    setFixedSize(size);
    move(0, 0);
    SetUpShadow();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect desk = screen->availableGeometry();
        // Centred in the available area: 1920x1040 at (0,0) with a 400x300 window gives (760,
        // 370).
        move(desk.x() + (desk.width() - size.width()) / 2, desk.y() + (desk.height() - size.height()) / 2);
    }
}

void SkinnedDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!OnEraseBkgnd(painter))
        painter.fillRect(rect(), palette().window());
}

void SkinnedDialog::mousePressEvent(QMouseEvent* event)
{
    if (DragByTopStrip(this, event))
        emit topStripDragRequested();
    QDialog::mousePressEvent(event);
}

void SkinnedDialog::closeEvent(QCloseEvent* event)
{
    // A close request from outside (task bar, window manager) is the cancel
    // operation; the window decides itself whether it goes away.
    event->ignore();
    if (isVisible())
        OnCancel();
}

void SkinnedDialog::reject()
{
    OnCancel();
}

void SkinnedDialog::FilterChildren(QObject* root)
{
    for (QObject* child : root->children()) {
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) {
            // Removing first keeps each child with one registration of this filter when childEvent
            // has already installed it.
            child->removeEventFilter(this);
            child->installEventFilter(this);
            FilterChildren(child);
        }
    }
}

void SkinnedDialog::childEvent(QChildEvent* event)
{
    if (event->added() && m_created && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    QDialog::childEvent(event);
}

bool SkinnedDialog::eventFilter(QObject* watched, QEvent* event)
{
    // isAncestorOf does not cross window boundaries, so separate windows parented to this dialog
    // keep their own key handling.
    if (watched == this || (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)))) {
        if (PreTranslateMessage(watched, event))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tulgo
