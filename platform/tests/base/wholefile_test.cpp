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

// The names in `names` that end in `end`.
std::set<std::string> Ending(const std::set<std::string>& names, std::string_view end)
{
    std::set<std::string> found;
    for (const std::string& name : names)
        if (name.ends_with(end)) found.insert(name);
    return found;
}

// A save killed at the `ask`-th time it comes to `at` (a write once some bytes are written), in a
// child process, as a crash would stop it; `named` makes the new file a named one from the start,
// as on file systems without unnamed files.
bool SaveKilled(const std::string& path, plat::SaveStep at, bool named, int ask = 1)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int asked = 0;
        const plat::ScopedSaveFault crash([at, named, ask, &asked](plat::SaveStep step, std::size_t written) {
            if (step == at && (at != plat::SaveStep::Write || written > 0) && ++asked == ask) ::raise(SIGKILL);
            if (step == plat::SaveStep::Unnamed && named) return EOPNOTSUPP;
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
// new file's naming and its rename leaves that one hidden file, whole, with its record.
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
        std::set<std::string> beside = Names(earlier.Folder() / "place");
        beside.erase("content.ds");
        const std::set<std::string> hidden = Ending(beside, ".saving");
        ASSERT_EQ(hidden.size(), 1u);
        ASSERT_EQ(beside.size(), 2u) << "the hidden file and its record";
        const std::string& name = *hidden.begin();
        EXPECT_TRUE(name.starts_with(".content.ds."));
        EXPECT_EQ(Ending(beside, ".record"), std::set<std::string>{name.substr(0, name.size() - 7) + ".record"});
        EXPECT_EQ(EarlierFile::Read((earlier.Folder() / "place" / name).string()), kNew);
        EXPECT_EQ(EarlierFile::Read(earlier.File()), EarlierFile::kContent);
    }
}

// Wherever a save dies, the next save of the name leaves the chosen file and nothing beside it:
// before the record of its names has its text as well as once the new file stands under its hidden
// name.
TEST(SaveFileWhole, ASaveKilledAtAnyOfItsStepsLeavesNothingTheNextSaveKeeps)
{
    struct KillPoint {
        const char* what;
        plat::SaveStep at;
        int ask;
    };
    for (const bool named : {false, true}) {
        for (const KillPoint& point : {KillPoint{"as it begins", plat::SaveStep::Create, 1},
                                       KillPoint{"before its new file is made", plat::SaveStep::Unnamed, 1},
                                       KillPoint{"before the record's lock", plat::SaveStep::Record, 1},
                                       KillPoint{"before the record's text", plat::SaveStep::Record, 2},
                                       KillPoint{"while the new file is written", plat::SaveStep::Write, 1},
                                       KillPoint{"before the new file's mode", plat::SaveStep::Mode, 1},
                                       KillPoint{"before the rename", plat::SaveStep::Replace, 1}}) {
            SCOPED_TRACE(std::string(point.what) + (named ? ", named" : ", unnamed"));
            testsupport::ScratchDirectory dir("whole-file-");
            const std::string path = (dir / "content.ds").string();
            { std::ofstream(path) << EarlierFile::kContent; }
            ASSERT_TRUE(SaveKilled(path, point.at, named, point.ask)) << "the save was not stopped";
            EXPECT_EQ(EarlierFile::Read(path), EarlierFile::kContent);
            ASSERT_TRUE(plat::SaveFileWhole(path, Bytes(kNew)).Saved());
            EXPECT_EQ(EarlierFile::Read(path), kNew);
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"content.ds"});
        }
    }
}

