// The master product line, defined once for every part of the system that has to recognise a
// master: the master library (which USB devices are masters, which identifications it accepts,
// the model names), the communication DTM (which listed masters its search takes), the user
// interface (logos, display names, part numbers, vendor blocks, manuals) and the simulated master
// (what it presents). Plain data only, so that each side can include it without linking anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessivo::products {

// ---- USB identities ----------------------------------------------------------------------------
// Instance ids read "USB\VID_xxxx&PID_xxxx\<serial>".

inline constexpr std::uint16_t kVendorBridge = 0x0403; // USB-serial bridge of the first generation
inline constexpr std::uint16_t kVendorMaster = 0x2843; // the master maker's own vendor id

// Bridge-era masters: recognised by the bridge's product id; a refused text anywhere in the
// instance id (the serial number included) rules a device out before the supported texts count.
inline constexpr const char* kBridgeVendorText = "VID_0403";
inline constexpr std::uint16_t kBridgeProductB95F = 0xB95F;
inline constexpr std::uint16_t kBridgeProductB958 = 0xB958;
inline constexpr const char* kBridgeSupported[2] = {"B95F", "B958"};
inline constexpr const char* kBridgeRefused[8] = {"B959", "B95A", "B95B", "B95C", "B95D", "B95E", "AAA0", "AAA1"};

inline constexpr const char* kMasterVendorText = "VID_2843";

// The numbers that the DTM's master search takes: the master name read as hexadecimal from its
// seventh character on. Every product below carries one of them; the one left over is a number
// the DTM would take but the library does not support.
inline constexpr std::uint16_t kDtmMasterNumbers[8] = {0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x20E, 0x210};

// ---- Identification --------------------------------------------------------------------------

// Family codes (reply bytes 3..4 of the master identification) that the library accepts.
inline constexpr const char* kAcceptedFamilies[4] = {"IM", "IQ", "MP", "UM"};

// Reply bytes 9 and 10 that the one identification row marked `needsExtraBytes` asks for.
inline constexpr std::uint8_t kExtraByte9 = 2;
inline constexpr std::uint8_t kExtraByte10 = 16;

// One row of the identification acceptance table.
struct IdentificationRow {
    std::uint16_t productCode = 0; // reply bytes 6..7, most significant byte first; 0: no row
    bool needsExtraBytes = false;  // accepted only with kExtraByte9 and kExtraByte10
};

// ---- The products -------------------------------------------------------------------------------

struct MasterProduct {
    // USB identity and the names derived from it: "USB2" + the product id's four digits
    // ("%05X") is the master name; it is also the model name and the nine-character product
    // code that the user interface keys its rows on.
    std::uint16_t usbProductId;
    const char* pidText;     // "PID_0" + three hexadecimal digits, as instance ids carry it
    const char* masterName;  // "USB2" + modelNumber
    const char* modelNumber; // five characters, the part after "USB2"

    // Identification: one row, or two for a product built in two hardware generations.
    IdentificationRow identification[2];

    // User interface.
    const char* displayName;
    int logoLeft;  // ImageLogo index, 1..7
    int logoRight; // ImageLogos index, 1..7
    const char* partNumber;           // the part number
    const char* partNumberRevision3;  // taken instead when the master revision begins with "3"; or null
    const char* vendorCompany;
    const char* vendorService;        // or null
    const char* vendorWeb;            // or null
    // Manual: one file, or a German and an English file, or a translation key whose text is the
    // file name; all null: kDefaultManual.
    const char* manual;
    const char* manualGerman;
    const char* manualEnglish;
    const char* manualKey;
};

inline constexpr const char* kCompany = "Quarnel Feldbus GmbH";
inline constexpr const char* kService = "Service: +49 7000 400 200";
inline constexpr const char* kWeb = "www.quarnel-feldbus.example";

