// Turns an FDT document into lines a person reads: one line per element, indented by depth, with
// its attributes as name="value" and its text. Namespace declarations are left out because they
// say nothing about the step; a text that is no XML is shown as such with the parser's reason.
// Byte arrays (ISDU values, process data) are hexadecimal in the documents; where every byte is a
// printable character, the text they spell follows in brackets.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDocumentPrinter {
public:
    // Lines end in "\n"; each starts with `indent`.
    static std::string Print(std::u16string_view document, const std::string& indent = "    ");
    // "53 49 4D" and, when every byte is printable, the text: "53 49 4D (\"SIM\")".
    static std::string Bytes(const std::vector<std::uint8_t>& bytes);
    // The bytes of a text command's "OK:<count> <byte> <byte> ..." reply in decimal; none for any
    // other reply.
    static std::vector<std::uint8_t> ReplyBytes(std::u16string_view reply);
};
