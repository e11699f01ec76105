#include "frame/skin_images.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QScreen>

#include <mutex>

// The images are compiled into the UI library; referencing the set-up here
// keeps the linker from dropping them.
static void InitSkinResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(res); });
}

namespace tulgo {
namespace {

qreal HighestPixelRatio()
{
    qreal ratio = 1.0;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        ratio = app->devicePixelRatio();
        for (QScreen* screen : QGuiApplication::screens())
            ratio = std::max(ratio, screen->devicePixelRatio());
    }
    return ratio;
}

}  // namespace

QString SkinImagePath(int id)
{
    return QStringLiteral(":/res/bitmap_%1.png").arg(id);
}

QPixmap LoadSkinPixmap(int id)
{
    if (id <= 0)
        return {};
    InitSkinResources();
    // Windows share many images (the top-strip glyphs, the pressed images
    // that double as hover images); each is decoded once.
    const bool dense = HighestPixelRatio() > 1.0;
    const QString key = QStringLiteral("tulgo-skin-%1-%2").arg(id).arg(dense ? 2 : 1);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QString path = SkinImagePath(id);
    if (dense) {
        QString densePath = path;
        densePath.insert(densePath.size() - 4, QStringLiteral("@2x"));
        if (pixmap.load(densePath))
            pixmap.setDevicePixelRatio(2.0);
    }
    if (pixmap.isNull())
        pixmap.load(path);
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon ProgramIcon()
{
    InitSkinResources();
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/res/icon_128_%1.png").arg(size), QSize(size, size));
    return icon;
}

QString KoreanFontFamily()
{
    return QStringLiteral("NanumGothic");
}

void RegisterProgramFonts()
{
    // fontconfig normally knows the face already; the files are added only
    // when it does not (a stale font cache), since adding them costs memory.
    if (!QFontDatabase::families().contains(KoreanFontFamily(), Qt::CaseInsensitive)) {
        for (const char* file : {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                                 "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf"}) {
            const QString path = QString::fromLatin1(file);
            if (QFile::exists(path))
                QFontDatabase::addApplicationFont(path);
        }
    }
    for (const char* face : {"Dotum", "MS Shell Dlg"})
        QFont::insertSubstitution(QString::fromLatin1(face), KoreanFontFamily());
    QFont base(QStringLiteral("MS Shell Dlg"));
    base.setPointSize(9);
    QGuiApplication::setFont(base);
}

}  // namespace tulgo
