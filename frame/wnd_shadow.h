#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>

class QWidget;

namespace tulgo {

class ShadowSurface;

// A soft drop shadow around a frameless window: a separate translucent,
// frameless tool window kept behind the window it is attached to, following
// its moves, size changes, showing and hiding until that window is destroyed.
class CWndShadow final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CWndShadow)

public:
    // The kit's defaults: darkness 150, sharpness 5, size 0, offsets 5 and 5,
    // black.
    CWndShadow();
    ~CWndShadow() override;

    // Process-wide set-up. Only the first call in a process does anything;
    // it returns true for that call and false for every later one.
    static bool Initialize();
    static bool IsInitialized();

    // Attaches the shadow to `window`.
    void Create(QWidget* window);

    // Each setter redraws the shadow at once only while it is visible.
    void SetSize(int size);
    void SetSharpness(unsigned sharpness);
    void SetDarkness(unsigned darkness);
    void SetPosition(int x, int y);
    void SetColor(const QColor& color);

    int size() const { return m_size; }
    unsigned sharpness() const { return m_sharpness; }
    unsigned darkness() const { return m_darkness; }
    QPoint offset() const { return {m_x, m_y}; }
    QColor color() const { return m_color; }

    // The shadow's own window (null before Create); its geometry for a window
    // frame at `frame`.
    QWidget* shadowWindow() const;
    QRect ShadowGeometry(const QRect& frame) const;
    // Opacity (0..255) of the shadow's pixel at `distance` pixels outside the
    // window's edge (distance 0 is the first row outside the edge).
    int AlphaAt(int distance) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Follow();
    void Repaint();

    int m_size = 0;
    unsigned m_sharpness = 5;
    unsigned m_darkness = 150;
    int m_x = 5;
    int m_y = 5;
    QColor m_color = Qt::black;
    QPointer<QWidget> m_window;
    std::unique_ptr<ShadowSurface> m_surface;
};

}  // namespace tulgo
