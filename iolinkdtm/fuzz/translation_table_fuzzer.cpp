// The DTM's own translation file (UTF-16, scanned as text): any file fills the table or leaves it
// empty, within its limits, and every reader answers afterwards.
#include <cstdlib>
#include <iterator>
#include "FuzzInput.h"
#include "IOLink/CTranslationTable.h"

IOLINK_FUZZ_TARGET(bytes)
{
    static fuzzinput::ScratchFile file(".xml");
    CTranslationTable table;
    const int languages = table.Load(file.Write(bytes));
    if (languages != table.GetLanguageCount() || languages < 0 || languages > CTranslationTable::kMaxLanguages)
        std::abort();
    if (table.GetTranslationCount() < 0 || table.GetTranslationCount() > CTranslationTable::kMaxTranslations * static_cast<int>(std::size(CTranslationTable::kKeys)))
        std::abort();
    for (int i = -1; i <= languages; ++i) (void)table.GetLanguageIdText(i);
    for (int identifier : {1031, 1033, 0, -1})
        for (const std::u16string_view key : CTranslationTable::kKeys) {
            (void)table.GetTranslation(identifier, key);
            (void)table.GetTranslationOr(identifier, key, u"");
        }
}
