#pragma once

#include "frame/skin_button.h"
#include "frame/wnd_shadow.h"

#include <QDialog>
#include <QPixmap>

class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace tulgo {

// Rows 0 to 40 of a skinned window take the place of its caption bar.
inline constexpr int kTopStripBottom = 40;
// True when a press at client row `y` moves the window.
bool IsInTopStrip(int y);
// The left-button-down handler of every skinned window: a press in the top
// strip moves the window with the mouse. Returns true when a move was asked
// for. Presses on controls never get here: the control takes them.
bool DragByTopStrip(QWidget* window, QMouseEvent* event);
// The shared keyboard filter: true when the event is to be swallowed (Enter,
// Escape, Space, Ctrl+Break and Alt+F4 never press a button, cancel or close).
bool FrameKeyFilter(const QEvent* event);
// Ctrl+Break as the toolkit reports it.
bool IsCtrlBreak(const QKeyEvent* event);

// A frameless window whose size is its background image, painted in the
// erase handler, with a drop shadow, top-strip dragging and bitmap-skinned
// buttons. Subclasses lay themselves out in OnInitDialog, which runs once
// before the window is first shown.
class SkinnedDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SkinnedDialog)

public:
    ~SkinnedDialog() override;

    // Modeless creation: runs the opening, then shows the window.
    void Create();
    // Modal run: runs the opening, then runs the window until it ends or the
    // program quits. `blockOthers` makes the other windows wait for it.
    int DoModal(bool blockOthers = true);
    // Ends the window's run with `result`.
    void EndDialog(int result);
    bool isCreated() const { return m_created; }

    // The control with number `id` (its object name), or null.
    template <typename T = QWidget>
    T* Control(int id) const
    {
        return findChild<T*>(QString::number(id));
    }
    CxSkinButton* Button(int id) const { return Control<CxSkinButton>(id); }

    const QPixmap& background() const { return m_background; }
    CWndShadow& shadow() { return m_shadow; }
    bool isComposited() const { return m_composited; }

signals:
    // A press in the top strip asked the platform to move the window.
    void topStripDragRequested();

protected:
    SkinnedDialog(QWidget* parent, Qt::WindowFlags flags);

    // The opening; returns true when it set the focus itself.
    virtual bool OnInitDialog() = 0;
    // The window's cancel operation: every close request ends here.
    virtual void OnCancel();
    // Returns true to swallow `event` addressed to `target` (this window or one
    // of its controls). The default is the shared frame filter.
    virtual bool PreTranslateMessage(QObject* target, QEvent* event);

    // Background set-up: loads the image; `composited` records that the window
    // is painted double-buffered as a whole.
    void SetUpBackground(int bitmapId, bool composited);
    // Copies the background to the window; true when the background is drawn.
    bool OnEraseBkgnd(QPainter& painter);
    // Places and skins a button of the control table.
    CxSkinButton* SkinButton(int id, const QRect& position, int normal, int down, int over,
                             CxSkinButton::Style style = CxSkinButton::Style::PushButton);
    // Size at (0, 0), the shadow, then centred on the desktop.
    void PlaceWindow(const QSize& size);
    // Shadow set-up: size 1, sharpness 3, darkness 100, no offset, black.
    void SetUpShadow();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

    int m_bgWidth = 0;
    int m_bgHeight = 0;

private:
    void RunOpening();
    void FilterChildren(QObject* root);

    QPixmap m_background;
    CWndShadow m_shadow;
    bool m_composited = false;
    bool m_created = false;
};

}  // namespace tulgo
