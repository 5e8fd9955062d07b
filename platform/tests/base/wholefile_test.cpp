#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include "EarlierFile.h"
#include "ScratchDirectory.h"
#include "wholefile.h"

namespace {

using testsupport::EarlierFile;
using testsupport::SavePlace;

const std::string kNew = "the new content, longer than the earlier one, and whole";

std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

std::set<std::string> Names(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A save killed at `at` in a child process, as a crash would stop it; `named` makes the new file a
// named one from the start, as on file systems without unnamed files.
bool SaveKilled(const std::string& path, plat::SaveStep at, bool named)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const plat::ScopedSaveFault crash([at, named](plat::SaveStep step, std::size_t written) {
            if (step == plat::SaveStep::Unnamed && named) return EOPNOTSUPP;
            if (step == at && (at != plat::SaveStep::Write || written > 0)) ::raise(SIGKILL);
            return 0;
        });
        plat::SaveFileWhole(path, Bytes(kNew));
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// Runs `body` in a child process and answers what it reported: empty when everything held, else
// its failures, or "skip: " and why it could not run.
std::string InChildProcess(const std::function<std::string()>& body)
{
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("the child process threw: ") + e.what();
        }
        for (std::size_t sent = 0; sent < report.size();) {
            const ssize_t n = ::write(pipe[1], report.data() + sent, report.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) report += "the child process died";
    return report;
}

// A mount namespace of the calling process's own, so that what it mounts is gone with it.
std::string OwnMounts()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("skip: no mount namespace of its own (") + std::strerror(errno) + ")";
    return "";
}

// A check in a child process that gathers what did not hold.
struct Checks {
    std::string failures;
    void operator()(bool held, const std::string& what)
    {
        if (!held) failures += what + "; ";
    }
};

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

// Where the tests run as root, the refusals are made real by an unprivileged user: a folder the
// user cannot write, a sticky shared folder holding another user's file, and a file the user may
// not write in a folder everybody may (the folder would let the rename through, and the user would
// become the file's owner).
TEST(SaveFileWhole, AFolderThatRefusesTheUserKeepsTheFile)
{
    for (const auto& [place, step, error] : {std::tuple{SavePlace::ReadOnlyFolder, plat::SaveStep::Create, EACCES},
                                            std::tuple{SavePlace::StickyFolder, plat::SaveStep::Replace, EPERM},
                                            std::tuple{SavePlace::FileNotWritable, plat::SaveStep::Create, EACCES}}) {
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

// A file system that keeps no modes (FAT through FUSE) refuses the mode change; that is no reason
// to refuse the save, as a plain write there succeeds. For a new name and over an earlier file,
// with the new file unnamed and, as on file systems without unnamed files, named.
TEST(SaveFileWhole, AModeTheFileSystemCannotKeepIsNoReasonToRefuse)
{
    for (const bool named : {false, true}) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (earlier ? ", over an earlier file" : ", a new name"));
            testsupport::ScratchDirectory dir("whole-file-");
            const std::string path = (dir / "content.ds").string();
            if (earlier) std::ofstream(path) << EarlierFile::kContent;
            const plat::ScopedSaveFault noModes([named](plat::SaveStep step, std::size_t) {
                if (step == plat::SaveStep::Mode) return ENOSYS;
                return step == plat::SaveStep::Unnamed && named ? EOPNOTSUPP : 0;
            });
            const plat::SaveOutcome outcome = plat::SaveFileWhole(path, Bytes(kNew));
            EXPECT_TRUE(outcome.Saved()) << std::strerror(outcome.error);
            EXPECT_EQ(EarlierFile::Read(path), kNew);
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"content.ds"});
        }
    }
}

