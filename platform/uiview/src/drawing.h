// How the model's units, colours, fonts and captions become Qt's.
#pragma once
#include <string>
#include <string_view>
#include <QColor>
#include <QFont>
#include <QString>
#include "control.h"

namespace plat::uiview {

inline QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string FromQString(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// An OLE colour (an RGB value or a system colour) in the layer's colour scheme.
QColor ToQColor(plat::ui::OLE_COLOR color);

// The font, with a family the machine lacks replaced by a metric-compatible one that it has.
QFont ToQFont(const plat::ui::Font& font);
// The family that stands in for `family` on this machine.
QString SubstituteFamily(const QString& family);

// A caption as a label shows it: "&&" is one "&", a single "&" only marks the access key.
QString PlainCaption(std::u16string_view caption);

} // namespace plat::uiview
