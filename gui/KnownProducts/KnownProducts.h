// The master products that the interface knows, by product code: the first nine characters of the
// DTM's "GetProduct" answer, which are the master name ("USB2" and the five-character model
// number). The main control shows a product's logos and name, the About page its vendor block and
// manual. A code outside the table is an unknown master.
#pragma once
#include <span>
#include <string_view>

namespace orvandi {

struct KnownProduct {
    std::u16string_view code;
    std::u16string_view displayName;
    std::u16string_view partNumber;
    // Index into ImageLogo (1..7) and into ImageLogos (1..7) of the main control.
    int leftLogo;
    int rightLogo;
    // The About page's vendor block; an empty line stays empty.
    std::u16string_view company;
    std::u16string_view service;
    std::u16string_view web;
    // The manual: one file (manualGerman empty), a German and an English one, or the translation key
    // whose text is the file name; all empty: the default manual.
    std::u16string_view manualEnglish;
    std::u16string_view manualGerman;
    std::u16string_view manualKey;
};

// The manual for an empty product code and for products without one of their own.
inline constexpr std::u16string_view kDefaultManual = u"Generic_Quarnel_Master_V2.pdf";

std::span<const KnownProduct> KnownProducts();
// The row of a product code (compared exactly); null when there is none.
const KnownProduct* FindKnownProduct(std::u16string_view code);

} // namespace orvandi
