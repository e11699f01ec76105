#include "frame/skin_images.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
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
    const QString path = SkinImagePath(id);
    if (HighestPixelRatio() > 1.0) {
        QString dense = path;
        dense.insert(dense.size() - 4, QStringLiteral("@2x"));
        QPixmap pixmap(dense);
        if (!pixmap.isNull()) {
            pixmap.setDevicePixelRatio(2.0);
            return pixmap;
        }
    }
    return QPixmap(path);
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
    // fontconfig normally knows the face already; adding the files makes the
    // program independent of the font cache being up to date.
    for (const char* file : {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                             "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf"}) {
        const QString path = QString::fromLatin1(file);
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
    for (const char* face : {"Dotum", "MS Shell Dlg"})
        QFont::insertSubstitution(QString::fromLatin1(face), KoreanFontFamily());
    QFont base(QStringLiteral("MS Shell Dlg"));
    base.setPointSize(9);
    QGuiApplication::setFont(base);
}

}  // namespace tulgo
