/*
 * Runs the open and save dialog calls against a scripted provider that answers in place of a user.
 * Answers are queued with Choose or Cancel before the call, and each well-formed call takes the
 * next one and records its request. A chosen path comes back through the buffer the caller
 * supplied in lpstrFile, and a refused or cancelled call has to leave that buffer as it was. The
 * narrow calls go through the Dialog helper, the wide ones through a local lambda.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include "commdlg.h"
#include "filedialogprovider.h"

namespace {

using plat::ui::FileDialogKind;
using plat::ui::FileFilter;
using plat::ui::ScopedFileDialogProvider;
using plat::ui::ScriptedFileDialogs;

// A dialog structure over a buffer that starts with `proposed` and is filled up with NULs.
struct Dialog {
    explicit Dialog(const std::string& proposed, DWORD size = 128) : buffer(size, '\0')
    {
        // At most size - 1 bytes are copied, so the last byte stays NUL and Chosen always finds an
        // end.
        std::memcpy(buffer.data(), proposed.data(), std::min<std::size_t>(proposed.size(), size - 1));
        ofn.lStructSize = sizeof(OPENFILENAMEA);
        ofn.hwndOwner = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0x1234));
        // Label and pattern alternate, each ended by a NUL, and an empty string ends the list; the
        // literal's own terminator supplies that last NUL.
        ofn.lpstrFilter = "Logs\0*.txt\0All\0*.*\0";
        ofn.nFilterIndex = 1;
        // The structure points into this object's own buffer, so a copied Dialog would still have
        // its answer written into the original's.
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = size;
        ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    }
    // Reads up to the first NUL, leaving out the filling behind the name.
    std::string Chosen() const { return std::string(buffer.data()); }
    std::string buffer;
    OPENFILENAMEA ofn{};
};

TEST(FileDialog, TheProviderSeesTheRequestAndItsAnswerLandsInTheBuffer)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    // Answers are taken in the order queued: the first goes to the save dialog, the second to the
    // open dialog.
    script->Choose(u"/home/user/EventLog.txt");
    script->Choose(u"/data/DataStorage.ds");

    Dialog save("EventLog.txt");
    ASSERT_EQ(GetSaveFileNameA(&save.ofn), TRUE);
    EXPECT_EQ(save.Chosen(), "/home/user/EventLog.txt");
    Dialog open("DataStorage.ds");
    ASSERT_EQ(GetOpenFileNameA(&open.ofn), TRUE);
    EXPECT_EQ(open.Chosen(), "/data/DataStorage.ds");

    const auto requests = script->Requests();
    // Stops the test when a request is missing, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, FileDialogKind::Save);
    EXPECT_EQ(requests[1].kind, FileDialogKind::Open);
    EXPECT_EQ(requests[0].owner, save.ofn.hwndOwner);
    EXPECT_EQ(requests[0].fileName, u"EventLog.txt");
    EXPECT_EQ(requests[0].filters, (std::vector<FileFilter>{{u"Logs", u"*.txt"}, {u"All", u"*.*"}}));
    EXPECT_EQ(requests[0].filterIndex, 1u);
    // 0x800 for OFN_PATHMUSTEXIST and 0x4 for OFN_HIDEREADONLY, passed through unchanged.
    EXPECT_EQ(requests[0].flags, 0x804u);
}

TEST(FileDialog, CancelAndFailureAnswerFalseAndLeaveTheBuffer)
{
    {
        // This has to come before the provider is installed below: with none in force, the call
        // answers as a cancel does.
        Dialog noProvider("a.txt");
        EXPECT_EQ(GetSaveFileNameA(&noProvider.ofn), FALSE);
        EXPECT_EQ(noProvider.Chosen(), "a.txt");
    }
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    script->Cancel();
    Dialog cancelled("a.txt");
    EXPECT_EQ(GetOpenFileNameA(&cancelled.ofn), FALSE);
    EXPECT_EQ(cancelled.Chosen(), "a.txt");

    Dialog exhausted("a.txt"); // nothing scripted: the user cancels
    EXPECT_EQ(GetOpenFileNameA(&exhausted.ofn), FALSE);

    Dialog wrongSize("a.txt");
    // A size other than that of the structure marks the call as malformed, and it is refused
    // before the provider is asked.
    wrongSize.ofn.lStructSize = 4;
    EXPECT_EQ(GetOpenFileNameA(&wrongSize.ofn), FALSE);
    EXPECT_EQ(GetOpenFileNameA(nullptr), FALSE);
    // The two are the cancelled call and the one that found the script empty.
    EXPECT_EQ(script->Requests().size(), 2u); // malformed calls never reach the user
}

TEST(FileDialog, APathThatTheBufferOrTheCodePageCannotHoldIsRefused)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);

    // 16 characters and the NUL need 17 places in a buffer of 16. The path is refused whole, not
    // cut short, because a shortened path would name another file.
    script->Choose(std::u16string(16, u'x'));
    Dialog small("a", 16); // room for 15 characters and the NUL
    EXPECT_EQ(GetSaveFileNameA(&small.ofn), FALSE);
    EXPECT_EQ(small.Chosen(), "a");

    script->Choose(u"/tmp/\u4E2D.txt"); // would become "/tmp/?.txt": another file
    Dialog foreign("a");
    EXPECT_EQ(GetSaveFileNameA(&foreign.ofn), FALSE);

    // Both special characters exist in the narrow code page, where each takes a single byte: E9
    // and A7.
    script->Choose(u"/tmp/caf\u00E9\u00A7.txt");
    Dialog latin("a");
    ASSERT_EQ(GetSaveFileNameA(&latin.ofn), TRUE);
    EXPECT_EQ(latin.Chosen(), "/tmp/caf\xE9\xA7.txt");
}

// The wide form carries every name, and its buffer is its only limit.
TEST(FileDialog, TheWideFormCarriesEveryNameThatFitsItsBuffer)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    // Taking the dialog as a function pointer lets one body serve both open and save.
    const auto show = [](BOOL (*dialog)(LPOPENFILENAMEW), std::u16string proposed, DWORD size,
                         std::u16string& chosen) {
        std::u16string buffer(size, u'\0');
        // This copy has no limit of its own, so the proposed name must be shorter than size to
        // keep a NUL behind it.
        std::copy(proposed.begin(), proposed.end(), buffer.begin());
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = u"Content\0*.ds\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = size;
        ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
        const BOOL answer = dialog(&ofn);
        // Copied out before the local buffer goes away, and also after a refusal, so callers can
        // see that the proposed name survived.
        chosen = std::u16string(buffer.c_str());
        return answer;
    };
    // The names go beyond one narrow code page. The third also holds a character outside the
    // 16-bit range, which takes two UTF-16 units and must come back as an intact pair.
    const std::u16string names[] = {u"/tmp/\u0436\u0443\u0440\u043D\u0430\u043B.ds", u"/tmp/\u4E2D.txt",
                                    u"/tmp/\U0001F4C1 #1.ds", u"/tmp/caf\u00E9\u00A7.txt"};
    std::u16string chosen;
    for (const auto& name : names) {
        script->Choose(name);
        EXPECT_EQ(show(GetSaveFileNameW, u"\u0436.ds", 128, chosen), TRUE);
        EXPECT_EQ(chosen, name);
        script->Choose(name);
        EXPECT_EQ(show(GetOpenFileNameW, u"a.ds", 128, chosen), TRUE);
        EXPECT_EQ(chosen, name);
    }
    // Each round asks save first and open second, so entries 0 and 1 both belong to the first
    // name.
    EXPECT_EQ(script->Requests()[0].fileName, u"\u0436.ds");
    EXPECT_EQ(script->Requests()[0].filters, (std::vector<FileFilter>{{u"Content", u"*.ds"}}));
    EXPECT_EQ(script->Requests()[1].kind, FileDialogKind::Open);

    script->Choose(std::u16string(16, u'\u0436'));
    EXPECT_EQ(show(GetSaveFileNameW, u"a", 16, chosen), FALSE); // room for 15 characters and the NUL
    EXPECT_EQ(chosen, u"a");
    script->Cancel();
    EXPECT_EQ(show(GetOpenFileNameW, u"a", 16, chosen), FALSE);
    EXPECT_EQ(chosen, u"a");
}

} // namespace
