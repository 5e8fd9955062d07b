#include "SaveFailure/SaveFailure.h"
#include <cerrno>
#include "ClsGUI/ClsGUI.h"
#include "Tools/Tools.h"

namespace orvandi {

std::u16string SaveFailureText(const ClsGUI& gui, const plat::SaveOutcome& outcome)
{
    const auto text = [&gui](std::u16string_view key) { return gui.GetUILabel(key, -1); };
    if (outcome.Refused()) return text(u"DSFileNotPermitted");
    switch (outcome.error) {
    case ENOSPC:
    case EDQUOT: return text(u"FILEDiskFull");
    case EROFS: return text(u"FILEReadOnly");
    case ENOENT:
    case ENOTDIR:
        // Only while the save looks for its folder is a name missing the folder's absence; later
        // it is the file or its folder changing under the save (another save of the same name,
        // a folder removed meanwhile).
        return text(outcome.failed == plat::SaveStep::Create ? u"FILENoFolder" : u"FILEChangedMeanwhile");
    case EAGAIN: return text(u"FILEChangedMeanwhile"); // the path led elsewhere once the file was written
    case EISDIR: return text(u"FILENotAFile");
    case EINVAL:
        // The writer's answer for a name that holds no plain file (a device, a pipe).
        if (outcome.failed == plat::SaveStep::Create) return text(u"FILENotAFile");
        break;
    default: break;
    }
    return text(u"DSFileUnwritable") + u" (" + text(u"ERRORCode") + u" " + Tools::DecimalText(outcome.error) + u")";
}

} // namespace orvandi
