#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tulgo {

// A bitmap-skinned button without a frame of its own: one image per state.
// An automatic check box toggles on each click and holds its ticked state;
// every other button is a push button.
class CxSkinButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CxSkinButton)

public:
    enum class Style { PushButton, AutoCheckBox };
    // Which image the button shows.
    enum class Image { None, Normal, Down, Over, Disabled };

    // The control number becomes the object name ("1002"), by which the
    // windows and tests find their controls.
    CxSkinButton(int controlId, Style style, QWidget* parent);

    // The nine skin values: normal, pressed (also shown while ticked), hover
    // (0: none), disabled (0: the normal image), focus and mask images, the
    // drawing mode (0: unscaled at the top-left corner, 1: stretched), the
    // border flag and the focus-rectangle margin.
    void SetSkin(int normal, int down, int over, int disabled, int focus, int mask,
                 short drawMode, short border, short focusMargin);

    int controlId() const { return m_controlId; }
    Style style() const { return m_style; }
    // BM_GETCHECK / BM_SETCHECK: a push button stays unticked and repaints.
    int GetCheck() const;
    void SetCheck(int check);

    // The image chosen for the current state, and its resource number (0 when
    // the state has no image).
    Image CurrentImage() const;
    int CurrentImageId() const;
    bool isHovered() const { return m_hover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const QPixmap& PixmapFor(Image image) const;

    int m_controlId;
    Style m_style;
    int m_normalId = 0, m_downId = 0, m_overId = 0, m_disabledId = 0, m_focusId = 0, m_maskId = 0;
    QPixmap m_normal, m_down, m_over, m_disabled, m_focus, m_mask;
    short m_drawMode = 0;
    short m_border = 0;
    short m_focusMargin = 0;
    bool m_hover = false;
};

}  // namespace tulgo
