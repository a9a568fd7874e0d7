#include "libraries/ktLib/Ktlocale.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kt {

namespace {

// The names a form may ask for, with and without the Chinese name.
const QStringList &songNames()
{
    static const QStringList names = {QStringLiteral(u"宋体"), QStringLiteral("SimSun"), QStringLiteral(u"新宋体"),
                                      QStringLiteral("NSimSun")};
    return names;
}

// Preference follows the order of the argument, not of the installed list; an empty result means
// none is present.
QString firstInstalled(const QStringList &families)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &f : families)
        if (installed.contains(f, Qt::CaseInsensitive))
            return f;
    return QString();
}

ChineseUi &state()
{
    static ChineseUi s;
    return s;
}

// Set before the work starts, so a failed translation load is not retried by a later call.
bool g_installed = false;

void installTranslations(QCoreApplication *app, ChineseUi &s)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *translator = new QTranslator(app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder)) {
        app->installTranslator(translator);
        s.translated = true;
        s.translationsFile = translator->filePath();
    } else {
        // Nothing was installed, so the translator is freed now instead of lingering as a child of
        // the application.
        delete translator;
    }
}

void installFaces(ChineseUi &s)
{
    // Song/Ming faces first (the look the forms ask for), then the sans
    // faces that cover the whole of GB 2312 and more.
    s.songFace = firstInstalled({QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                                 QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
                                 QStringLiteral("Source Han Serif SC"), QStringLiteral("AR PL New Sung")});
    s.sansFace = firstInstalled({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Zen Hei"),
                                 QStringLiteral("Droid Sans Fallback")});
    QStringList substitutes;
    if (!s.songFace.isEmpty())
        substitutes << s.songFace;
    if (!s.sansFace.isEmpty())
        substitutes << s.sansFace;
    if (!substitutes.isEmpty()) {
        const QStringList installed = QFontDatabase::families();
        // Each name is checked by itself: with only "SimSun" installed, the other three still get
        // substitutes.
        for (const QString &name : songNames())
            if (!installed.contains(name, Qt::CaseInsensitive))
                QFont::insertSubstitutions(name, substitutes);
    }
}

}  // namespace

ChineseUi installChineseUi(QCoreApplication *app)
{
    // A null application leaves the flag unset, so a later call can still install.
    if (g_installed || !app)
        return state();
    g_installed = true;
    ChineseUi &s = state();
    installTranslations(app, s);
    // The font database needs a QGuiApplication; a console program gets the translations only.
    if (qobject_cast<QGuiApplication *>(app))
        installFaces(s);
    return s;
}

ChineseUi installMissingChineseUi()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (g_installed || !app)
        return state();
    g_installed = true;
    // translate() returns its source text when no translator knows it, so an unchanged "OK" means
    // untranslated. Otherwise translated is set but translationsFile stays empty.
    ChineseUi &s = state();
    // Qt's dialogs ask for their button texts in this context.
    if (QCoreApplication::translate("QPlatformTheme", "OK") == QLatin1String("OK"))
        installTranslations(app, s);
    else
        s.translated = true;
    if (qobject_cast<QGuiApplication *>(app) && QFont::substitutes(songNames().first()).isEmpty())
        installFaces(s);
    return s;
}

QStringList songFaceSubstitutes()
{
    return QFont::substitutes(songNames().first());
}

}  // namespace kt
