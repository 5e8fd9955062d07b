// Why a file a page writes itself (a log, an event list, data-storage content) was not saved, in
// the person's words and language.
#pragma once
#include <string>
#include "wholefile.h"

namespace orvandi {

class ClsGUI;

// What a person can mend named as such (no permission, a full or read-only disk, no such folder,
// a name that holds no file, the file changed by another save meanwhile); anything else as a file
// that cannot be written, with the system's error number.
std::u16string SaveFailureText(const ClsGUI& gui, const plat::SaveOutcome& outcome);

} // namespace orvandi