// The new file's hidden name is longer than the chosen one; it is cut so that every name the folder
// allows (up to 255 bytes, several of them per character) can be saved, named or unnamed, and a
// leftover of a save that died with such a name is a proper name the next save removes.
TEST(SaveFileWhole, EveryNameThatFitsTheFolderCanBeSaved)
{
    std::string cyrillic;
    for (int i = 0; i < 126; ++i) cyrillic += "\xD0\xB6";
    for (const std::string& name : {std::string(245, 'n') + ".ds", std::string(247, 'n') + ".ds",
                                    std::string(252, 'n') + ".ds", cyrillic + ".ds"}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::to_string(name.size()) + " bytes, " + (named ? "named" : "unnamed"));
            testsupport::ScratchDirectory dir("whole-file-");
            const std::string path = (dir / name).string();
            const plat::ScopedSaveFault noUnnamed([named](plat::SaveStep step, std::size_t) {
                return step == plat::SaveStep::Unnamed && named ? EOPNOTSUPP : 0;
            });
            for (const std::string& content : {std::string("first"), kNew}) {
                const plat::SaveOutcome outcome = plat::SaveFileWhole(path, Bytes(content));
                ASSERT_TRUE(outcome.Saved()) << std::strerror(outcome.error);
                EXPECT_EQ(EarlierFile::Read(path), content);
            }
            ASSERT_TRUE(SaveKilled(path, plat::SaveStep::Replace, named));
            std::set<std::string> names = Names(dir.Path());
            ASSERT_EQ(names.size(), 2u);
            names.erase(name);
            const std::string& leftover = *names.begin();
            EXPECT_LE(leftover.size(), 255u);
            // Cut at the start of a character: what is left of the name is whole characters.
            const std::string kept = leftover.substr(1, leftover.size() - std::string(".XXXXXX.saving.").size());
            EXPECT_TRUE(name.starts_with(kept) && (kept.size() == name.size() || (name[kept.size()] & 0xC0) != 0x80))
                << leftover;
            ASSERT_TRUE(plat::SaveFileWhole(path, Bytes(kNew)).Saved());
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{name});
        }
    }
}

// A save that dies before its rename leaves its hidden file, named while it was written where the
// file system has no unnamed files (NTFS through FUSE). The next save of that name removes every
// such leftover, and nothing else: not the file of a save of the name still under way (it holds a
// lock on it), a person's file of a like name, or another name's leftover.
TEST(SaveFileWhole, ALeftoverOfAnEarlierSaveIsRemovedByTheNextOne)
{
    EarlierFile earlier(SavePlace::Plain);
    const std::filesystem::path place = earlier.Folder() / "place";
    ASSERT_TRUE(SaveKilled(earlier.Chosen(), plat::SaveStep::Write, true));
    ASSERT_TRUE(SaveKilled(earlier.Chosen(), plat::SaveStep::Write, true));
    ASSERT_TRUE(SaveKilled(earlier.Chosen(), plat::SaveStep::Replace, false));
    ASSERT_EQ(Names(place).size(), 4u) << "three leftovers beside the file";
    EXPECT_EQ(EarlierFile::Read(earlier.File()), EarlierFile::kContent);

    const std::set<std::string> kept{"content.ds", ".content.ds.AbCdEf.saving", ".content.ds.backup",
                                     ".other.ds.AbCdEf.saving"};
    for (const std::string& name : kept)
        if (name != "content.ds") std::ofstream(place / name) << "not a leftover";
    const int underWay = ::open((place / ".content.ds.AbCdEf.saving").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(underWay, LOCK_EX), 0);
    const plat::SaveOutcome outcome = plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew));
    ::close(underWay);
    ASSERT_TRUE(outcome.Saved()) << std::strerror(outcome.error);
    EXPECT_EQ(EarlierFile::Read(earlier.File()), kNew);
    EXPECT_EQ(Names(place), kept);
}

