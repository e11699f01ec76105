/*
 * Qt Test cases for the skinned window frame. They cover dragging by the top strip, the key
 * filter, per-state skin button images, the skin image files and their sizes, font substitution
 * for Korean, the drop shadow, scripted and real message boxes, modal runs ending on a quit
 * request, and calls marshalled onto the GUI thread. FrameProbe is the window most tests create,
 * and init() resets window state before every test function.
 */
#include "app/program_constants.h"
#include "frame/gui_call.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "frame/skinned_dialog.h"
#include "tests/frame/window_test_support.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

using namespace tulgo;
using namespace tulgo::testing;

namespace {

// A skinned window with one push button in the top strip and one check box.
class FrameProbe final : public SkinnedDialog {
public:
    // A top-level window, so Create() shows it as its own window.
    explicit FrameProbe(QWidget* parent = nullptr) : SkinnedDialog(parent, Qt::Window) {}
    int cancels = 0;

protected:
    bool OnInitDialog() override
    {
        // The window size comes from background image 141, which the size table lists as 352 by
        // 359. windowTakesImageSizeAndPaintsBackground expects exactly that size.
        SetUpBackground(141, false);
        // Button 1009 spans x 319–336 and y 12–29, inside the top strip that ends at row 40. Its
        // 17 by 17 rectangle matches images 133 and 134.
        SkinButton(1009, {319, 12, 17, 17}, 133, 134, 134);
        // The check box sits at y 125–141, below the strip. Its rectangle matches the 87 by 16
        // images 137 and 138.
        SkinButton(1003, {37, 125, 87, 16}, 137, 138, 0, CxSkinButton::Style::AutoCheckBox);
        PlaceWindow(QSize(m_bgWidth, m_bgHeight));
        return true;
    }
    // Only counts. A cancel never closes the window, so tests can see whether cancel was reached.
    void OnCancel() override { ++cancels; }
};

QKeyEvent Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, QEvent::Type type = QEvent::KeyPress)
{
    return QKeyEvent(type, key, mods);
}

}  // namespace

