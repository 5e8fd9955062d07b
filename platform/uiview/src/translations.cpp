#include <QByteArray>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>
#include "uiview.h"

namespace plat::uiview {
namespace {

// The one set of Qt's texts installed now; replaced by the next.
std::unique_ptr<QTranslator> g_installed;

// The locale that messages follow, in the order the C library reads it: "de_DE.UTF-8" gives
// "de_DE". Empty for none, and for the C locale, whose texts are Qt's own.
QString MessagesLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString name = QString::fromLocal8Bit(qgetenv(variable));
        if (name.isEmpty()) continue;
        name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        return name == QLatin1String("C") || name == QLatin1String("POSIX") ? QString() : name;
    }
    return {};
}

} // namespace

bool InstallQtTranslations()
{
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed.get());
        g_installed.reset();
    }
    const QString locale = MessagesLocale();
    if (locale.isEmpty()) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    g_installed = std::move(translator);
    return true;
}

} // namespace plat::uiview
