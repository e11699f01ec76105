// Draws every bitmap of the windows at 1x and 2x, and the program icon.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

// Palette shared by the buttons, icons and backgrounds below.
const QColor kBlue(22, 140, 230);
const QColor kBlueDark(12, 98, 184);
const QColor kBlueDeep(10, 70, 150);
const QColor kInk(51, 51, 51);
const QColor kText(80, 80, 80);
const QColor kMuted(130, 136, 145);
const QColor kLine(221, 226, 233);
const QColor kPanel(247, 247, 247);

// Main registers the Nanum fonts from system paths; if they are absent, Qt picks another family
// when this name is not found.
QString g_face = QStringLiteral("NanumGothic");

QFont Face(qreal pixels, int weight = QFont::Normal)
{
    QFont font(g_face);
    // Pixel sizes are rounded and never below 1: 12.5 becomes 13 and 0.3 becomes 1.
    font.setPixelSize(qMax(1, qRound(pixels)));
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A face that fits `text` into `width` pixels, starting at `pixels`.
QFont Fitted(const QString& text, qreal width, qreal pixels, int weight = QFont::Normal)
{
    QFont font = Face(pixels, weight);
    // Shrinks in half-pixel steps until the text fits or the size reaches 8, which is returned
    // even if still too wide. Since Face rounds, steps come in pairs: 12.5 and 12.0 give 13 and
    // 12, 11.5 gives 12 again.
    while (pixels > 8 && QFontMetricsF(font).horizontalAdvance(text) > width) {
        pixels -= 0.5;
        font = Face(pixels, weight);
    }
    return font;
}

using Drawer = std::function<void(QPainter&)>;

// Output folder, set by main before anything is saved.
QString g_out;

void Save(const QString& name, int w, int h, const Drawer& draw)
{
    for (int scale : {1, 2}) {
        QImage image(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block, so it has finished painting before the image is
            // saved.
            QPainter p(&image);
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                             QPainter::SmoothPixmapTransform);
            p.scale(scale, scale);
            draw(p);
        }
        const QString file = g_out + QLatin1Char('/') + name + (scale == 2 ? QStringLiteral("@2x") : QString()) +
                             QStringLiteral(".png");
        // A file that cannot be written is reported and skipped; the other images are still made.
        if (!image.save(file))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    }
}

void SaveBitmap(int id, int w, int h, const Drawer& draw)
{
    // Every window bitmap is saved as bitmap_<id>.png and bitmap_<id>@2x.png.
    Save(QStringLiteral("bitmap_%1").arg(id), w, h, draw);
}

void Text(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& colour,
          int align = Qt::AlignCenter)
{
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, align | Qt::TextSingleLine, text);
}

// ---- buttons ----------------------------------------------------------------

enum class Look { Primary, Secondary, Danger };

void Button(QPainter& p, int w, int h, const QString& label, Look look, bool down, qreal textPx)
{
    // The half-pixel inset puts the 1-pixel border on pixel centres so it is drawn sharp. Corners
    // are 7 for buttons 36 or more high (the 39-high ones) and 5 for the 28-high ones.
    const QRectF r(0.5, 0.5, w - 1.0, h - 1.0);
    const qreal radius = h >= 36 ? 7 : 5;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    QColor text;
    if (look == Look::Primary) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, down ? kBlueDark : QColor(38, 154, 240));
        g.setColorAt(1, down ? kBlueDeep : kBlue.darker(108));
        p.fillPath(path, g);
        p.setPen(QPen(down ? kBlueDeep : kBlueDark, 1));
        p.drawPath(path);
        text = Qt::white;
    } else {
        // Secondary and Danger share a white face and a grey border when up; pressed, the border
        // and label take the accent colour over a pale tint.
        const QColor accent = look == Look::Danger ? QColor(226, 76, 76) : kBlue;
        p.fillPath(path, down ? (look == Look::Danger ? QColor(253, 238, 238) : QColor(232, 243, 253))
                              : QColor(255, 255, 255));
        p.setPen(QPen(down ? accent : QColor(200, 206, 214), 1));
        p.drawPath(path);
        text = down ? accent : (look == Look::Danger ? QColor(200, 60, 60) : kInk);
    }
    // The bold label is fitted into the width less 10 pixels, starting from textPx.
    Text(p, QRectF(0, 0, w, h - 1), label, Fitted(label, w - 10, textPx, QFont::Bold), text);
}

