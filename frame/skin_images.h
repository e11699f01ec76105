#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tulgo {

// Resource path of bitmap `id` (129..165) at 1x; the double-size image sits
// beside it with "@2x" before the extension.
QString SkinImagePath(int id);
// Bitmap `id` for this display: the @2x image on a high-density screen (its
// device pixel ratio set, so its size in layout pixels stays the 1x size).
// A null pixmap for 0 or an unknown number.
QPixmap LoadSkinPixmap(int id);
// Icon 128 in all its sizes.
QIcon ProgramIcon();

// Makes the Korean face available and maps the dialog faces the windows ask
// for ("Dotum", "MS Shell Dlg") to it. Call once after the application object
// exists.
void RegisterProgramFonts();
// The face the windows' texts are drawn with.
QString KoreanFontFamily();

}  // namespace tulgo
