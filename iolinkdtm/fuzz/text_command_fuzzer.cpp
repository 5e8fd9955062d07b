// Fuzz target: any request text the user interface could send to the text-command service. The
// driver knows no master, so the requests run their full parsing and reply paths without traffic.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CTextCommandService.h"
#include "IOLink/ITextCommandHost.h"
#include "oleauto.h"

namespace {

class Host : public ITextCommandHost {
public:
    std::u16string GetMasterIdentifier() override { return {}; }
    int GetLanguageId() override { return 1033; }
    std::u16string GetBuildDate() override { return u"2021-12-15"; }
    void UpdateValidationFromChild() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // File names inside the commands are relative to a scratch directory of this run.
    static const bool inScratch = [] {
        const auto dir = std::filesystem::temp_directory_path() / "varnex-text-command-fuzz";
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        return true;
    }();
    (void)inScratch;
    static Host host;
    static CSimpleIOLinkDriver driver;
    static CTextCommandService service(host, driver, &service);

    // Two bytes per UTF-16 unit: the request arrives as wide text.
    std::u16string request(size / 2, u'\0');
    for (std::size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    VARIANT reply;
    VariantInit(&reply);
    service.Serve(request, reply);
    VariantClear(&reply);
    return 0;
}