// A save that cleans up in the instant between another save's making its record and locking it
// takes that empty record for a leftover; the other save then records its names anew, so that
// what it leaves when it dies later is still the next save's to remove. Here the new file is named
// while it is written, as on file systems without unnamed files.
TEST(SaveFileWhole, ARecordTakenBeforeItsLockIsMadeAnew)
{
    testsupport::ScratchDirectory dir("whole-file-");
    const std::string path = (dir / "content.ds").string();
    { std::ofstream(path) << EarlierFile::kContent; }
    const pid_t child = ::fork();
    if (child == 0) {
        enum { Before, Cleaning, After } state = Before;
        const plat::ScopedSaveFault race([&](plat::SaveStep step, std::size_t written) {
            if (step == plat::SaveStep::Unnamed) return EOPNOTSUPP;
            if (state == Before && step == plat::SaveStep::Record) {
                state = Cleaning;
                if (!plat::SaveFileWhole(path, Bytes("the other save")).Saved()) ::_exit(1);
                state = After;
            }
            if (state == After && step == plat::SaveStep::Write && written > 0) ::raise(SIGKILL);
            return 0;
        });
        plat::SaveFileWhole(path, Bytes(kNew));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not stopped";
    EXPECT_EQ(EarlierFile::Read(path), "the other save");
    ASSERT_TRUE(plat::SaveFileWhole(path, Bytes(kNew)).Saved());
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"content.ds"});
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
            const std::set<std::string> names = Names(dir.Path());
            ASSERT_EQ(names.size(), 3u) << "the file, the hidden one and its record";
            const std::set<std::string> hidden = Ending(names, ".saving");
            ASSERT_EQ(hidden.size(), 1u);
            const std::string& leftover = *hidden.begin();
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

// The names beside the file that a save killed at `at` added to the folder.
std::set<std::string> LeftBy(const std::string& path, plat::SaveStep at, bool named)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::set<std::string> before = Names(folder);
    if (!SaveKilled(path, at, named)) return {};
    std::set<std::string> added;
    for (const std::string& name : Names(folder))
        if (!before.contains(name)) added.insert(name);
    return added;
}

// A save that dies before its rename leaves its hidden file, named while it was written where the
// file system has no unnamed files (NTFS through FUSE), and its record. The next save of that name
// removes every such leftover, and nothing else: not the files of a save of the name still under
// way (it holds a lock on its record, empty or whole), a leftover whose record was changed, a
// person's files of like names (of the very form of a hidden file or a record too, an empty record
// beside another file of its letters), or another name's leftover.
TEST(SaveFileWhole, ALeftoverOfAnEarlierSaveIsRemovedByTheNextOne)
{
    EarlierFile earlier(SavePlace::Plain);
    const std::filesystem::path place = earlier.Folder() / "place";
    for (const auto& [at, named] : {std::pair{plat::SaveStep::Write, true}, std::pair{plat::SaveStep::Write, true},
                                    std::pair{plat::SaveStep::Replace, false}}) {
        const std::set<std::string> left = LeftBy(earlier.Chosen(), at, named);
        ASSERT_EQ(left.size(), 2u) << "a hidden file and its record";
        EXPECT_EQ(Ending(left, ".saving").size(), 1u);
    }
    EXPECT_EQ(EarlierFile::Read(earlier.File()), EarlierFile::kContent);
    std::set<std::string> kept{"content.ds", ".content.ds.ABC123.saving", ".content.ds.AbCdEf.saving",
                               ".content.ds.AbCdEf.record", ".content.ds.backup", ".other.ds.AbCdEf.saving"};
    for (const std::string& name : kept)
        if (name != "content.ds") std::ofstream(place / name) << "a person's own file, not a leftover";
    { std::ofstream(place / "other.ds") << EarlierFile::kContent; }
    kept.insert("other.ds");
    kept.merge(LeftBy((place / "other.ds").string(), plat::SaveStep::Write, true));
    const std::set<std::string> underWay = LeftBy(earlier.Chosen(), plat::SaveStep::Write, true);
    const std::set<std::string> changed = LeftBy(earlier.Chosen(), plat::SaveStep::Write, true);
    ASSERT_EQ(Ending(underWay, ".record").size(), 1u);
    ASSERT_EQ(Ending(changed, ".record").size(), 1u);
    { std::ofstream(place / *Ending(changed, ".record").begin(), std::ios::app) << "changed by a person"; }
    kept.insert(underWay.begin(), underWay.end());
    kept.insert(changed.begin(), changed.end());
    // Empty records: one with a person's file of its letters beside it, and one that a save
    // about to write its text holds.
    const std::string emptyHeld = ".content.ds.Held12.record";
    for (const std::string name : {".content.ds.Empty1.record", ".content.ds.Empty1.notes", emptyHeld.c_str()}) {
        std::ofstream(place / name).flush();
        kept.insert(name);
    }

    const int heldRecord = ::open((place / *Ending(underWay, ".record").begin()).c_str(), O_RDONLY | O_CLOEXEC);
    const int heldEmpty = ::open((place / emptyHeld).c_str(), O_RDONLY | O_CLOEXEC);
    const int heldFile = ::open((place / ".content.ds.AbCdEf.saving").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(heldRecord, LOCK_EX), 0);
    ASSERT_EQ(::flock(heldEmpty, LOCK_EX), 0);
    ASSERT_EQ(::flock(heldFile, LOCK_EX), 0);
    const plat::SaveOutcome outcome = plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew));
    ::close(heldRecord);
    ::close(heldEmpty);
    ::close(heldFile);
    ASSERT_TRUE(outcome.Saved()) << std::strerror(outcome.error);
    EXPECT_EQ(EarlierFile::Read(earlier.File()), kNew);
    EXPECT_EQ(Names(place), kept);
    EXPECT_EQ(EarlierFile::Read((place / ".content.ds.ABC123.saving").string()), "a person's own file, not a leftover");

    // The save that held its record has died since: the next save removes what it left.
    ASSERT_TRUE(plat::SaveFileWhole(earlier.Chosen(), Bytes(kNew)).Saved());
    for (const std::string& name : underWay) kept.erase(name);
    kept.erase(emptyHeld);
    EXPECT_EQ(Names(place), kept);
}

