// The frame reads whatever functions document the DTM answers; none may crash it, and every
// function it offers must come back as a function call that names that function.
#include <cstddef>
#include <cstdint>
#include <string>
#include "CFunctionDocument.h"
#include "FuzzInput.h"
#include "wtext.h"
#include "xmldom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const DtmFunction& function : CFunctionDocument::Parse(fuzzinput::Utf16({data, size}))) {
        if (function.label.empty()) __builtin_trap();
        plat::xml::IXMLDOMDocumentPtr call;
        if (FAILED(plat::xml::CreateDOMDocument(call)) || !call->loadXML(CFunctionDocument::FunctionCall(function)))
            __builtin_trap();
        const plat::xml::IXMLDOMNodePtr id = call->selectSingleNode(u"//@func:functionId");
        if (!id || id->nodeValue().value_or(u"") != plat::Utf8ToUtf16(std::to_string(function.id))) __builtin_trap();
    }
    return 0;
}
