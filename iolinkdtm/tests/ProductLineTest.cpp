// The master product line seen from every side at once: each product the simulated master can
// present is listed by the master library, opened by it, taken by the DTM's master search and
// has the rows the user interface keys on its product code.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include "IOLink/CSimpleIOLinkDriver.h"
#include "tessivo_products.h"
#include "tessivo_test_support.h"

namespace {

namespace products = tessivo::products;
using tessivotest::Bench;

// Checks the table of master products against the library, the DTM and the user interface's
// lookup. The fixture's tests put a simulated master on a Bench, take its one listed entry and
// open it by that entry's port name; the bench must stay alive until the handle is destroyed. One
// test walks the whole table, the next tries masters that some of the three refuse, and the last
// checks the reading of names alone, without a bench.
class ProductLine : public tessivotest::TessivoTest {
protected:
    // The one entry the library lists for the bench's master.
    static DeviceEntry Listed(Bench& bench)
    {
        // Zeroed so that a failed listing still leaves empty strings to compare and return: the
        // EXPECTs below record the failure but don't stop the caller.
        DeviceEntry entries[10] = {};
        const int n = IOL_GetUSBDevices(entries, 10);
        EXPECT_EQ(n, 1);
        EXPECT_STREQ(entries[0].comName, bench.sim->ComName().c_str());
        return entries[0];
    }
};

std::string Format(const char* format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST_F(ProductLine, EveryProductIsListedOpenedFoundAndPresented)
{
    // These live outside the loop because they find duplicates across the whole table:
    // insert().second is false for a value seen before.
    std::set<unsigned> usbIds, productCodes;
    std::set<int> leftLogos;
    int rows = 0;
    // By reference, since FindProduct's result is compared with the address of the table's own
    // element; a copy would never match.
    for (const products::MasterProduct& p : products::kProducts) {
        SCOPED_TRACE(p.masterName);
        // The names follow from the USB product id by the library's naming rule.
        EXPECT_EQ(p.pidText, Format("PID_%04X", p.usbProductId));
        // Padding to five digits keeps the code at nine characters: 0x20E gives "0020E" and so
        // "USB20020E".
        EXPECT_EQ(p.masterName, Format("USB2%05X", p.usbProductId));
        EXPECT_EQ(std::string("USB2") + p.modelNumber, p.masterName);
        EXPECT_TRUE(usbIds.insert(p.usbProductId).second) << "USB product id used twice";

        // The user interface's rows.
        EXPECT_EQ(products::FindProduct(p.masterName), &p);
        // A port name behind the code must not disturb the lookup, as IOL_CreateEx hands out the
        // two joined.
        EXPECT_EQ(products::FindProduct(std::string(p.masterName) + "COM5"), &p);
        EXPECT_GE(p.logoLeft, 1);
        EXPECT_LE(p.logoLeft, 7);
        EXPECT_GE(p.logoRight, 1);
        EXPECT_LE(p.logoRight, 7);
        EXPECT_TRUE(leftLogos.insert(p.logoLeft).second) << "two products share their logo";
        EXPECT_GT(std::strlen(p.displayName), 0u);
        EXPECT_GT(std::strlen(p.partNumber), 0u);
        EXPECT_GT(std::strlen(p.vendorCompany), 0u);
        EXPECT_EQ(p.manualGerman == nullptr, p.manualEnglish == nullptr) << "a manual pair lacks one language";
        // Counting the German manual alone is enough, because the check above ties the English one
        // to it.
        EXPECT_LE((p.manual ? 1 : 0) + (p.manualGerman ? 1 : 0) + (p.manualKey ? 1 : 0), 1) << "two kinds of manual";

        for (int row = 0; row < 2; ++row) {
            // Product code 0 marks an unused identification row, which is neither simulated nor
            // counted.
            if (p.identification[row].productCode == 0) continue;
            SCOPED_TRACE(row);
            ++rows;
            EXPECT_TRUE(productCodes.insert(p.identification[row].productCode).second) << "product code used twice";
            Bench bench(simmaster::ProductOptions(p, row));
            const DeviceEntry entry = Listed(bench);
            EXPECT_STREQ(entry.masterName, p.masterName);
            EXPECT_EQ(CSimpleIOLinkDriver::MasterNumberOf(entry.masterName), p.usbProductId);
            EXPECT_TRUE(CSimpleIOLinkDriver::IsAcceptedMaster(entry.masterName));

            char name[16];
            const int handle = IOL_CreateEx(entry.comName, name);
            // An ASSERT, because the name and the calls below need an open handle.
            ASSERT_GE(handle, 1);
            // The 16-byte buffer holds 15 characters and the terminator: nine of the code leave
            // six for the port name, and the rest is cut.
            EXPECT_EQ(std::string(name), (std::string(p.masterName) + entry.comName).substr(0, 15));
            // What the DTM answers to "GetProduct" keys the user interface's row.
            EXPECT_EQ(products::FindProduct(name), &p);
            const bool cpuPinModel = &p == &products::kProducts[products::kCpuPinProduct];
            // Only -13 counts as lacking the CPU pin; any other result, even another error, passes
            // for the model that has it.
            EXPECT_EQ(IOL_SetCPU_Pin(handle, 1, 0) != -13, cpuPinModel);
            EXPECT_EQ(IOL_Destroy(handle), 0);
        }
    }
    // Catches a row dropped from the table or skipped because its product code became 0.
    EXPECT_EQ(rows, static_cast<int>(products::kAcceptanceRows));
    EXPECT_EQ(products::FindProduct(""), nullptr);
    EXPECT_EQ(products::FindProduct("USB20020"), nullptr); // a code is nine characters
}

// The three judges differ: 0x210 passes the DTM's number check but has no row and fails to open
// with -2, while a known product id with an unknown product code passes both and fails only on
// opening, with -9. For the bridge-era name, octal 12345 is decimal 5349, padded to "05349".
TEST_F(ProductLine, MastersOutsideTheLineAreRefusedWhereTheyShouldBe)
{
    struct Case {
        const char* what;
        simmaster::Options options;
        const char* masterName;
        bool dtmTakes;
        bool uiRow; // the user interface knows the product code
        int create; // > 0: a handle
    } cases[] = {
        {"unsupported product id", simmaster::UnsupportedProductOptions(), "USB200207", false, false, -2},
        {"number the DTM takes but no product carries", [] {
             simmaster::Options o;
             o.usbProductId = 0x210;
             return o;
         }(), "USB200210", true, false, -2},
        {"product of the line with an unknown product code", [] {
             simmaster::Options o;
             o.productCode = 0x7777;
             return o;
         }(), "USB200201", true, true, -9},
        {"row that needs its extra bytes, without them", [] {
             // Relies on the table's order: element 6 must be USB20020E, or the name check below
             // fails.
             simmaster::Options o = simmaster::ProductOptions(products::kProducts[6], 1);
             o.extraByte10 = 0;
             return o;
         }(), "USB20020E", true, true, -9},
        // Bridge-era masters keep their rules: the serial number names them (00012345 octal).
        {"bridge-era master", simmaster::BridgeMasterOptions(), "USB205349", false, false, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(c.options);
        const DeviceEntry entry = Listed(bench);
        EXPECT_STREQ(entry.masterName, c.masterName);
        EXPECT_EQ(CSimpleIOLinkDriver::IsAcceptedMaster(entry.masterName), c.dtmTakes);
        EXPECT_EQ(products::FindProduct(entry.masterName) != nullptr, c.uiRow);
        const int handle = IOL_Create(entry.comName);
        if (c.create > 0) {
            EXPECT_GE(handle, 1);
            EXPECT_EQ(IOL_Destroy(handle), 0);
        } else {
            EXPECT_EQ(handle, c.create);
        }
    }
}

// Characters from the seventh on are read as hexadecimal, so "USB205349" gives 0x349 and the "05"
// before it is ignored. With no digits there the number is 0xC9, which isn't accepted. Acceptance
// is no plain range: 0x207 is refused between 0x201 and 0x20E.
TEST(ProductLineNames, TheDtmReadsTheNumberFromTheSeventhCharacter)
{
    const struct {
        const char* name;
        unsigned number;
        bool taken;
    } cases[] = {
        {"USB200201", 0x201, true}, {"USB20020E", 0x20E, true}, {"USB200210", 0x210, true},
        {"USB200207", 0x207, false}, {"USB200A1B", 0xA1B, false}, {"USB205349", 0x349, false},
        {"USB200", 0xC9, false},     {"USB200xyz", 0xC9, false},  {"", 0xC9, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSimpleIOLinkDriver::MasterNumberOf(c.name), c.number) << c.name;
        EXPECT_EQ(CSimpleIOLinkDriver::IsAcceptedMaster(c.name), c.taken) << c.name;
    }
}

} // namespace