// A name longer than the hidden names leave room for is cut in them, so names that share their
// start share the hidden names' start too: the record tells whose a leftover is. A save of one
// name keeps the leftover of another and a person's file of the form its hidden names take.
TEST(SaveFileWhole, ALongNameRemovesOnlyItsOwnLeftovers)
{
    const std::string start(240, 'n');
    const std::string first = start + "-first.ds", second = start + "-second.ds";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        testsupport::ScratchDirectory dir("whole-file-");
        const std::string persons = "." + start + ".ABC123.saving";
        { std::ofstream(dir / persons) << "a person's own file"; }
        ASSERT_TRUE(plat::SaveFileWhole((dir / first).string(), Bytes("first")).Saved());
        const std::set<std::string> left = LeftBy((dir / first).string(), plat::SaveStep::Replace, named);
        ASSERT_EQ(left.size(), 2u);
        ASSERT_TRUE((*left.begin()).starts_with("." + start + "."));
        for (const auto& [name, removed] : {std::pair{second, false}, std::pair{first, true}}) {
            SCOPED_TRACE("a save of the name ending " + name.substr(start.size()));
            ASSERT_TRUE(plat::SaveFileWhole((dir / name).string(), Bytes(kNew)).Saved());
            std::set<std::string> expected{first, persons};
            if (!removed) expected.insert(left.begin(), left.end());
            if (!removed || std::filesystem::exists(dir / second)) expected.insert(second);
            EXPECT_EQ(Names(dir.Path()), expected);
        }
    }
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

