// An earlier good file at the places where a save has cost people their files, and the check that
// a save left it as it was: content byte for byte, owner, mode, times, hard links, a symbolic link
// still a link to it, and nothing new beside it.
//
// The places: a plain file; a symbolic link to it; a folder the saving user cannot write; a full
// disk; a sticky shared folder where the file is another user's (one everybody may write, so that
// the folder is what refuses); a file the saving user may not write in a folder everybody may
// (another user's where the test runs as root, else one's own read-only file). Permissions do not
// bind root, as the tests run in CI, and a file of another user needs root to make: where the
// running user is not bound by the place, Arrange() makes the save fail at the step the place
// would fail it (plat::ScopedSaveFault): making the new file in a read-only folder (EACCES), the
// first write on a full disk (ENOSPC), the rename over another user's file in a sticky folder
// (EPERM), finding a file the user may not write (EACCES). RunAsAnotherUser() runs a step as an
// unprivileged user where the test runs as root, so that those refusals are the kernel's own.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include "ScratchDirectory.h"
#include "wholefile.h"

namespace testsupport {

enum class SavePlace { Plain, Link, ReadOnlyFolder, FullDisk, StickyFolder, FileNotWritable };

inline const char* PlaceName(SavePlace place)
{
    switch (place) {
    case SavePlace::Plain: return "a plain file";
    case SavePlace::Link: return "a symbolic link";
    case SavePlace::ReadOnlyFolder: return "a read-only folder";
    case SavePlace::FullDisk: return "a full disk";
    case SavePlace::StickyFolder: return "a sticky folder";
    case SavePlace::FileNotWritable: return "a file the user may not write";
    }
    return "?";
}

inline constexpr SavePlace kAllSavePlaces[] = {SavePlace::Plain, SavePlace::Link, SavePlace::ReadOnlyFolder,
                                               SavePlace::FullDisk, SavePlace::StickyFolder,
                                               SavePlace::FileNotWritable};

// The users a root test run lends the earlier file and the saving process in the sticky folder.
inline constexpr uid_t kOwnerOfTheEarlierFile = 65534;
inline constexpr uid_t kSavingUser = 65533;

// Writes to regular files stop at `bytes` for as long as it lives (the kernel's own short write,
// then EFBIG): a store that fails half-way, whatever user runs the test.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_signal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::signal(SIGXFSZ, m_signal);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_signal)(int) = SIG_DFL;
};

class EarlierFile {
public:
    static constexpr const char* kContent = "earlier good content\r\n\x01\x02\x03";