// Links are followed as an open by this user follows them, so that the system's own protection
// holds for a save too: a link the system does not follow is not followed by a save, and the file
// it names stays as it was. Here a mount that follows no links, in a mount namespace of the test's
// own.
TEST(SaveFileWhole, ALinkTheSystemDoesNotFollowIsNotFollowed)
{
    testsupport::ScratchDirectory dir("whole-file-");
    const std::string report = InChildProcess([&dir] {
        if (std::string own = OwnMounts(); !own.empty()) return own;
        const std::filesystem::path mount = dir / "mount";
        std::filesystem::create_directory(mount);
        constexpr unsigned long kNoLinks = 256; // MS_NOSYMFOLLOW, which older headers lack
        if (::mount("tmpfs", mount.c_str(), "tmpfs", kNoLinks, nullptr) != 0)
            return std::string("skip: no mount that follows no links (") + std::strerror(errno) + ")";
        { std::ofstream(mount / "file.ds") << EarlierFile::kContent; }
        std::filesystem::create_symlink("file.ds", mount / "link.ds");
        Checks check;
        const plat::SaveOutcome outcome = plat::SaveFileWhole((mount / "link.ds").string(), Bytes(kNew));
        check(outcome.failed == plat::SaveStep::Create && outcome.error == ELOOP,
              std::string("the save through the link answered ") + std::strerror(outcome.error));
        check(EarlierFile::Read((mount / "file.ds").string()) == EarlierFile::kContent, "the link's file changed");
        check(Names(mount) == std::set<std::string>{"file.ds", "link.ds"}, "the folder changed");
        check(plat::SaveFileWhole((mount / "file.ds").string(), Bytes(kNew)).Saved(), "the file itself was not saved");
        return check.failures;
    });
    if (report.starts_with("skip: ")) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

// A link another user planted in a sticky shared folder, naming a file in a folder of root's alone:
// where the system protects such links (fs.protected_symlinks), root's save through it is refused
// and the file stays as it was.
TEST(SaveFileWhole, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can plant another user's link here";
    if (!EarlierFile::Read("/proc/sys/fs/protected_symlinks").starts_with("1"))
        GTEST_SKIP() << "fs.protected_symlinks is off on this machine, so the system protects no such link";
    testsupport::ScratchDirectory dir("whole-file-");
    ::chmod(dir.Path().c_str(), 0755);
    std::filesystem::create_directory(dir / "roots");
    ::chmod((dir / "roots").c_str(), 0700);
    { std::ofstream(dir / "roots" / "file.ds") << EarlierFile::kContent; }
    std::filesystem::create_directory(dir / "shared");
    ::chmod((dir / "shared").c_str(), 01777);
    std::filesystem::create_symlink("../roots/file.ds", dir / "shared" / "report.ds");
    ASSERT_EQ(::lchown((dir / "shared" / "report.ds").c_str(), testsupport::kOwnerOfTheEarlierFile,
                       testsupport::kOwnerOfTheEarlierFile),
              0);
    const plat::SaveOutcome outcome = plat::SaveFileWhole((dir / "shared" / "report.ds").string(), Bytes(kNew));
    EXPECT_EQ(outcome.failed, plat::SaveStep::Create);
    EXPECT_EQ(outcome.error, EACCES);
    EXPECT_EQ(EarlierFile::Read((dir / "roots" / "file.ds").string()), EarlierFile::kContent);
    EXPECT_EQ(Names(dir / "roots"), std::set<std::string>{"file.ds"});
}

// The file systems people carry files on, through their FUSE drivers, in a mount namespace of the
// test's own: FAT (no unnamed files, no modes) and NTFS (no unnamed files). A save of a new name,
// over a file, of a name of 255 bytes, and after a save that died, whose leftover the next removes.
struct FuseFileSystem {
    const char* name;
    const char* packages; // the Debian packages of its tools
    const char* make;     // the command that makes it, given the image
    const char* mount;    // the command that mounts it, given the image and the folder
};

class SaveFileWholeThroughFuse : public ::testing::TestWithParam<FuseFileSystem> {};

TEST_P(SaveFileWholeThroughFuse, SavesWhereAPlainWriteCould)
{
    const FuseFileSystem fs = GetParam();
    testsupport::ScratchDirectory dir("whole-file-fuse-");
    const std::string report = InChildProcess([&dir, &fs]() -> std::string {
        const std::string image = (dir / "image").string();
        const std::filesystem::path folder = dir / "mount";
        const std::string output = (dir / "output").string();
        const auto shell = [&output](const std::string& command) {
            // The tools that make file systems live in the folders of root's programs.
            const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " >'" + output + "' 2>&1";
            return std::system(line.c_str()) == 0;
        };
        const auto firstWord = [](const char* command) { return std::string(command).substr(0, std::string(command).find(' ')); };
        if (::geteuid() != 0) return "skip: mounting through FUSE needs root here";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "skip: this machine has no /dev/fuse";
        for (const std::string& tool : {firstWord(fs.make), firstWord(fs.mount)})
            if (!shell("command -v " + tool))
                return "skip: " + tool + " is not installed (Debian packages " + fs.packages + ")";
        if (std::string own = OwnMounts(); !own.empty()) return own;
        { std::ofstream(image, std::ios::binary).flush(); }
        std::filesystem::resize_file(image, 32 << 20);
        std::filesystem::create_directory(folder);
        if (!shell(std::string(fs.make) + " '" + image + "'"))
            return "skip: " + std::string(fs.name) + " could not be made: " + EarlierFile::Read(output);
        struct stat outside {}, inside {};
        if (!shell(std::string(fs.mount) + " '" + image + "' '" + folder.string() + "'") ||
            ::stat(dir.Path().c_str(), &outside) != 0 || ::stat(folder.c_str(), &inside) != 0 ||
            outside.st_dev == inside.st_dev)
            return "skip: " + std::string(fs.name) + " could not be mounted: " + EarlierFile::Read(output);
        // Its driver ends only once it is unmounted, whatever the checks come to.
        struct Unmount {
            const std::filesystem::path& folder;
            ~Unmount() { ::umount2(folder.c_str(), 0); }
        } unmount{folder};

        Checks check;
        const std::string path = (folder / "content.ds").string();
        const std::string longName = std::string(252, 'n') + ".ds";
        for (const auto& [file, content] : {std::pair{path, std::string("first")}, std::pair{path, kNew},
                                            std::pair{(folder / longName).string(), kNew}}) {
            const plat::SaveOutcome outcome = plat::SaveFileWhole(file, Bytes(content));
            check(outcome.Saved(), std::string("a save failed: ") + std::strerror(outcome.error));
            check(EarlierFile::Read(file) == content, "a save did not write its content");
        }
        const std::set<std::string> saved{"content.ds", longName};
        const auto listing = [&folder] {
            std::string all;
            for (const std::string& name : Names(folder)) all += " " + name;
            return all;
        };
        check(Names(folder) == saved, "something beside the saved files:" + listing());
        check(SaveKilled(path, plat::SaveStep::Write, false), "the save was not stopped");
        check(Names(folder).size() == 3, "no leftover beside the file, a file system with unnamed files?" + listing());
        check(plat::SaveFileWhole(path, Bytes("third")).Saved() && EarlierFile::Read(path) == "third",
              "the save after the leftover failed");
        check(Names(folder) == saved, "the leftover stayed:" + listing());
        return check.failures;
    });
    if (report.starts_with("skip: ")) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SaveFileWholeThroughFuse,
                         ::testing::Values(FuseFileSystem{"FAT", "fusefat, dosfstools", "mkfs.vfat",
                                                          "fusefat -o rw+"},
                                           FuseFileSystem{"NTFS", "ntfs-3g", "mkntfs -F -f -q", "ntfs-3g"}),
                         [](const ::testing::TestParamInfo<FuseFileSystem>& info) { return std::string(info.param.name); });

} // namespace
