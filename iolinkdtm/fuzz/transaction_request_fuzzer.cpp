// Fuzz target: any document a device DTM could send as a transaction request, read as the
// transaction job reads it when the request is made: its kind, the attributes of that kind and
// the decoded byte array. Refusals are exceptions; anything else that goes wrong is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include "IOLink/CIOLinkXMLExtractor.h"
#include "Utilities/CConversions.h"
#include "wtext.h"

namespace {

template <class Read>
void Try(Read read)
{
    try {
        read();
    } catch (...) {
        // A refusal: the job would not be made.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string request =
        plat::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    CIOLinkXMLExtractor extractor;
    try {
        extractor.LoadXML(request);
    } catch (...) {
        return 0;
    }
    Try([&] { extractor.GetRequestKind(); });
    Try([&] { extractor.GetCommunicationReference(); });
    Try([&] { extractor.GetIndex(); });
    Try([&] { extractor.GetSubIndex(); });
    Try([&] { extractor.IsDirectionOutput(); });
    Try([&] { extractor.GetPdValid(); });
    Try([&] {
        ULONG length = 0;
        CConversions::to_byte_array(extractor.GetByteArray(), length, false);
    });
    return 0;
}
