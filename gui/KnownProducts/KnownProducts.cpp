/*
 * Keeps the known masters in one constexpr table and looks them up by product code. Both functions
 * hand out the table itself, as a span or a row pointer, so what they return stays valid while the
 * module is loaded and the caller frees nothing.
 */
#include "KnownProducts/KnownProducts.h"
#include <array>

namespace orvandi {
namespace {

constexpr std::u16string_view kCompany = u"Quarnel Automation GmbH, Kanalstra\u00DFe 12, 70173 Stuttgart";
constexpr std::u16string_view kService = u"Service: +49 711 4000 300, support@quarnel.example";
constexpr std::u16string_view kWeb = u"www.quarnel.example/io-link";

// Rows fill KnownProduct by position. The last three strings choose the manual: A1 names one file,
// A1 Plus an English and a German one, A2 a translation key, and the others leave all three empty.
constexpr std::array kProducts{
    KnownProduct{u"USB200A1B", u"Quarnel Master 2.0 A1", u"QM-2001-A1", 1, 1, kCompany, kService, kWeb,
                 u"Quarnel_Master_A1.pdf", u"", u""},
    KnownProduct{u"USB200A1C", u"Quarnel Master 2.0 A1 Plus", u"QM-2001-A1P", 2, 2, kCompany, kService, kWeb,
                 u"Quarnel_Master_A1P_EN.pdf", u"Quarnel_Master_A1P_DE.pdf", u""},
    KnownProduct{u"USB200A20", u"Quarnel Master 2.0 A2", u"QM-2002-A2", 3, 3, kCompany, kService, kWeb, u"", u"",
                 u"ABOUTManualA2"},
    KnownProduct{u"USB200B10", u"Quarnel Master 2.0 B1", u"QM-2010-B1", 4, 4, kCompany, kService, kWeb, u"", u"", u""},
    KnownProduct{u"USB200B11", u"Quarnel Master 2.0 B1 Plus", u"QM-2011-B1P", 5, 5, kCompany, kService, kWeb, u"",
                 u"", u""},
    KnownProduct{u"USB200C01", u"Quarnel Master 2.0 C1", u"QM-2020-C1", 6, 6, kCompany, u"", kWeb, u"", u"", u""},
    KnownProduct{u"USB200C02", u"Quarnel Master 2.0 C2", u"QM-2021-C2", 7, 7, kCompany, u"", u"", u"", u"", u""},
};

} // namespace

std::span<const KnownProduct> KnownProducts() { return kProducts; }

const KnownProduct* FindKnownProduct(std::u16string_view code)
{
    // The whole code must match, so u"USB200A1" finds no row.
    for (const KnownProduct& product : kProducts)
        if (product.code == code) return &product;
    return nullptr;
}

} // namespace orvandi
