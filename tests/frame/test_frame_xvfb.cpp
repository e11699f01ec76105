// Runs under an X server (xvfb-run): the real window as the screen shows it.
#include "account/login_dialog.h"
#include "frame/skin_images.h"
#include "tests/frame/window_test_support.h"
#include "tests/support/test_support.h"

#include <QScreen>
#include <QtTest/QTest>

#include <memory>

using namespace tulgo;
using namespace tulgo::testing;

class TestFrameOnScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateHome> m_home;

    static int Brightness(const QColor& c) { return c.red() + c.green() + c.blue(); }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterProgramFonts();
        m_home = std::make_unique<PrivateHome>();
    }

    void framelessBackgroundAndShadowOnScreen()
    {
        CtulgoDlg login;
        login.Create();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        QTest::qWait(300);  // let the server draw both windows

        QCOMPARE(login.frameGeometry(), login.geometry());  // no caption bar, no border
        const QRect frame = login.frameGeometry();
        const int margin = 20;
        const QImage screen = login.screen()
                                  ->grabWindow(0, frame.x() - margin, frame.y() - margin,
                                               frame.width() + 2 * margin, frame.height() + 2 * margin)
                                  .toImage();
        QVERIFY(!screen.isNull());
        const QImage background = login.background().toImage();
        const qreal ratio = background.devicePixelRatio();

        // The background, from the window's very first row and column.
        for (QPoint p : {QPoint(0, 0), QPoint(10, 60), QPoint(176, 240), QPoint(340, 500)}) {
            const QColor expected = background.pixelColor((p * ratio));
            const QColor shown = screen.pixelColor(p + QPoint(margin, margin));
            QVERIFY2(qAbs(Brightness(shown) - Brightness(expected)) < 12,
                     qPrintable(QStringLiteral("at %1,%2").arg(p.x()).arg(p.y())));
        }
        // The shadow: dark right next to every edge, gone further out (the
        // server's root window is white here).
        const int midY = margin + frame.height() / 2;
        const int midX = margin + frame.width() / 2;
        for (QPoint p : {QPoint(margin - 1, midY), QPoint(margin + frame.width(), midY), QPoint(midX, margin - 1),
                         QPoint(midX, margin + frame.height())})
            QVERIFY2(Brightness(screen.pixelColor(p)) < 3 * 200,
                     qPrintable(QStringLiteral("shadow at %1,%2").arg(p.x()).arg(p.y())));
        QCOMPARE(Brightness(screen.pixelColor(margin - 12, midY)), 3 * 255);
        QCOMPARE(Brightness(screen.pixelColor(midX, margin + frame.height() + 12)), 3 * 255);
        login.hide();
    }
};

QTEST_MAIN(TestFrameOnScreen)
#include "test_frame_xvfb.moc"
