// The small XML parser: any UTF-16 text gives a tree (or none) or the parser's own error.
#include <cstdlib>
#include "FuzzInput.h"
#include "SimpleDOMParser/SimpleDOMParser.h"
#include "uierror.h"

using namespace orvandi;

namespace {

void Walk(const SimpleElement& element)
{
    (void)element.name();
    (void)element.Text();
    const Attributes& attributes = element.Attributes();
    for (const std::u16string& key : attributes.Keys()) (void)attributes.Item(key);
    const SimpleElements& children = element.ChildElements();
    for (int i = 0; i < children.Count(); ++i) {
        const std::shared_ptr<SimpleElement> child = children.Item(i);
        if (!child) std::abort();
        Walk(*child);
    }
}

} // namespace

// First byte: bit 0 reads the rest as UTF-16 code-unit pairs, else byte by byte.
IOLINK_FUZZ_TARGET(bytes)
{
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    const std::u16string text = (mode & 1) ? fuzzinput::Utf16(bytes) : fuzzinput::Widened(bytes);
    std::shared_ptr<SimpleElement> root;
    try {
        root = SimpleDOMParser().Parse(text);
    } catch (const plat::ui::UiError& e) {
        if (e.Number() != SimpleDOMParser::kErrorNumber) std::abort();
        return;
    }
    if (root) Walk(*root);
}
