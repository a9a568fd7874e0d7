#pragma once
// Ktlocale: the language and the fonts of a Chinese desktop application.
//
// installChineseUi, called once after the application object is made:
// - loads Qt's own Chinese translations ("qtbase_zh_CN" from Qt's
//   translations folder, QLibraryInfo::TranslationsPath; Debian ships them
//   in qt6-translations-l10n), so that Qt's standard buttons, file and
//   print dialogs and context menus speak Chinese whatever the system's
//   locale says;
// - maps the faces the forms ask for, "宋体" / "SimSun" and "新宋体" /
//   "NSimSun", to an installed Ming/Song face (AR PL UMing from Debian's
//   fonts-arphic-uming, or another Song face), then to an installed CJK
//   sans face (WenQuanYi Micro Hei, Noto Sans CJK ...) for what that face
//   lacks or where no Song face is installed, by font substitution. Where
//   the real face is installed it is used as it is.
// A second call changes nothing and answers what the first one did. The
// application keeps the translator (it is a child of the application).
//
// Not supported: other languages, switching the language at run time,
// translations of the product's own texts (they are Chinese already).

#include "ktLib_export.h"

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace kt {

struct ChineseUi {
    bool translated = false;   // Qt's Chinese translations are installed
    QString translationsFile;  // the file they came from, empty when none
    QString songFace;          // the installed face that stands for "宋体", empty when none
    QString sansFace;          // the installed CJK sans face behind it, empty when none
};

KTLIB_EXPORT ChineseUi installChineseUi(QCoreApplication *app);

// What a library (the module) calls when it starts in a host that may not
// have done the above: with an application object, installs the Chinese
// translations only when Qt's standard texts are not translated yet, and
// the face substitution only when "宋体" has none yet, so that what the
// host installed stays. Once, like installChineseUi (either call counts);
// without an application object it does nothing and may be called again.
KTLIB_EXPORT ChineseUi installMissingChineseUi();

// The faces that stand for "宋体" and "SimSun" after installChineseUi, in
// the order they are tried.
KTLIB_EXPORT QStringList songFaceSubstitutes();

}  // namespace kt
