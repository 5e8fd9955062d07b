/*
 * Swaps the application's set of Qt's own translated texts for the one that matches a locale name.
 */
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

} // namespace

bool InstallQtTranslations(const std::string& localeName)
{
    // The old set goes first, so an empty name or a failed load leaves none installed.
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed.get());
        g_installed.reset();
    }
    const QString locale = QString::fromStdString(localeName);
    if (locale.isEmpty()) return false;
    auto translator = std::make_unique<QTranslator>();
    // For de_AT this looks for qtbase_de_AT before the more general qtbase_de.
    if (!translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // Qt does not own an installed translator, so it must outlive this call.
    g_installed = std::move(translator);
    return true;
}

} // namespace plat::uiview