    explicit EarlierFile(SavePlace place) : m_place(place)
    {
        namespace fs = std::filesystem;
        // Another user may have to reach the folders (RunAsAnotherUser).
        ::chmod(m_scratch.Path().c_str(), 0755);
        fs::create_directories(m_scratch / "place");
        fs::create_directories(m_scratch / "elsewhere");
        m_file = (m_scratch / "place" / "content.ds").string();
        { std::ofstream(m_file, std::ios::binary) << kContent; }
        ::chmod(m_file.c_str(), 0640);
        // A second name elsewhere: a save must not part the two.
        fs::create_hard_link(m_file, m_scratch / "elsewhere" / "same-file.ds");
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, m_file.c_str(), old, 0);
        m_chosen = m_file;
        if (place == SavePlace::Link) {
            m_chosen = (m_scratch / "place" / "chosen.ds").string();
            fs::create_symlink("content.ds", m_chosen);
        }
        if (place == SavePlace::StickyFolder || place == SavePlace::FileNotWritable) {
            if (::geteuid() == 0) ::chown(m_file.c_str(), kOwnerOfTheEarlierFile, kOwnerOfTheEarlierFile);
            ::chmod(m_file.c_str(), place == SavePlace::StickyFolder ? 0666 : 0444);
            ::chmod((m_scratch / "place").c_str(), place == SavePlace::StickyFolder ? 01777 : 0777);
        }
        if (place == SavePlace::ReadOnlyFolder) ::chmod((m_scratch / "place").c_str(), 0555);
        ::lstat(m_file.c_str(), &m_before);
        m_listing = Listing();
    }
    ~EarlierFile() { ::chmod((m_scratch / "place").c_str(), 0755); }
    EarlierFile(const EarlierFile&) = delete;
    EarlierFile& operator=(const EarlierFile&) = delete;

    SavePlace Place() const { return m_place; }
    // The path the person chose.
    const std::string& Chosen() const { return m_chosen; }
    // The file itself (the link's target for a link).
    const std::string& File() const { return m_file; }
    const std::filesystem::path& Folder() const { return m_scratch.Path(); }
    // Whether a save with content fails at this place.
    bool RefusesSaves() const { return m_place != SavePlace::Plain && m_place != SavePlace::Link; }

    // Makes the place fail saves in this process where the running user is not bound by it.
    std::unique_ptr<plat::ScopedSaveFault> Arrange() const
    {
        const bool root = ::geteuid() == 0;
        SavePlace place = m_place;
        if ((place == SavePlace::ReadOnlyFolder || place == SavePlace::FileNotWritable) && !root)
            return nullptr; // the kernel's EACCES
        if (!RefusesSaves()) return nullptr;
        return std::make_unique<plat::ScopedSaveFault>([place](plat::SaveStep step, std::size_t written) {
            switch (place) {
            case SavePlace::ReadOnlyFolder: return step == plat::SaveStep::Create ? EACCES : 0;
            case SavePlace::FullDisk: return step == plat::SaveStep::Write && written == 0 ? ENOSPC : 0;
            case SavePlace::StickyFolder: return step == plat::SaveStep::Replace ? EPERM : 0;
            case SavePlace::FileNotWritable: return step == plat::SaveStep::Create ? EACCES : 0;
            default: return 0;
            }
        });
    }

    // Empty when the earlier file and its folder are as they were; else what changed.
    std::string Changes() const
    {
        std::ostringstream out;
        struct stat now {};
        if (::lstat(m_file.c_str(), &now) != 0) return "the file is gone";
        const auto differs = [&out](const char* what, auto before, auto after) {
            if (before != after) out << what << " " << before << " -> " << after << "; ";
        };
        differs("inode", m_before.st_ino, now.st_ino);
        differs("links", m_before.st_nlink, now.st_nlink);
        differs("mode", m_before.st_mode, now.st_mode);
        differs("owner", m_before.st_uid, now.st_uid);
        differs("group", m_before.st_gid, now.st_gid);
        differs("size", m_before.st_size, now.st_size);
        differs("modified", m_before.st_mtim.tv_sec, now.st_mtim.tv_sec);
        differs("changed", m_before.st_ctim.tv_nsec + m_before.st_ctim.tv_sec * 1000000000LL,
                now.st_ctim.tv_nsec + now.st_ctim.tv_sec * 1000000000LL);
        if (Read(m_file) != kContent) out << "content \"" << Read(m_file) << "\"; ";
        if (m_place == SavePlace::Link) {
            std::error_code error;
            if (!std::filesystem::is_symlink(m_chosen, error) || std::filesystem::read_symlink(m_chosen, error) != "content.ds")
                out << "the link is no longer the link; ";
        }
        if (Listing() != m_listing) out << "the folder holds " << Join(Listing()) << "; ";
        return out.str();
    }

    // The names in the file's folder, and in the folder with its second name.
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const char* folder : {"place", "elsewhere"})
            for (const auto& entry : std::filesystem::directory_iterator(m_scratch / folder))
                names.insert(std::string(folder) + "/" + entry.path().filename().string());
        return names;
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::string Join(const std::set<std::string>& names)
    {
        std::string all;
        for (const auto& name : names) all += name + " ";
        return all;
    }

    ScratchDirectory m_scratch{"earlier-file-"};
    SavePlace m_place;
    std::string m_file;
    std::string m_chosen;
    struct stat m_before {};
    std::set<std::string> m_listing;
};

// Runs `step` in a child process as an unprivileged user (kSavingUser) and answers its exit
// status; nothing when the test does not run as root and so is unprivileged already.
inline std::optional<int> RunAsAnotherUser(const std::function<int()>& step)
{
    if (::geteuid() != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kSavingUser, kSavingUser, kSavingUser) != 0 ||
            ::setresuid(kSavingUser, kSavingUser, kSavingUser) != 0)
            ::_exit(126);
        ::_exit(step());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testsupport