class TestFrame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Keeps the application alive when a test window closes between tests.
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
    }
    void init() { ResetWindowState(); }

    // The rows sit on both sides of the boundary: row 40 still drags, row 41 does not.
    void topStripBoundary_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("moves");
        QTest::newRow("top") << 0 << true;
        QTest::newRow("last strip row") << 40 << true;
        QTest::newRow("first row below") << 41 << false;
        QTest::newRow("body") << 200 << false;
    }
    void topStripBoundary()
    {
        QFETCH(int, y);
        QFETCH(bool, moves);
        // First checks the pure row test, then the same row on a real window.
        QCOMPARE(IsInTopStrip(y), moves);

        FrameProbe window;
        window.Create();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy drags(&window, &SkinnedDialog::topStripDragRequested);
        // x 150 misses both controls: the button starts at x 319 and the check box ends at x 124.
        // So the press lands on the background at every row in the table.
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(150, y));
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(150, y));
        QCOMPARE(drags.count(), moves ? 1 : 0);
        // A right-button press never moves the window.
        QTest::mousePress(&window, Qt::RightButton, {}, QPoint(150, 10));
        QCOMPARE(drags.count(), moves ? 1 : 0);
    }

    void pressOnControlInStripGoesToControl()
    {
        FrameProbe window;
        window.Create();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy drags(&window, &SkinnedDialog::topStripDragRequested);
        QSignalSpy clicks(window.Button(1009), &QAbstractButton::clicked);
        // (8, 8) is inside the 17 by 17 button. Even though the button lies in the strip, the
        // press must click the button and not start a drag.
        QTest::mouseClick(window.Button(1009), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(drags.count(), 0);
    }

    void windowTakesImageSizeAndPaintsBackground()
    {
        FrameProbe window;
        window.Create();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(352, 359));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        // Both images are sampled at the same logical point scaled by their own pixel ratio, so
        // the comparison also holds on high-DPI screens.
        const QImage shown = window.grab().toImage();
        const QImage image = window.background().toImage();
        // A point of the background away from every control.
        for (QPoint p : {QPoint(5, 5), QPoint(176, 200), QPoint(340, 350)})
            QCOMPARE(shown.pixelColor(p * shown.devicePixelRatio()).rgb(),
                     image.pixelColor(p * image.devicePixelRatio()).rgb());
    }

    void keyFilter_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("swallowed");
        // Each swallowed key also has a row without its modifier that passes through: F4 without
        // Alt and Pause without Ctrl.
        QTest::newRow("Enter") << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << true;
        QTest::newRow("Ctrl+Break") << int(Qt::Key_Pause) << int(Qt::ControlModifier) << true;
        QTest::newRow("Cancel (Break)") << int(Qt::Key_Cancel) << 0 << true;
        QTest::newRow("Alt+F4") << int(Qt::Key_F4) << int(Qt::AltModifier) << true;
        QTest::newRow("F4") << int(Qt::Key_F4) << 0 << false;
        QTest::newRow("Pause") << int(Qt::Key_Pause) << 0 << false;
        QTest::newRow("letter") << int(Qt::Key_A) << 0 << false;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << false;
    }
    void keyFilter()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, swallowed);
        const QKeyEvent press = Key(key, Qt::KeyboardModifiers(modifiers));
        // Calls the filter directly on a synthetic event. A true result means the key is
        // swallowed.
        QCOMPARE(FrameKeyFilter(&press), swallowed);
    }

    void keysNeitherCancelNorPressButtons()
    {
        FrameProbe window;
        window.Create();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CxSkinButton* box = window.Button(1003);
        // The focus is on the check box, where Space would normally toggle it. GetCheck staying 0
        // shows the keys were stopped before reaching it.
        box->setFocus();
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space})
            QTest::keyClick(box, Qt::Key(key));
        QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
        QCOMPARE(window.cancels, 0);
        QCOMPARE(box->GetCheck(), 0);
        QVERIFY(window.isVisible());
        // A close request from outside reaches the cancel operation.
        window.close();
        QCOMPARE(window.cancels, 1);
    }

    void skinButtonImagePerState()
    {
        QWidget host;
        CxSkinButton push(1002, CxSkinButton::Style::PushButton, &host);
        // The image arguments come in the order normal, pressed, hover, disabled, as the checks
        // below show. An id of 0 means no image for that state.
        push.SetSkin(158, 159, 160, 0, 0, 0, 0, 0, 0);
        CxSkinButton noHover(1005, CxSkinButton::Style::PushButton, &host);
        noHover.SetSkin(131, 132, 0, 0, 0, 0, 0, 0, 0);
        CxSkinButton withDisabled(1006, CxSkinButton::Style::PushButton, &host);
        withDisabled.SetSkin(142, 143, 143, 144, 0, 0, 0, 0, 0);
        host.show();

        QCOMPARE(push.CurrentImageId(), 158);
        // The enter event is sent directly, so no real pointer movement is needed.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&push, &enter);
        QApplication::sendEvent(&noHover, &enter);
        QCOMPARE(push.CurrentImageId(), 160);
        QCOMPARE(noHover.CurrentImageId(), 131);  // no hover image: the normal one stays
        // The pressed image wins over hover while the button is down, then hover clears on leave.
        push.setDown(true);
        QCOMPARE(push.CurrentImageId(), 159);
        push.setDown(false);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&push, &leave);
        QCOMPARE(push.CurrentImageId(), 158);

        push.setEnabled(false);
        // With no disabled image, the button falls back to the Normal image.
        QCOMPARE(push.CurrentImage(), CxSkinButton::Image::Normal);  // no disabled image given
        withDisabled.setEnabled(false);
        QCOMPARE(withDisabled.CurrentImageId(), 144);

        // A push button takes no ticked state.
        push.setEnabled(true);
        // Checking a push button is ignored, so GetCheck reads 0 and the image stays 158.
        push.SetCheck(1);
        QCOMPARE(push.GetCheck(), 0);
        QCOMPARE(push.CurrentImageId(), 158);
    }

    void autoCheckBoxTogglesAndHoldsTick()
    {
        QWidget host;
        CxSkinButton box(1003, CxSkinButton::Style::AutoCheckBox, &host);
        box.SetSkin(137, 138, 0, 0, 0, 0, 0, 0, 0);
        // mouseClick aims at the widget centre, so the widget needs a real size for the click to
        // land.
        box.setGeometry(0, 0, 87, 16);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(&box, Qt::LeftButton);
        QCOMPARE(box.GetCheck(), 1);
        QCOMPARE(box.CurrentImageId(), 138);  // ticked: the pressed image, also after release
        QTest::mouseClick(&box, Qt::LeftButton);
        QCOMPARE(box.GetCheck(), 0);
        QCOMPARE(box.CurrentImageId(), 137);
        box.SetCheck(1);
        QCOMPARE(box.GetCheck(), 1);
    }

    void skinImagesHaveTheirSizes()
    {
        struct Size {
            int id, w, h;
        };
        // The table holds 37 entries, one for each id from 129 to 165, and every image also has a
        // double-density file.
        const Size sizes[] = {{148, 264, 39}, {149, 264, 39}, {160, 81, 16}, {161, 81, 16}, {129, 79, 16},
                              {130, 79, 16},  {154, 43, 15},  {155, 43, 15}, {146, 108, 15}, {147, 108, 15},
                              {156, 17, 17},  {157, 17, 17},  {133, 17, 17}, {134, 17, 17},  {137, 87, 16},
                              {138, 87, 16},  {135, 85, 16},  {136, 85, 16}, {158, 140, 39}, {159, 140, 39},
                              {164, 140, 39}, {165, 140, 39}, {162, 76, 28}, {163, 76, 28},  {131, 76, 28},
                              {132, 76, 28},  {151, 76, 28},  {152, 76, 28}, {139, 76, 28},  {140, 76, 28},
                              {142, 76, 28},  {143, 76, 28},  {144, 76, 28}, {145, 76, 28},  {150, 352, 514},
                              {153, 352, 514}, {141, 352, 359}};
        QSet<int> seen;
        for (const Size& s : sizes) {
            const QPixmap pixmap = LoadSkinPixmap(s.id);
            QVERIFY2(!pixmap.isNull(), qPrintable(QString::number(s.id)));
            QCOMPARE(pixmap.deviceIndependentSize().toSize(), QSize(s.w, s.h));
            QString dense = SkinImagePath(s.id);
            dense.insert(dense.size() - 4, QStringLiteral("@2x"));
            QCOMPARE(QImage(dense).size(), QSize(2 * s.w, 2 * s.h));
            seen.insert(s.id);
        }
        // Catches any id in the range that the table left out.
        for (int id = 129; id <= 165; ++id)
            QVERIFY2(seen.contains(id), qPrintable(QString::number(id)));
        QVERIFY(!ProgramIcon().isNull());
        // Id 0 stands for "no image" in SetSkin, so it must load as null.
        QVERIFY(LoadSkinPixmap(0).isNull());
    }

    void dialogFacesMapToKoreanFont()
    {
        // Family names are compared in lower case because the case a font reports can differ from
        // the name that was asked for.
        const QString korean = KoreanFontFamily().toLower();
        QCOMPARE(QFont::substitute(QStringLiteral("Dotum")).toLower(), korean);
        QCOMPARE(QFont::substitute(QStringLiteral("MS Shell Dlg")).toLower(), korean);
        QFontInfo info(QFont(QStringLiteral("Dotum")));
        QCOMPARE(info.family().toLower(), korean);
        // Korean text is drawn with real glyphs, not boxes.
        QVERIFY(QFontMetrics(QFont(QStringLiteral("Dotum"))).inFont(QChar(0xC811)));
    }

    void shadowSettingsAndInitialisation()
    {
        // The first initialisation of the run does the work; later ones do not.
        const bool firstHere = !CWndShadow::IsInitialized();
        QCOMPARE(CWndShadow::Initialize(), firstHere);
        QVERIFY(!CWndShadow::Initialize());
        QVERIFY(CWndShadow::IsInitialized());

        CWndShadow defaults;
        // The frame windows use values different from these defaults, so the checks below prove
        // the frame sets its own.
        QCOMPARE(defaults.darkness(), 150u);
        QCOMPARE(defaults.sharpness(), 5u);
        QCOMPARE(defaults.size(), 0);
        QCOMPARE(defaults.offset(), QPoint(5, 5));

        FrameProbe first;
        first.Create();
        FrameProbe second;
        second.Create();
        // Only the second window is awaited. The QTRY below covers the first window's shadow.
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        for (FrameProbe* window : {&first, &second}) {
            CWndShadow& shadow = window->shadow();
            QCOMPARE(shadow.size(), 1);
            QCOMPARE(shadow.sharpness(), 3u);
            QCOMPARE(shadow.darkness(), 100u);
            QCOMPARE(shadow.offset(), QPoint(0, 0));
            QCOMPARE(shadow.color(), QColor(0, 0, 0));
            QVERIFY(shadow.shadowWindow());
            QTRY_VERIFY(shadow.shadowWindow()->isVisible());
        }
        // Narrow and soft: full darkness next to the edge, fading out in 4 rows.
        CWndShadow& shadow = second.shadow();
        // The shadow is at full darkness (100) at the edge and reaches 0 at 4, which matches the
        // 4-pixel outset checked below.
        QCOMPARE(shadow.AlphaAt(0), 100);
        QVERIFY(shadow.AlphaAt(1) < 100 && shadow.AlphaAt(1) > shadow.AlphaAt(3));
        QCOMPARE(shadow.AlphaAt(4), 0);

        // It follows the window.
        QWidget* surface = shadow.shadowWindow();
        second.move(second.pos() + QPoint(30, 20));
        // QTRY waits because the shadow follows the window only after the move is processed.
        QTRY_COMPARE(surface->geometry(), shadow.ShadowGeometry(second.frameGeometry()));
        QCOMPARE(surface->geometry(), second.frameGeometry().adjusted(-4, -4, 4, 4));
        second.hide();
        QVERIFY(!surface->isVisible());
        second.show();
        QVERIFY(surface->isVisible());
        // The shadow lets input pass through, so clicks near the edge reach what lies beneath.
        QCOMPARE(surface->windowFlags() & Qt::WindowTransparentForInput, Qt::WindowTransparentForInput);
    }

    void messageBoxAnswersAndCaptions()
    {
        // Answers are used in the order they were queued: Ok for Message, No for YesNo, Yes for
        // YesNoQuestion. The queue ends empty.
        MessageBox::setNextAnswer(MessageBox::Ok);
        MessageBox::setNextAnswer(MessageBox::No);
        MessageBox::setNextAnswer(MessageBox::Yes);
        MessageBox::Message(nullptr, QStringLiteral("하나"));
        QCOMPARE(MessageBox::YesNo(nullptr, QStringLiteral("tulgo"), QStringLiteral("둘")), MessageBox::No);
        QCOMPARE(MessageBox::YesNoQuestion(nullptr, QStringLiteral("셋")), MessageBox::Yes);
        const auto history = MessageBox::history();
        QCOMPARE(int(history.size()), 3);
        QCOMPARE(history[0].kind, MessageBox::Kind::Message);
        // When no caption is given, the box takes the application name.
        QCOMPARE(history[0].caption, ApplicationName());
        QCOMPARE(history[1].caption, QStringLiteral("tulgo"));
        QCOMPARE(history[2].kind, MessageBox::Kind::YesNoQuestion);
        QCOMPARE(history[2].caption, ApplicationName());
        QCOMPARE(MessageBox::pendingAnswers(), 0);
    }

    void realBoxHasTheDesignedButtons()
    {
        // Unanswered, the real box is shown: look at it, then answer it.
        QMessageBox* seen = nullptr;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The action can fire only while the box from YesNoQuestion is on screen. It records the
        // box's state and then clicks Yes to end the run.
        When([&] { return VisibleWindow<QMessageBox>() != nullptr; }, [&] {
            seen = VisibleWindow<QMessageBox>();
            defaultButton = seen->standardButton(seen->defaultButton());
            icon = seen->icon();
            seen->button(QMessageBox::Yes)->click();
        });
        QCOMPARE(MessageBox::YesNoQuestion(nullptr, QStringLiteral("끝낼까요?")), MessageBox::Yes);
        QVERIFY(seen);
        QCOMPARE(defaultButton, QMessageBox::No);
        QCOMPARE(icon, QMessageBox::Question);
    }

    void quitEndsEveryRunAndLaterRunsAtOnce()
    {
        FrameProbe outer;
        FrameProbe inner;
        bool innerEnded = false;
        // The inner run starts inside the outer one. A quit requested while inner is shown must
        // end both runs.
        When([&] { return outer.isVisible(); }, [&] {
            When([&] { return inner.isVisible(); }, [&] { RequestQuit(); });
            inner.DoModal();
            innerEnded = true;
        });
        outer.DoModal(false);
        QVERIFY(innerEnded);
        QCOMPARE(RunningModalLoops(), 0);
        // A run started after the quit request ends before its window shows.
        FrameProbe late;
        // After the quit request, a new run returns without ever showing its window.
        late.DoModal();
        QVERIFY(!late.isVisible());
        // So does a box.
        QCOMPARE(MessageBox::YesNo(nullptr, QStringLiteral("tulgo"), QStringLiteral("?")), MessageBox::No);
    }

    void hidingDoesNotEndRun()
    {
        FrameProbe window;
        When([&] { return window.isVisible(); }, [&] {
            window.hide();
            // The window is hidden first, so the run must survive the hide and end only when
            // EndDialog is called 50 ms later.
            QTimer::singleShot(50, &window, [&] { window.EndDialog(QDialog::Accepted); });
        });
        QCOMPARE(window.DoModal(false), int(QDialog::Accepted));
    }

    void guiCallRunsOnGuiThreadAndWaits()
    {
        QObject context;
        std::atomic<bool> ranOnGui{false};
        std::atomic<bool> returned{false};
        std::atomic<int> valueSeenAfterReturn{0};
        int value = 0;
        std::thread worker([&] {
            // The worker blocks until the function has run on the GUI thread. The main thread
            // turns the event loop in QTRY_VERIFY before joining, so the queued call can run and
            // the join does not deadlock.
            const bool ok = CallOnGuiThread(&context, [&] {
                ranOnGui = QThread::currentThread() == qApp->thread();
                value = 7;
            });
            // Reading 7 here shows that the worker's call returned only after the function had
            // run.
            valueSeenAfterReturn = ok ? value : -1;
            returned = true;
        });
        QTRY_VERIFY(returned.load());
        worker.join();
        QVERIFY(ranOnGui.load());
        QCOMPARE(valueSeenAfterReturn.load(), 7);
    }

    void guiCallGivesUpWhenWindowGoesOrProgramQuits()
    {
        // The GUI thread is busy (no events) while the context goes away.
        auto context = std::make_unique<QObject>();
        std::atomic<bool> ran{false};
        std::atomic<int> result{-1};
        std::thread worker([&] { result = CallOnGuiThread(context.get(), [&] { ran = true; }) ? 1 : 0; });
        // The GUI thread sleeps without processing events, so the queued call cannot run before
        // the context is destroyed.
        QThread::msleep(50);
        context.reset();
        worker.join();  // must not hang
        QCOMPARE(result.load(), 0);
        // Processing events afterwards shows the dropped call never runs late.
        QCoreApplication::processEvents();
        QVERIFY(!ran.load());

        QObject alive;
        // After a quit request, the call returns false without waiting, so join() finishes even
        // though no events are processed.
        RequestQuit();
        std::thread late([&] { result = CallOnGuiThread(&alive, [&] { ran = true; }) ? 1 : 0; });
        late.join();
        QCOMPARE(result.load(), 0);
        QCoreApplication::processEvents();
        QVERIFY(!ran.load());
    }
};

QTEST_MAIN(TestFrame)
#include "test_frame.moc"
