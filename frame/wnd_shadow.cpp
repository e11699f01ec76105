/*
 * Draws the drop shadow as a separate input-transparent tool window, ShadowSurface, owned by
 * CWndShadow, which watches the attached window through an event filter. Create builds the
 * surface, and the filter mirrors moves, resizes, showing, hiding, minimising and activation of
 * the watched window onto it. Follow sizes the surface to the window frame grown by size plus
 * sharpness and shifted by the offset. The surface paints its rings from AlphaAt of the CWndShadow
 * that owns it, through a reference that stays valid because that object holds the surface in a
 * unique_ptr.
 */
#include "frame/wnd_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <atomic>

namespace tulgo {

// The shadow's window: paints rings of falling opacity around the area the
// attached window covers, and lets every click through.
class ShadowSurface final : public QWidget {
public:
    explicit ShadowSurface(const CWndShadow& shadow)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
          m_shadow(shadow)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("CWndShadow"));
    }

    int margin = 0;  // shadow pixels beyond the window on each side (before the offset)

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Source mode makes the transparent clear and each ring replace pixels instead of
        // blending, so an inner ring's alpha is exact rather than added to the outer ones.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        // Outermost ring first; each inner ring covers the previous one.
        const QRect body = rect().adjusted(margin, margin, -margin, -margin);
        // With size 1, sharpness 3 and darkness 100, the margin is 4. The rings at distances 3, 2,
        // 1 and 0 get alphas 25, 50, 75 and 100, and distance -1 fills the body itself at 100.
        for (int distance = margin - 1; distance >= -1; --distance) {
            QColor c = m_shadow.color();
            c.setAlpha(distance < 0 ? m_shadow.AlphaAt(0) : m_shadow.AlphaAt(distance));
            const int grow = distance + 1;
            painter.fillRect(body.adjusted(-grow, -grow, grow, grow), c);
        }
    }

private:
    const CWndShadow& m_shadow;
};

namespace {
// Shared by every shadow in the process; Initialize only flips this flag.
std::atomic<bool> g_initialized{false};
}

CWndShadow::CWndShadow() = default;

CWndShadow::~CWndShadow()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool CWndShadow::Initialize()
{
    bool expected = false;
    // Only the call that finds false and stores true gets true back; concurrent first calls cannot
    // both win.
    return g_initialized.compare_exchange_strong(expected, true);
}

bool CWndShadow::IsInitialized()
{
    return g_initialized.load();
}

void CWndShadow::Create(QWidget* window)
{
    if (!window)
        return;
    // Reattaching detaches the old window's filter; the old surface is destroyed when make_unique
    // replaces it.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_surface = std::make_unique<ShadowSurface>(*this);
    window->installEventFilter(this);
    Follow();
    if (window->isVisible()) {
        m_surface->show();
        // Raising the window after showing the surface keeps the shadow beneath its own window.
        window->raise();
    }
}

QWidget* CWndShadow::shadowWindow() const
{
    return m_surface.get();
}

QRect CWndShadow::ShadowGeometry(const QRect& frame) const
{
    // Size 1 and sharpness 3 give a margin of 4: a 400x300 frame at (760,370) becomes 408x308 at
    // (756,366), then moves by the offset.
    const int margin = m_size + static_cast<int>(m_sharpness);
    return frame.adjusted(-margin, -margin, margin, margin).translated(m_x, m_y);
}

int CWndShadow::AlphaAt(int distance) const
{
    // `size` rows at full darkness, then `sharpness` rows fading out evenly.
    const int darkness = static_cast<int>(std::min(m_darkness, 255u));
    if (distance < 0)
        return darkness;
    if (distance < m_size)
        return darkness;
    const int fade = distance - m_size;
    const int steps = static_cast<int>(m_sharpness);
    if (fade >= steps)
        return 0;
    // Dividing by steps+1 keeps the first fading row below full darkness and the last above zero:
    // darkness 150, sharpness 5 and size 0 give 125, 100, 75, 50 and 25 for distances 0 to 4, then
    // 0.
    return darkness * (steps - fade) / (steps + 1);
}

void CWndShadow::Follow()
{
    if (!m_window || !m_surface)
        return;
    // The same margin as ShadowGeometry, so the painted body lines up with the window frame.
    m_surface->margin = m_size + static_cast<int>(m_sharpness);
    m_surface->setGeometry(ShadowGeometry(m_window->frameGeometry()));
}

void CWndShadow::Repaint()
{
    // A hidden surface only keeps the new values; the next Show event runs Follow and picks them
    // up.
    if (m_surface && m_surface->isVisible()) {
        Follow();
        m_surface->update();
    }
}

void CWndShadow::SetSize(int size)
{
    m_size = std::max(0, size);
    Repaint();
}

void CWndShadow::SetSharpness(unsigned sharpness)
{
    m_sharpness = sharpness;
    Repaint();
}

void CWndShadow::SetDarkness(unsigned darkness)
{
    m_darkness = std::min(darkness, 255u);
    Repaint();
}

void CWndShadow::SetPosition(int x, int y)
{
    m_x = x;
    m_y = y;
    Repaint();
}

void CWndShadow::SetColor(const QColor& color)
{
    m_color = color;
    Repaint();
}

bool CWndShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && m_surface) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            Follow();
            break;
        case QEvent::Show:
            Follow();
            m_surface->show();
            // Behind the window it belongs to.
            m_window->raise();
            break;
        case QEvent::Hide:
            m_surface->hide();
            break;
        case QEvent::WindowStateChange:
            // Minimising hides the shadow; restoring shows it again only while the window itself
            // is visible.
            if (m_window->isMinimized())
                m_surface->hide();
            else if (m_window->isVisible())
                m_surface->show();
            break;
        case QEvent::WindowActivate:
            if (m_window->isVisible() && !m_window->isMinimized()) {
                // Surface first, then window, so both come to the front with the shadow still
                // beneath its window.
                m_surface->raise();
                m_window->raise();
            }
            break;
        default:
            break;
        }
    }
    // No event is swallowed; the watched window still receives all of them.
    return QObject::eventFilter(watched, event);
}

}  // namespace tulgo