// A file another writer made and wrote beside the chosen one takes its place as a saved file does:
// with the earlier file's mode and owner, through a link to it, nothing left beside. Where it
// cannot, the earlier file stays byte for byte and the writer's file stays at its own name, for
// the writer to remove; a file of another folder, a link and the chosen file itself are refused.
TEST(PutFileInPlace, AFileWrittenBesideTakesThePlaceOfTheChosenOne)
{
    enum class Made { Beside, Elsewhere, ALink, TheChosenFile };
    struct Case {
        const char* what;
        Made made;
        bool throughLink;
        int replaceFault;           // errno the rename fails with, 0 for none
        plat::SaveStep failed;
        int error;
    };
    const Case cases[] = {
        {"over a plain file", Made::Beside, false, 0, plat::SaveStep::None, 0},
        {"through a link", Made::Beside, true, 0, plat::SaveStep::None, 0},
        {"a refused rename", Made::Beside, false, EIO, plat::SaveStep::Replace, EIO},
        {"a file of another folder", Made::Elsewhere, false, 0, plat::SaveStep::Create, EXDEV},
        {"a link at the made name", Made::ALink, false, 0, plat::SaveStep::Create, ELOOP},
        {"the chosen file itself", Made::TheChosenFile, false, 0, plat::SaveStep::Create, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDirectory dir("put-in-place-");
        std::filesystem::create_directory(dir / "elsewhere");
        const std::string file = (dir / "pd.csv").string();
        { std::ofstream(file, std::ios::binary) << EarlierFile::kContent; }
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        const bool root = ::geteuid() == 0;
        if (root) ASSERT_EQ(::chown(file.c_str(), testsupport::kOwnerOfTheEarlierFile, testsupport::kOwnerOfTheEarlierFile), 0);
        std::filesystem::create_hard_link(file, dir / "elsewhere" / "same-file.csv");
        std::string chosen = file;
        if (c.throughLink) {
            chosen = (dir / "chosen.csv").string();
            std::filesystem::create_symlink("pd.csv", chosen);
        }
        std::string made = (dir / (c.made == Made::Elsewhere ? "elsewhere/.pd.csv.log" : ".pd.csv.log")).string();
        { std::ofstream(c.made == Made::ALink ? (dir / "target.log").string() : made, std::ios::binary) << kNew; }
        if (c.made == Made::ALink) std::filesystem::create_symlink("target.log", made);
        if (c.made == Made::TheChosenFile) {
            std::filesystem::remove(made);
            made = chosen;
        }
        const auto before = Names(dir.Path());
        plat::SaveOutcome outcome;
        {
            const plat::ScopedSaveFault fault([&c](plat::SaveStep step, std::size_t) {
                return step == plat::SaveStep::Replace ? c.replaceFault : 0;
            });
            outcome = plat::PutFileInPlace(made, chosen);
        }
        EXPECT_EQ(outcome.failed, c.failed) << std::strerror(outcome.error);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(EarlierFile::Read((dir / "elsewhere" / "same-file.csv").string()), EarlierFile::kContent);
        EXPECT_EQ(std::filesystem::is_symlink(chosen), c.throughLink);
        if (!outcome.Saved()) {
            EXPECT_EQ(EarlierFile::Read(file), EarlierFile::kContent);
            EXPECT_EQ(Names(dir.Path()), before) << "something went or came beside the chosen file";
            continue;
        }
        EXPECT_EQ(EarlierFile::Read(file), kNew);
        auto after = before;
        after.erase(".pd.csv.log");
        EXPECT_EQ(Names(dir.Path()), after);
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0640u);
        if (root) EXPECT_EQ(now.st_uid, testsupport::kOwnerOfTheEarlierFile);
    }
}