inline constexpr MasterProduct kProducts[7] = {
    {0x201, "PID_0201", "USB200201", "00201", {{0x0201, false}, {}},
     "Quarnel Master 2.0 USB", 1, 1, "QM-20-0201", nullptr,
     kCompany, kService, kWeb, "Quarnel_Master_USB.pdf", nullptr, nullptr, nullptr},
    {0x202, "PID_0202", "USB200202", "00202", {{0x0202, false}, {}},
     "Quarnel Master 2.0 USB Compact", 2, 1, "QM-20-0202", nullptr,
     kCompany, kService, kWeb, nullptr, "Quarnel_Master_Compact_DE.pdf", "Quarnel_Master_Compact_EN.pdf", nullptr},
    {0x203, "PID_0203", "USB200203", "00203", {{0x0203, false}, {}},
     "Quarnel Master 2.0 USB Pro", 3, 2, "QM-20-0203", nullptr,
     kCompany, kService, kWeb, nullptr, nullptr, nullptr, "ABOUTManualPro"},
    {0x204, "PID_0204", "USB200204", "00204", {{0x0204, false}, {}},
     "Quarnel Master 2.0 USB Rail", 4, 2, "QM-20-0204", nullptr,
     kCompany, kService, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x205, "PID_0205", "USB200205", "00205", {{0x0205, false}, {}},
     "Quarnel Master 2.0 USB Panel", 5, 3, "QM-20-0205", nullptr,
     kCompany, nullptr, kWeb, "Quarnel_Master_Panel.pdf", nullptr, nullptr, nullptr},
    {0x206, "PID_0206", "USB200206", "00206", {{0x0206, false}, {}},
     "Quarnel Master 2.0 USB Service", 6, 3, "QM-20-0206", nullptr,
     kCompany, kService, kWeb, "Quarnel_Master_Service.pdf", nullptr, nullptr, nullptr},
    {0x20E, "PID_020E", "USB20020E", "0020E", {{0x020E, false}, {0x021E, true}},
     "Quarnel Master 2.0 USB Dual", 7, 4, "QM-20-020E", "QM-23-020E",
     kCompany, kService, kWeb, nullptr, "Quarnel_Master_Dual_DE.pdf", "Quarnel_Master_Dual_EN.pdf", nullptr},
};

// The one model whose name in the current master name unlocks the CPU-pin service command.
inline constexpr std::size_t kCpuPinProduct = 5;
inline constexpr const char* kCpuPinModel = kProducts[kCpuPinProduct].masterName;

// The identification acceptance table of the library: the rows of all products.
inline constexpr std::size_t kAcceptanceRows = 8;
struct AcceptedProduct {
    IdentificationRow row;
    const char* modelNumber;
};
inline constexpr auto kAcceptanceTable = [] {
    struct Table {
        AcceptedProduct rows[kAcceptanceRows];
    } t{};
    std::size_t n = 0;
    for (const MasterProduct& p : kProducts)
        for (const IdentificationRow& r : p.identification)
            if (r.productCode != 0) t.rows[n++] = {r, p.modelNumber};
    // A row too many or too few does not compile: the table has exactly eight rows.
    if (n != kAcceptanceRows) throw "the product line must give eight identification rows";
    return t;
}();

// The product whose nine-character product code (its master name) begins `text`, or null. The
// DTM's "GetProduct" answers the master name followed by the COM name, so only the first nine
// characters count, compared exactly.
constexpr const MasterProduct* FindProduct(std::string_view text)
{
    const std::string_view code = text.substr(0, 9);
    for (const MasterProduct& p : kProducts)
        if (code == p.masterName) return &p;
    return nullptr;
}

// Whether the DTM's master search takes a master with this number.
constexpr bool IsDtmMasterNumber(unsigned number)
{
    for (std::uint16_t n : kDtmMasterNumbers)
        if (n == number) return true;
    return false;
}

// ---- Texts of the product line as a whole ---------------------------------------------------------

// Display name of the line (the DTM's "USBProductName", the About page's device, the caption kept
// for a stored master that is missing) and its article number (the DTM's "USBArticleNumber").
inline constexpr const char* kLineDisplayName = "Quarnel Master 2.0";
inline constexpr const char* kLineArticleNumber = "QM-20";
// The line's colours as 0xRRGGBB, which its pictures (logos, status pictures) are drawn in.
inline constexpr std::uint32_t kLineBlue = 0x0A5C8A;   // the maker's blue: bands, marks, names
inline constexpr std::uint32_t kLineOrange = 0xF39200; // signal orange: the mark, accents
inline constexpr std::uint32_t kLineInk = 0x1F2A33;    // dark text on light ground
inline constexpr std::uint32_t kLineMist = 0xE8EEF2;   // light ground behind the logos
// The manual opened when no product is known or a product names none of its own.
inline constexpr const char* kDefaultManual = "Generic_Quarnel_Master_V2.pdf";

// Firmware versions behind the library's gates.
struct FirmwareVersion {
    int major, minor, patch;
};
inline constexpr FirmwareVersion kMinimumFirmware{1, 1, 8};
inline constexpr FirmwareVersion kTransparentModeFirmware{2, 0, 12};
inline constexpr FirmwareVersion kCommand114Firmware{2, 0, 15};

} // namespace tessivo::products