void ButtonPair(int normalId, int downId, int w, int h, const QString& label, Look look, qreal px)
{
    // Both states have the same size and label; only the pressed flag differs, so the pair can be
    // swapped in place.
    SaveBitmap(normalId, w, h, [=](QPainter& p) { Button(p, w, h, label, look, false, px); });
    SaveBitmap(downId, w, h, [=](QPainter& p) { Button(p, w, h, label, look, true, px); });
}

void CheckBox(int id, int w, int h, const QString& label, bool ticked)
{
    SaveBitmap(id, w, h, [=](QPainter& p) {
        // A 13-pixel box at x 1.5 leaves the label to start at x 19 and fit into the width less
        // 20.
        const QRectF box(1.5, 1.5, 13, 13);
        QPainterPath path;
        path.addRoundedRect(box, 3, 3);
        if (ticked) {
            p.fillPath(path, kBlue);
            p.setPen(QPen(kBlueDark, 1));
            p.drawPath(path);
            QPen tick(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(tick);
            QPainterPath mark;
            mark.moveTo(4.6, 8.2);
            mark.lineTo(7.0, 10.6);
            mark.lineTo(11.6, 5.4);
            p.drawPath(mark);
        } else {
            p.fillPath(path, Qt::white);
            p.setPen(QPen(QColor(176, 184, 194), 1));
            p.drawPath(path);
        }
        Text(p, QRectF(19, 0, w - 19, h), label, Fitted(label, w - 20, 12.5, QFont::Normal),
             ticked ? kInk : kText, Qt::AlignLeft | Qt::AlignVCenter);
    });
}

void Link(int id, int w, int h, const QString& label, bool active)
{
    SaveBitmap(id, w, h, [=](QPainter& p) {
        // The label is fitted to the full width at 12 pixels; the active state underlines it and
        // turns it blue.
        QFont font = Fitted(label, w, 12, QFont::Normal);
        font.setUnderline(active);
        Text(p, QRectF(0, 0, w, h), label, font, active ? kBlue : kMuted);
    });
}

// Glyph buttons of the top strip: white on the blue header.
void Glyph(int id, bool close, bool active)
{
    // At 17 × 17, the close glyph is an X between 5 and 12 and the other a bar at y 12; active
    // states add a rounded backdrop, red for close and faint white otherwise.
    SaveBitmap(id, 17, 17, [=](QPainter& p) {
        if (active) {
            QPainterPath bg;
            bg.addRoundedRect(QRectF(0, 0, 17, 17), 4, 4);
            p.fillPath(bg, close ? QColor(232, 72, 72, 235) : QColor(255, 255, 255, 60));
        }
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        if (close) {
            p.drawLine(QPointF(5, 5), QPointF(12, 12));
            p.drawLine(QPointF(12, 5), QPointF(5, 12));
        } else {
            p.drawLine(QPointF(4.5, 12), QPointF(12.5, 12));
        }
    });
}

// ---- backgrounds ------------------------------------------------------------

void Frame(QPainter& p, int w, int h)
{
    p.setPen(QPen(QColor(30, 80, 140, 90), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset keeps the 1-pixel border inside the image on all four sides.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
}

void Header(QPainter& p, int w, int h)
{
    // A diagonal gradient; the two translucent circles are centred partly outside the strip, so
    // only arcs of them show.
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(14, 96, 190));
    g.setColorAt(1, QColor(30, 156, 240));
    p.fillRect(QRectF(0, 0, w, h), g);
    // Soft light circles for depth.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    p.drawEllipse(QPointF(w - 40, -10), 120, 120);
    p.setBrush(QColor(255, 255, 255, 12));
    p.drawEllipse(QPointF(40, h + 30), 110, 110);
}

// A small globe-and-pin mark used on the backgrounds and the icon.
void Mark(QPainter& p, const QPointF& c, qreal r, const QColor& ring, const QColor& fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
    // The ring pen is 12% of r. For r = 30, the ring and equator have radius 18.6, the narrow
    // meridian ellipse is 7.8 wide by 18.6 high, and the pen is 3.6 wide.
    p.setPen(QPen(ring, r * 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.62, r * 0.62);
    p.drawLine(QPointF(c.x() - r * 0.62, c.y()), QPointF(c.x() + r * 0.62, c.y()));
    p.drawEllipse(c, r * 0.26, r * 0.62);
}

void Wordmark(QPainter& p, const QRectF& r, qreal px, int align = Qt::AlignCenter)
{
    Text(p, r, QStringLiteral("tulgo"), Face(px, QFont::ExtraBold), Qt::white, align);
}

void Field(QPainter& p, const QRectF& r)
{
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(QColor(206, 212, 220), 1));
    p.drawPath(path);
}

void PersonIcon(QPainter& p, const QPointF& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(160, 168, 180));
    p.drawEllipse(QPointF(c.x(), c.y() - 3.5), 3.4, 3.4);
    QPainterPath body;
    body.addRoundedRect(QRectF(c.x() - 6, c.y() + 1.5, 12, 7), 4, 4);
    p.drawPath(body);
}

void LockIcon(QPainter& p, const QPointF& c)
{
    p.setPen(QPen(QColor(160, 168, 180), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 3.8, c.y() - 8, 7.6, 9), 0, 180 * 16);
    p.drawLine(QPointF(c.x() - 3.8, c.y() - 3.5), QPointF(c.x() - 3.8, c.y() - 1));
    p.drawLine(QPointF(c.x() + 3.8, c.y() - 3.5), QPointF(c.x() + 3.8, c.y() - 1));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(160, 168, 180));
    p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 1.5, 12, 9), 2, 2);
}

