// Writes the udev rules for the masters the library supports, from the library's own product
// table, so that the two cannot drift apart:
//
//   tessivo_udev_rules <rules file>
#include <cctype>
#include <cstdio>
#include <string>
#include "tessivo_products.h"

namespace {

namespace products = tessivo::products;

std::string Hex4(unsigned value)
{
    char text[8];
    // The mask keeps the low 16 bits, so the text is at most four digits and its terminator and
    // fits the buffer. Padding and lower case matter because udev compares text: 0x20E must give
    // "020e", not "20e".
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// "PID_020E" -> "020e", as sysfs shows it.
std::string ProductDigits(const char* pid)
{
    // Skips the four characters of "PID_", so `pid` must be at least that long.
    std::string digits(pid + 4);
    for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
}

std::string Match(unsigned vendor, const std::string& product)
{
    // The ids belong to the USB device above the tty, hence ATTRS, which searches the parents;
    // udev requires both matches in one rule to hold on the same parent.
    return "ATTRS{idVendor}==\"" + Hex4(vendor) + "\", ATTRS{idProduct}==\"" + product + "\", GOTO=\"tessivo_master\"\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessivo_udev_rules <rules file>\n");
        return 2;
    }
    std::string rules =
        "# USB IO-Link masters: their serial ports are read and written by the dialout group, and a\n"
        "# USB serial adapter that has a latency timer passes received bytes on at once (a request\n"
        "# waits for its reply, so the timer's default delay would be added to every request).\n"
        "ACTION==\"remove\", GOTO=\"tessivo_end\"\n"
        "SUBSYSTEM!=\"tty\", GOTO=\"tessivo_end\"\n";
    for (const auto& product : products::kProducts)
        rules += Match(products::kVendorMaster, ProductDigits(product.pidText));
    for (unsigned pid : {products::kBridgeProductB95F, products::kBridgeProductB958})
        rules += Match(products::kVendorBridge, Hex4(pid));
    // A tty that matched no product runs into this GOTO; without it, it would fall through the
    // label and get the masters' group and mode.
    rules +=
        "GOTO=\"tessivo_end\"\n"
        "\n"
        "LABEL=\"tessivo_master\"\n"
        "GROUP=\"dialout\", MODE=\"0660\"\n"
        "TEST==\"device/latency_timer\", ATTR{device/latency_timer}=\"1\"\n"
        "\n"
        "LABEL=\"tessivo_end\"\n";
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fputs(rules.c_str(), out) >= 0;
    // Buffered text may reach the disk only here, so a full disk can show up in fclose alone. It
    // stands first in the condition so that the file is closed even after a failed write.
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
