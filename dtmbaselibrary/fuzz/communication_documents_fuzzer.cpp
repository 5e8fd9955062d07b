// The documents the frame and the device DTMs send the communication framework: a scan request
// (read by the scan job), an abort document (read for its communication reference) and a channel
// parameter document (read by the channel for its id, tag and protection). Whatever they hold,
// they are answered or refused; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string>
#include "Communication/CChannel.h"
#include "Communication/CJobHandlerBase.h"
#include "Communication/CJobScanBase.h"
#include "Exceptions/CBaseException.h"
#include "Logging/CLogger.h"
#include "wtext.h"

namespace {

class ParsedScan : public CJobScanBase {
public:
    ParsedScan() : CJobScanBase(nullptr, nullptr) {}

protected:
    void DoExecute() override {}
};

class QuietLogger : public CLogger {
public:
    bool LogDirect(std::u16string_view) override { return true; }
    bool LogCategory(int, int, std::u16string_view, std::u16string_view, std::u16string_view,
                     std::u16string_view) override
    {
        return true;
    }
    bool Log(int, std::u16string_view, std::u16string_view, std::u16string_view, std::u16string_view) override
    {
        return true;
    }
    bool Configure(std::u16string_view) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QuietLogger logger;
    static const bool installed = (CLogger::Install(&logger), true);
    (void)installed;

    const std::u16string text = plat::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    auto* scan = new ParsedScan();
    try {
        scan->InitializeBase(u"fuzz", text, true);
        for (const auto& range : scan->GetAddressRanges())
            (void)range->GetBegin().size();
    } catch (const CBaseException&) {
    }
    scan->Release();

    // Not started: an abort only reads the document and finds no connection.
    CJobHandlerBase handler(nullptr, true);
    _bstr_t document(text);
    handler.AbortRequest(document.GetBSTR(), 0);

    // A channel without an owner still reads the document before it finds nowhere to keep it.
    CComObject<CChannel>* channel = nullptr;
    if (CComObject<CChannel>::CreateInstance(&channel) == S_OK) {
        channel->AddRef();
        channel->Init(CChannel::FlagFullChannel | CChannel::FlagAssignmentProtection, nullptr, nullptr, nullptr, 0);
        _bstr_t id(u"fuzz");
        channel->SetChannelId(id.GetBSTR());
        channel->SetParameterXML(document.GetBSTR());
        channel->Release();
    }
    return 0;
}