// The file systems people carry files on, through their FUSE drivers, in a mount namespace of the
// test's own: FAT (no unnamed files, no modes) and NTFS (no unnamed files). Saves of new names and
// over files, of names up to 255 bytes, beside a person's file of a hidden file's form, after a save
// that died, whose leftover the next removes, and on a full disk.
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
        const auto listing = [&folder] {
            std::string all;
            for (const std::string& name : Names(folder)) all += " " + name;
            return all;
        };
        const auto saves = [&check](const std::string& file, const std::string& content, const std::string& what) {
            const plat::SaveOutcome outcome = plat::SaveFileWhole(file, Bytes(content));
            check(outcome.Saved(), what + " failed: " + std::strerror(outcome.error));
            check(EarlierFile::Read(file) == content, what + " did not write its content");
        };
        // A person's file of the form of a hidden file of the name saved.
        const std::string persons = ".content.ds.ABC123.saving";
        { std::ofstream(folder / persons) << "a person's own file"; }
        std::set<std::string> saved{persons};
        // Names whose replacing the NTFS driver's temporary name cannot hold (237 UTF-16 units
        // and more), each saved three times where a plain write can make the name: NTFS keeps
        // 255 units, so a name of 237 Cyrillic letters is 472 bytes long there.
        const std::string path = (folder / "content.ds").string();
        std::string cyrillic;
        for (int i = 0; i < 234; ++i) cyrillic += "\xD0\xB6";
        for (const std::string& name : {std::string("content.ds"), std::string(233, 'n') + ".ds",
                                        std::string(234, 'n') + ".ds", std::string(237, 'n') + ".ds",
                                        std::string(252, 'n') + ".ds", cyrillic + ".ds"}) {
            if (name.size() > 255) {
                if (!std::ofstream(folder / name)) continue;
                std::filesystem::remove(folder / name);
            }
            for (const std::string& content : {std::string("first"), kNew, std::string("third")})
                saves((folder / name).string(), content, "the save of a name of " + std::to_string(name.size()) +
                                                             " bytes with " + content);
            saved.insert(name);
            check(Names(folder) == saved, "something beside the saved files:" + listing());
        }
        check(EarlierFile::Read((folder / persons).string()) == "a person's own file", "the person's file changed");

        // A save that died before its record had its text leaves the record alone, which the next
        // save removes.
        for (const int ask : {1, 2}) {
            check(SaveKilled(path, plat::SaveStep::Record, false, ask), "the save was not stopped at its record");
            check(Names(folder).size() == saved.size() + 1, "no record beside the file:" + listing());
            saves(path, "fourth", "the save after a record without its text");
            check(Names(folder) == saved, "the record without its text stayed:" + listing());
        }

        // A save that died leaves its hidden file and record, which the next save removes.
        check(SaveKilled(path, plat::SaveStep::Write, false), "the save was not stopped");
        check(Names(folder).size() == saved.size() + 2,
              "no leftover and record beside the file, a file system with unnamed files?" + listing());
        saves(path, "fourth", "the save after the leftover");
        check(Names(folder) == saved, "the leftover stayed:" + listing());

        // A replace that fails, or dies, where the earlier file of a long name steps aside: the
        // earlier file is back where it was, or the next save puts the file in its place.
        const std::string longPath = (folder / (std::string(237, 'n') + ".ds")).string();
        {
            const plat::ScopedSaveFault refused([](plat::SaveStep step, std::size_t) {
                return step == plat::SaveStep::Replace ? EIO : 0;
            });
            const plat::SaveOutcome outcome = plat::SaveFileWhole(longPath, Bytes(kNew));
            check(outcome.failed == plat::SaveStep::Replace && outcome.error == EIO, "the refused replace was saved");
        }
        check(EarlierFile::Read(longPath) == "third", "the earlier file of a refused replace is not back");
        check(Names(folder) == saved, "a refused replace left something beside:" + listing());
        check(SaveKilled(longPath, plat::SaveStep::Replace, false), "the replace was not stopped");
        saves(longPath, "fifth", "the save after a replace that died");
        check(Names(folder) == saved, "the replace that died left something:" + listing());

        // A file another writer made beside a long name takes its place there too, and where the
        // replace fails, the earlier file is back and the writer's file stays where it was.
        const std::string made = (folder / ".made.log").string();
        for (const std::string& content : {std::string("put in place"), std::string("third")}) {
            { std::ofstream(made, std::ios::binary) << content; }
            const plat::SaveOutcome outcome = plat::PutFileInPlace(made, longPath);
            check(outcome.Saved(), "a made file was not put in place: " + std::string(std::strerror(outcome.error)));
            check(EarlierFile::Read(longPath) == content, "the made file is not at the long name");
            check(Names(folder) == saved, "the made file's put in place left something beside:" + listing());
        }
        {
            { std::ofstream(made, std::ios::binary) << kNew; }
            const plat::ScopedSaveFault refused([](plat::SaveStep step, std::size_t) {
                return step == plat::SaveStep::Replace ? EIO : 0;
            });
            const plat::SaveOutcome outcome = plat::PutFileInPlace(made, longPath);
            check(outcome.failed == plat::SaveStep::Replace && outcome.error == EIO, "the refused put in place was done");
            check(EarlierFile::Read(longPath) == "third", "the earlier file of a refused put in place is not back");
            check(EarlierFile::Read(made) == kNew, "the made file of a refused put in place went");
            std::filesystem::remove(made);
            check(Names(folder) == saved, "a refused put in place left something beside:" + listing());
        }

        // A full disk is said as such (the FAT driver answers EPERM to a write there), and the
        // earlier file stays as it was with nothing beside it.
        {
            const std::filesystem::path filler = folder / "filler";
            const std::string block(1 << 16, 'f');
            std::ofstream fill(filler, std::ios::binary);
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
            fill.close();
            const std::string big(1 << 16, 'b');
            const plat::SaveOutcome outcome = plat::SaveFileWhole(path, Bytes(big));
            check(outcome.failed == plat::SaveStep::Write && outcome.error == ENOSPC,
                  std::string("a save on the full disk answered ") + std::strerror(outcome.error));
            check(!outcome.Refused(), "a full disk taken for a refusal");
            check(EarlierFile::Read(path) == "fourth", "the full disk cost the earlier file");
            std::filesystem::remove(filler);
            check(Names(folder) == saved, "the full disk left something beside:" + listing());
        }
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