void LoginBackground(QPainter& p)
{
    const int w = 352, h = 514;
    p.fillRect(QRectF(0, 0, w, h), Qt::white);
    Header(p, w, 238);
    // Curved lower edge of the header.
    QPainterPath curve;
    // At x = w/2 the curve sits at y 244 (a quarter of each end's 226 plus half the control's
    // 262), so the white fill cuts the header back to 226 at the sides and leaves its full 238 at
    // the middle.
    curve.moveTo(0, 226);
    curve.quadTo(w / 2.0, 262, w, 226);
    curve.lineTo(w, 240);
    curve.lineTo(0, 240);
    curve.closeSubpath();
    p.fillPath(curve, Qt::white);

    Mark(p, QPointF(w / 2.0, 96), 30, QColor(22, 140, 230), QColor(255, 255, 255, 235));
    Wordmark(p, QRectF(0, 130, w, 44), 34);
    Text(p, QRectF(0, 174, w, 20), QStringLiteral("나만의 고정 IP로 안전하게 연결하세요"), Face(12.5),
         QColor(255, 255, 255, 225));

    // ID and password in one box, split by a hairline.
    Field(p, QRectF(44.5, 271.5, 263, 67));
    // The hairline at 305.5 splits the 67-high box into two rows; the icons at y 289 and 323 sit
    // near the middle of each row.
    p.setPen(QPen(QColor(226, 230, 236), 1));
    p.drawLine(QPointF(45, 305.5), QPointF(307, 305.5));
    PersonIcon(p, QPointF(62, 289));
    LockIcon(p, QPointF(62, 323));
    p.setPen(QPen(QColor(232, 235, 240), 1));
    p.drawLine(QPointF(74.5, 280), QPointF(74.5, 298));
    p.drawLine(QPointF(74.5, 313), QPointF(74.5, 331));

    p.setPen(QPen(kLine, 1));
    p.drawLine(QPointF(32, 450.5), QPointF(w - 32, 450.5));
    Text(p, QRectF(134, 471, 20, 15), QStringLiteral("|"), Face(11), QColor(200, 205, 212));
    Text(p, QRectF(0, 492, w, 14), QStringLiteral("© tulgo · 고정 IP VPN 서비스"), Face(10), QColor(170, 176, 186));
    Frame(p, w, h);
}

