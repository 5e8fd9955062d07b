// A translation file (UTF-16 little-endian, with or without a byte-order mark) as the controls
// read it: its texts and languages are taken, or the reading fails with the runtime's error; the
// texts held before stay.
#include <cstdlib>
#include "ClsGUI/ClsGUI.h"
#include "FuzzInput.h"
#include "uierror.h"
#include "wtext.h"

using namespace orvandi;

// First byte: bit 0 takes the file's languages too, as for the first translation file.
IOLINK_FUZZ_TARGET(bytes)
{
    static fuzzinput::ScratchFile file(".xml");
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    const std::string& path = file.Write(bytes);
    const std::shared_ptr<ClsGUI> gui = ClsGUI::Create();
    gui->SetUILabel(u"Held", u"gehalten", u"held");
    try {
        gui->ReadSingleTranslationFile(plat::Utf8ToUtf16(path), (mode & 1) != 0);
    } catch (const plat::ui::UiError&) {
    }
    // Texts held before the file stay, whatever it holds.
    if (gui->Translations.Item(u"Held_de") != u"gehalten" || gui->Translations.Item(u"Held_en") != u"held") std::abort();
    for (std::int32_t language : {-1, 1031, 1033, 0})
        for (std::u16string_view key : {u"GENFrame1", u"Date", u""}) (void)gui->GetUILabel(key, language);
}
