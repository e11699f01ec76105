/*
 * Draws a button entirely from skin pixmaps chosen by its state, on top of QAbstractButton's
 * press, check and focus handling. SetSkin keeps both the resource numbers and the loaded pixmaps.
 * CurrentImage picks the state from enabled, pressed or ticked, and hover, judging by the numbers,
 * and paintEvent draws the matching pixmap through PixmapFor. Enter, leave and enable-change
 * events call update so that the picture follows the state.
 */
#include "frame/skin_button.h"

#include "frame/skin_images.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QPainter>

namespace tulgo {

CxSkinButton::CxSkinButton(int controlId, Style style, QWidget* parent)
    : QAbstractButton(parent), m_controlId(controlId), m_style(style)
{
    setObjectName(QString::number(controlId));
    // Only an AutoCheckBox is checkable, so only it toggles on click, and GetCheck can report 1
    // only for it.
    setCheckable(style == Style::AutoCheckBox);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void CxSkinButton::SetSkin(int normal, int down, int over, int disabled, int focus, int mask,
                           short drawMode, short border, short focusMargin)
{
    m_normalId = normal;
    m_downId = down;
    m_overId = over;
    m_disabledId = disabled;
    m_focusId = focus;
    m_maskId = mask;
    m_normal = LoadSkinPixmap(normal);
    m_down = LoadSkinPixmap(down);
    m_over = LoadSkinPixmap(over);
    m_disabled = LoadSkinPixmap(disabled);
    m_focus = LoadSkinPixmap(focus);
    m_mask = LoadSkinPixmap(mask);
    m_drawMode = drawMode;
    m_border = border;
    m_focusMargin = focusMargin;
    update();
}

int CxSkinButton::GetCheck() const
{
    return isCheckable() && isChecked() ? 1 : 0;
}

void CxSkinButton::SetCheck(int check)
{
    if (isCheckable())
        setChecked(check != 0);
    else
        setDown(false);
    update();
}

CxSkinButton::Image CxSkinButton::CurrentImage() const
{
    // States are checked in priority order: disabled, then pressed or ticked, then hover, then
    // normal. A ticked check box under the mouse therefore shows Down, and a disabled button with
    // no disabled image shows Normal.
    if (!isEnabled())
        return m_disabledId ? Image::Disabled : Image::Normal;
    if (isDown() || (isCheckable() && isChecked()))
        return Image::Down;
    // Hover counts only when an over-image number was given.
    if (m_hover && m_overId)
        return Image::Over;
    return Image::Normal;
}

int CxSkinButton::CurrentImageId() const
{
    switch (CurrentImage()) {
    case Image::Normal: return m_normalId;
    case Image::Down: return m_downId;
    case Image::Over: return m_overId;
    case Image::Disabled: return m_disabledId;
    case Image::None: break;
    }
    return 0;
}

const QPixmap& CxSkinButton::PixmapFor(Image image) const
{
    switch (image) {
    case Image::Down: return m_down;
    case Image::Over: return m_over;
    case Image::Disabled: return m_disabled;
    case Image::Normal:
    case Image::None: break;
    }
    return m_normal;
}

QSize CxSkinButton::sizeHint() const
{
    // The hint is in device-independent pixels, so a 64x32 image loaded at ratio 2 gives 32x16;
    // with no normal image the hint is 16x16.
    return m_normal.isNull() ? QSize(16, 16) : m_normal.deviceIndependentSize().toSize();
}

void CxSkinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap& pixmap = PixmapFor(CurrentImage());
    if (!pixmap.isNull()) {
        // Mode 1 stretches the image over the whole button; any other mode draws it at its own
        // size at the top-left corner.
        if (m_drawMode == 1)
            painter.drawPixmap(rect(), pixmap);
        else
            painter.drawPixmap(0, 0, pixmap);
    }
    if (hasFocus() && !m_focus.isNull())
        painter.drawPixmap(0, 0, m_focus);
    if (m_border) {
        painter.setPen(palette().color(QPalette::Mid));
        // Shrinking the rectangle by one keeps the one-pixel pen's right and bottom edges inside
        // the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (!text().isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        // The text is centred inside a rectangle inset by the focus margin on every side.
        painter.drawText(rect().adjusted(m_focusMargin, m_focusMargin, -m_focusMargin, -m_focusMargin),
                         Qt::AlignCenter, text());
    }
}

void CxSkinButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CxSkinButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

}  // namespace tulgo
