// Fuzz target: any request text the user interface could send to the text-command service. The
// driver knows no master, so the requests run their full parsing and reply paths without traffic.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include "FuzzInput.h"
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
    int GetOpenUserInterfaceCount() override { return 1; }
    bool TakeClosingUserInterfaceControl() override { return false; }
};

// A directory of this process alone (runs side by side must not share files), removed at exit; the
// commands' relative file names land in it.
class Scratch {
public:
    Scratch() : dir_("varnex-text-command-fuzz-") { std::filesystem::current_path(dir_.Path()); }

private:
    testsupport::ScratchDirectory dir_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // File names inside the commands are relative to a scratch directory of this process, which
    // the run leaves as its working directory: the folders handed to the fuzzer must be absolute.
    static const Scratch scratch;
    (void)scratch;
    static Host host;
    static const std::shared_ptr<CTextCommandService> service =
        CTextCommandService::Create(host, std::make_shared<CSimpleIOLinkDriver>(), &host);

    // The request arrives as wide text.
    const std::u16string request = fuzzinput::Utf16({data, size});
    VARIANT reply;
    VariantInit(&reply);
    service->Serve(request, reply);
    VariantClear(&reply);
    return 0;
}