void Section(QPainter& p, const QRectF& box, const QString& title, const QColor& fill)
{
    // The title sits 24 pixels above the box and the 3-pixel accent bar 8 pixels to its left, so
    // both lie outside the rounded box.
    Text(p, QRectF(box.x() + 2, box.y() - 24, 200, 18), title, Face(13, QFont::Bold), kInk,
         Qt::AlignLeft | Qt::AlignVCenter);
    // An accent bar before the title.
    p.fillRect(QRectF(box.x() - 8, box.y() - 21, 3, 12), kBlue);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.fillPath(path, fill);
    p.setPen(QPen(kLine, 1));
    p.drawPath(path);
}

void RowLabel(QPainter& p, qreal x, qreal y, const QString& label)
{
    Text(p, QRectF(x, y, 70, 21), label, Face(12.5, QFont::Bold), QColor(110, 118, 128),
         Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusBackground(QPainter& p)
{
    const int w = 352, h = 514;
    p.fillRect(QRectF(0, 0, w, h), QColor(242, 245, 249));
    // The status header is 72 high; the mark and the left-aligned wordmark share its middle line
    // at about y 36.
    Header(p, w, 72);
    Mark(p, QPointF(34, 36), 14, QColor(22, 140, 230), QColor(255, 255, 255, 235));
    Wordmark(p, QRectF(56, 14, 140, 44), 26, Qt::AlignLeft | Qt::AlignVCenter);

    // Product box: kind, ID, remaining period (rows at x 116, y 123/148/173).
    Section(p, QRectF(28.5, 112.5, 295, 90), QStringLiteral("상품 정보"), Qt::white);
    RowLabel(p, 44, 123, QStringLiteral("종류"));
    RowLabel(p, 44, 148, QStringLiteral("아이디"));
    RowLabel(p, 44, 173, QStringLiteral("남은기간"));
    p.setPen(QPen(QColor(238, 241, 245), 1));
    p.drawLine(QPointF(40, 146), QPointF(312, 146));
    p.drawLine(QPointF(40, 171), QPointF(312, 171));

    // Connection box: state and IP (rows at x 123, y 352/402, grey 247).
    Section(p, QRectF(28.5, 336.5, 295, 94), QStringLiteral("접속 정보"), kPanel);
    RowLabel(p, 44, 352, QStringLiteral("접속상태"));
    RowLabel(p, 44, 402, QStringLiteral("IP정보"));
    p.setPen(QPen(QColor(228, 232, 238), 1));
    p.drawLine(QPointF(40, 388.5), QPointF(312, 388.5));

    // A quiet banner between the boxes.
    QPainterPath banner;
    banner.addRoundedRect(QRectF(28.5, 258.5, 295, 44), 8, 8);
    QLinearGradient g(0, 258, w, 302);
    g.setColorAt(0, QColor(232, 243, 253));
    g.setColorAt(1, QColor(240, 247, 255));
    p.fillPath(banner, g);
    Mark(p, QPointF(52, 280.5), 11, QColor(255, 255, 255), kBlue);
    Text(p, QRectF(72, 258, 240, 44), QStringLiteral("접속하면 모든 트래픽이 고정 IP로 나갑니다"),
         Face(12), QColor(40, 90, 150), Qt::AlignLeft | Qt::AlignVCenter);

    Text(p, QRectF(0, 490, w, 14), QStringLiteral("© tulgo · 고정 IP VPN 서비스"), Face(10), QColor(170, 176, 186));
    Frame(p, w, h);
}

void OptionsBackground(QPainter& p)
{
    const int w = 352, h = 359;
    p.fillRect(QRectF(0, 0, w, h), QColor(242, 245, 249));
    Header(p, w, 56);
    // The title sits in the 56-high header; the two sections follow with the same title-above-box
    // layout as the status window.
    Text(p, QRectF(24, 0, 200, 56), QStringLiteral("환경설정"), Face(17, QFont::Bold), Qt::white,
         Qt::AlignLeft | Qt::AlignVCenter);
    Section(p, QRectF(24.5, 106.5, 303, 54), QStringLiteral("로그인 설정"), Qt::white);
    Section(p, QRectF(24.5, 218.5, 303, 70), QStringLiteral("네트워크 정보"), Qt::white);
    Frame(p, w, h);
}

void Icon(QPainter& p, int size)
{
    const qreal s = size;
    QPainterPath tile;
    // The tile is inset 4% each side with corners of 22% and the mark radius is 30%; at 256 pixels
    // the tile spans 10.24 to 245.76 with a radius of 56.32 and the mark a radius of 76.8.
    tile.addRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.22, s * 0.22);
    QLinearGradient g(0, 0, s, s);
    g.setColorAt(0, QColor(30, 156, 240));
    g.setColorAt(1, QColor(12, 90, 180));
    p.fillPath(tile, g);
    Mark(p, QPointF(s / 2, s / 2), s * 0.3, kBlue, QColor(255, 255, 255, 240));
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is built, so the program needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tulgo-imagegen <output folder>\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    // A font that fails to load is ignored; Face then falls back as described at g_face.
    for (const char* file : {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                             "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }

    // Login window.
    ButtonPair(148, 149, 264, 39, QStringLiteral("로그인"), Look::Primary, 16);
    CheckBox(160, 81, 16, QStringLiteral("아이디 저장"), false);
    CheckBox(161, 81, 16, QStringLiteral("아이디 저장"), true);
    CheckBox(129, 79, 16, QStringLiteral("자동 로그인"), false);
    CheckBox(130, 79, 16, QStringLiteral("자동 로그인"), true);
    Link(154, 43, 15, QStringLiteral("회원가입"), false);
    Link(155, 43, 15, QStringLiteral("회원가입"), true);
    Link(146, 108, 15, QStringLiteral("아이디/비밀번호 찾기"), false);
    Link(147, 108, 15, QStringLiteral("아이디/비밀번호 찾기"), true);
    Glyph(156, false, false);
    Glyph(157, false, true);
    Glyph(133, true, false);
    Glyph(134, true, true);

    // Options window.
    CheckBox(137, 87, 16, QStringLiteral("아이디 저장"), false);
    CheckBox(138, 87, 16, QStringLiteral("아이디 저장"), true);
    CheckBox(135, 85, 16, QStringLiteral("자동 로그인"), false);
    CheckBox(136, 85, 16, QStringLiteral("자동 로그인"), true);
    ButtonPair(158, 159, 140, 39, QStringLiteral("공유기 설정"), Look::Secondary, 14);
    ButtonPair(164, 165, 140, 39, QStringLiteral("WIN 컨트롤"), Look::Secondary, 14);
    ButtonPair(162, 163, 76, 28, QStringLiteral("설정"), Look::Primary, 13);
    ButtonPair(131, 132, 76, 28, QStringLiteral("취소"), Look::Secondary, 13);

    // Status window.
    ButtonPair(151, 152, 76, 28, QStringLiteral("로그아웃"), Look::Secondary, 13);
    ButtonPair(139, 140, 76, 28, QStringLiteral("옵션"), Look::Secondary, 13);
    ButtonPair(142, 143, 76, 28, QStringLiteral("접속"), Look::Primary, 13);
    ButtonPair(144, 145, 76, 28, QStringLiteral("접속해제"), Look::Danger, 13);

    // Each size passed here matches the w and h its drawer uses for the fill and frame.
    SaveBitmap(150, 352, 514, LoginBackground);
    SaveBitmap(153, 352, 514, StatusBackground);
    SaveBitmap(141, 352, 359, OptionsBackground);

    // Each icon size is drawn directly at that size, with no 2x copy; the painter is ended before
    // the image is saved.
    for (int size : {16, 32, 48, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing);
        Icon(p, size);
        p.end();
        image.save(g_out + QStringLiteral("/icon_128_%1.png").arg(size));
    }
    return 0;
}
