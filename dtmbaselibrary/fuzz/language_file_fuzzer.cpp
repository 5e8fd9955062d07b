// The DTM's language files, the XML form and the binary form: a language loads or is refused
// with the library's exception, and the table answers for any key afterwards.
#include "ExpectedFailures.h"
#include "FuzzInput.h"
#include "Language/CLanguageSupportImpl.h"
#include "wtext.h"

// First byte: bit 0 reads the rest as a binary language file, else as XML text for the language
// that bit 1 picks (German or English).
IOLINK_FUZZ_TARGET(bytes)
{
    static fuzzinput::ScratchFile file(".bin");
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    CLanguageSupportImpl table;
    table.SetText(u"kept", u"before");
    const bool refused = Refused([&] {
        if (mode & 1)
            table.SetLanguageFromBinaryFile(plat::Utf8ToUtf16(file.Write(bytes)), (mode & 4) != 0);
        else
            table.SetLanguageFromString(fuzzinput::Widened(bytes), (mode & 2) ? u"1033" : u"1031", (mode & 4) != 0);
    });
    (void)refused;
    for (std::u16string_view key : {u"Hello", u"kept", u"", u"A"}) {
        (void)table.HasText(key);
        (void)table.GetText(key);
    }
    (void)table.GetLanguage();
}
