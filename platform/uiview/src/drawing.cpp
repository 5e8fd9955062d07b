/*
 * Converts the model's colours, fonts, captions and twips into what Qt draws with. ToQFont asks
 * SubstituteFamily for an installed family and then adjusts the size to the family it got; the
 * other conversions stand alone. The only state kept between calls is SubstituteFamily's table of
 * earlier answers.
 */
#include "drawing.h"
#include <array>
#include <QFontDatabase>
#include <QHash>
#include <QWidget>
#include "systemcolors.h"
#include "uiview.h"

namespace plat::uiview {

QColor ToQColor(plat::ui::OLE_COLOR color)
{
    const COLORREF rgb = plat::ui::ResolveColor(color);
    // A COLORREF keeps red in its lowest byte, so 0x0000FF becomes QColor(255, 0, 0).
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF));
}

QString SubstituteFamily(const QString& family)
{
    // Answers stay for the life of the process: a font added later is not noticed for a family
    // already asked about.
    static QHash<QString, QString> chosen;
    const auto known = chosen.constFind(family);
    if (known != chosen.constEnd()) return *known;

    // The families the pages name, each with stand-ins of the same widths, best first.
    struct Stand {
        const char* family;
        std::array<const char*, 3> standIns;
    };
    static constexpr std::array<Stand, 10> kStandIns{{
        {"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
        {"Helvetica", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
        {"MS Sans Serif", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
        {"Microsoft Sans Serif", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
        {"Segoe UI", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
        {"Tahoma", {"DejaVu Sans", "Liberation Sans", "Arimo"}},
        {"Verdana", {"DejaVu Sans", "Liberation Sans", "Arimo"}},
        {"Times New Roman", {"Liberation Serif", "Tinos", "DejaVu Serif"}},
        {"Courier New", {"Liberation Mono", "Cousine", "DejaVu Sans Mono"}},
        {"Courier", {"Liberation Mono", "Cousine", "DejaVu Sans Mono"}},
    }};
    const QStringList families = QFontDatabase::families();
    QString result = family;
    if (!families.contains(family, Qt::CaseInsensitive)) {
        for (const Stand& stand : kStandIns) {
            if (family.compare(QLatin1String(stand.family), Qt::CaseInsensitive) != 0) continue;
            for (const char* standIn : stand.standIns)
                if (families.contains(QLatin1String(standIn), Qt::CaseInsensitive)) {
                    result = QLatin1String(standIn);
                    break;
                }
            break;
        }
        // An unknown family: the sans-serif stand-in rather than whatever the system picks.
        if (result == family)
            for (const char* standIn : {"Liberation Sans", "DejaVu Sans"})
                if (families.contains(QLatin1String(standIn), Qt::CaseInsensitive)) {
                    result = QLatin1String(standIn);
                    break;
                }
    }
    chosen.insert(family, result);
    return result;
}

QFont ToQFont(const plat::ui::Font& font)
{
    const QString family = ToQString(font.name);
    const QString drawn = SubstituteFamily(family);
    QFont qfont(drawn);
    // A size of zero or less means unset here; Qt accepts only point sizes above zero.
    double size = font.size > 0 ? font.size : 8.25;
    // MS Sans Serif is a bitmap font whose letters run narrower than Arial's at the same size; its
    // stand-in is drawn a size smaller (8.25 points as 7.5), so that a text takes the room the
    // controls were designed for instead of running past a tree's or a panel's edge.
    if (family.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 &&
        drawn.compare(family, Qt::CaseInsensitive) != 0)
        size *= 10.0 / 11.0;
    qfont.setPointSizeF(size);
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    qfont.setUnderline(font.underline);
    return qfont;
}

QString PlainCaption(std::u16string_view caption)
{
    QString plain;
    plain.reserve(static_cast<qsizetype>(caption.size()));
    for (std::size_t i = 0; i < caption.size(); ++i) {
        // A pair is consumed together and a lone mark is dropped, also at the very end: "Save &&
        // E&xit" gives "Save & Exit", and "&&&File" gives "&File".
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                plain += QChar(u'&');
                ++i;
            }
            continue;
        }
        plain += QChar(caption[i]);
    }
    return plain;
}

int TwipsToPixels(int twips, const QWidget* widget)
{
    const int dpi = widget != nullptr ? widget->logicalDpiX() : 96;
    // An inch has 1440 twips: 300 twips are 20 pixels at 96 dots per inch and 25 at 120.
    const double pixels = static_cast<double>(twips) * dpi / 1440.0;
    // The cast cuts towards zero, so half a pixel is added away from zero first: 8 twips (0.53)
    // give 1, and -8 give -1.
    return static_cast<int>(pixels < 0 ? pixels - 0.5 : pixels + 0.5);
}

int PixelsToTwips(int pixels, const QWidget* widget)
{
    // The resolution is a divisor here, so a value of zero also falls back to 96. Going there and
    // back is not exact: 100 twips round to 7 pixels, which return as 105 twips.
    const int dpi = widget != nullptr && widget->logicalDpiX() > 0 ? widget->logicalDpiX() : 96;
    const double twips = static_cast<double>(pixels) * 1440.0 / dpi;
    return static_cast<int>(twips < 0 ? twips - 0.5 : twips + 0.5);
}

} // namespace plat::uiview
