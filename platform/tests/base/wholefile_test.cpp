#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include "EarlierFile.h"
#include "ScratchDirectory.h"
#include "wholefile.h"

namespace {

using testsupport::EarlierFile;
using testsupport::SavePlace;

const std::string kNew = "the new content, longer than the earlier one, and whole";

std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

// Every place, a whole save and one that the disk stops half-way: where the save is not done, the
// earlier file is exactly as it was and nothing stands beside it; where it is, the chosen name
// holds the new content with the earlier file's mode, a link stays a link, and the file's other
// name keeps the earlier content.
TEST(SaveFileWhole, NeverCostsTheEarlierFileAndReplacesItWhole)
{
    for (const SavePlace place : testsupport::kAllSavePlaces) {
        for (const bool halfWay : {false, true}) {
            SCOPED_TRACE(std::string(testsupport::PlaceName(place)) + (halfWay ? ", stopped half-way" : ", whole"));
            EarlierFile earlier(place);
            const auto arranged = earlier.Arrange();
            plat::SaveOutcome outcome;
            {
                std::optional<testsupport::ScopedFileSizeLimit> limit;
                if (halfWay) limit.emplace(kNew.size() / 2);
                outcome = plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew));
            }
            if (halfWay || earlier.RefusesSaves()) {
                EXPECT_FALSE(outcome.Saved());
                EXPECT_EQ(earlier.Changes(), "");
                continue;
            }
            ASSERT_TRUE(outcome.Saved()) << outcome.error;
            EXPECT_EQ(EarlierFile::Read(earlier.Chosen()), kNew);
            EXPECT_EQ(EarlierFile::Read(earlier.File()), kNew) << "the link's file is the one replaced";
            EXPECT_EQ(std::filesystem::is_symlink(earlier.Chosen()), place == SavePlace::Link);
            struct stat now {};
            ::stat(earlier.File().c_str(), &now);
            EXPECT_EQ(now.st_mode & 07777, 0640u);
            EXPECT_EQ(EarlierFile::Read((earlier.Folder() / "elsewhere" / "same-file.ds").string()), EarlierFile::kContent);
            const auto listing = earlier.Listing();
            EXPECT_EQ(listing.size(), place == SavePlace::Link ? 3u : 2u) << "a new file beside it";
        }
    }
}

// Where the tests run as root, the folders' refusals are made real by an unprivileged user.
TEST(SaveFileWhole, AFolderThatRefusesTheUserKeepsTheFile)
{
    for (const auto& [place, step, error] : {std::tuple{SavePlace::ReadOnlyFolder, plat::SaveStep::Create, EACCES},
                                            std::tuple{SavePlace::StickyFolder, plat::SaveStep::Replace, EPERM}}) {
        SCOPED_TRACE(testsupport::PlaceName(place));
        EarlierFile earlier(place);
        const auto status = testsupport::RunAsAnotherUser([&earlier, step = step, error = error] {
            const plat::SaveOutcome outcome = plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew));
            return outcome.failed == step && outcome.error == error ? 0 : 1;
        });
        if (!status) {
            if (place == SavePlace::StickyFolder) continue; // no other user's file to be had
            const plat::SaveOutcome outcome = plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew));
            EXPECT_EQ(outcome.failed, step);
            EXPECT_EQ(outcome.error, error);
        } else {
            EXPECT_EQ(*status, 0) << "the save was not refused as the folder refuses";
        }
        EXPECT_EQ(earlier.Changes(), "");
    }
}

// A process that dies while it writes leaves nothing beside the file; one that dies between the
// new file's naming and its rename leaves that one hidden file, whole.
TEST(SaveFileWhole, ACrashWhileWritingLeavesNothingBeside)
{
    for (const plat::SaveStep at : {plat::SaveStep::Write, plat::SaveStep::Replace}) {
        EarlierFile earlier(SavePlace::Plain);
        const pid_t child = ::fork();
        if (child == 0) {
            const plat::ScopedSaveFault crash([at](plat::SaveStep step, std::size_t) {
                if (step == at) ::raise(SIGKILL);
                return 0;
            });
            plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        if (at == plat::SaveStep::Write) {
            EXPECT_EQ(earlier.Changes(), "");
            continue;
        }
        std::vector<std::string> hidden;
        for (const auto& entry : std::filesystem::directory_iterator(earlier.Folder() / "place"))
            if (entry.path().filename() != "content.ds") hidden.push_back(entry.path().string());
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_TRUE(std::filesystem::path(hidden[0]).filename().string().starts_with(".content.ds."));
        EXPECT_EQ(EarlierFile::Read(hidden[0]), kNew);
        EXPECT_EQ(EarlierFile::Read(earlier.File()), EarlierFile::kContent);
    }
}

TEST(SaveFileWhole, WhatIsNoPlainFileIsRefusedAndALinkToNothingGetsItsFile)
{
    testsupport::ScratchDirectory dir("whole-file-");
    std::filesystem::create_directory(dir / "folder");
    std::ofstream(dir / "folder" / "inside") << "x";
    const plat::SaveOutcome folder = plat::SaveFileWhole((dir / "folder").string(), Bytes(kNew));
    EXPECT_EQ(folder.failed, plat::SaveStep::Create);
    EXPECT_EQ(folder.error, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));

    std::filesystem::create_symlink("new/target.ds", dir / "link.ds");
    EXPECT_EQ(plat::SaveFileWhole((dir / "link.ds").string(), Bytes(kNew)).error, ENOENT) << "its folder is missing";
    std::filesystem::create_directory(dir / "new");
    EXPECT_TRUE(plat::SaveFileWhole((dir / "link.ds").string(), Bytes(kNew)).Saved());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ds"));
    EXPECT_EQ(EarlierFile::Read((dir / "new" / "target.ds").string()), kNew);

    std::filesystem::create_symlink("loop", dir / "loop");
    EXPECT_EQ(plat::SaveFileWhole((dir / "loop").string(), Bytes(kNew)).error, ELOOP);
    EXPECT_EQ(plat::SaveFileWhole((dir / "missing" / "x.ds").string(), Bytes(kNew)).error, ENOENT);
}

} // namespace
