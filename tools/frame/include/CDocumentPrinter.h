// Turns an FDT document into lines a person reads: one line per element, indented by depth, with
// its attributes as name="value" and its text. Namespace declarations are left out because they
// say nothing about the step; a text that is no XML is shown as such with the parser's reason.
#pragma once
#include <string>
#include <string_view>

class CDocumentPrinter {
public:
    // Lines end in "\n"; each starts with `indent`.
    static std::string Print(std::u16string_view document, const std::string& indent = "    ");
};
