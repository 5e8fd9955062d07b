#include "wholefile.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace plat {
namespace {

std::mutex g_faultLock;
SaveFault g_fault;

int Fault(SaveStep step, std::size_t written)
{
    SaveFault fault;
    {
        const std::lock_guard<std::mutex> guard(g_faultLock);
        fault = g_fault;
    }
    return fault ? fault(step, written) : 0;
}

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path with every symbolic link at its end followed; 0, or the errno that stopped it. It only
// finds the folder and name to save in: whether this user may follow the links at all is the
// kernel's to judge (Save::Confirm).
int FollowLinks(std::string& path)
{
    // As many links as the kernel follows before it answers ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : Folder(path) + "/" + target;
    }
    return ELOOP;
}

// The permission bits a newly created file gets: 0666 less the process's umask, read without
// changing it (another thread may be creating a file).
mode_t NewFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:")) return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    return 0644;
}

// The new file's hidden name is ".<name>.XXXXXX.saving": the stem, six random letters, the end.
constexpr std::string_view kHiddenEnd = ".saving";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// ".<name>.", the name cut at the start of a character where the whole hidden name would be longer
// than the folder's longest name: a name that fits the folder always gets its hidden name.
std::string HiddenStem(const std::string& name, int folder)
{
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t room = static_cast<std::size_t>(longest > 0 ? longest : 255);
    const std::size_t around = 2 + kRandomLetters + kHiddenEnd.size();
    std::size_t keep = std::min(name.size(), room > around ? room - around : 0);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + ".";
}

std::string HiddenName(const std::string& stem)
{
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::string hidden = stem;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t i = 0; i < kRandomLetters; ++i) hidden += kLetters[random() % kLetters.size()];
    }
    return hidden + std::string(kHiddenEnd);
}

bool IsHiddenName(const std::string& entry, const std::string& stem)
{
    if (entry.size() != stem.size() + kRandomLetters + kHiddenEnd.size() || !entry.starts_with(stem) ||
        !entry.ends_with(kHiddenEnd))
        return false;
    const auto letters = std::string_view(entry).substr(stem.size(), kRandomLetters);
    return std::all_of(letters.begin(), letters.end(), [](char c) { return kLetters.find(c) != std::string_view::npos; });
}

class Save {
public:
    explicit Save(std::string path) : m_chosen(path), m_path(std::move(path)) {}
    ~Save()
    {
        if (!m_temporary.empty()) ::unlinkat(m_folder.Get(), m_temporary.c_str(), 0);
    }

    SaveOutcome Run(std::span<const std::byte> bytes)
    {
        if (!Step(SaveStep::Create, FollowLinks(m_path)) || !Step(SaveStep::Create, Fault(SaveStep::Create, 0)) ||
            !Step(SaveStep::Create, Examine()) || !Step(SaveStep::Create, Confirm()) ||
            !Step(SaveStep::Create, Create()))
            return m_outcome;
        std::size_t written = 0;
        while (written < bytes.size()) {
            if (!Step(SaveStep::Write, Fault(SaveStep::Write, written))) return m_outcome;
            const ssize_t n = ::write(m_file.Get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 && !Step(SaveStep::Write, n == 0 ? ENOSPC : errno)) return m_outcome;
            written += static_cast<std::size_t>(n);
        }
        // The rename must not reach the disk before the content does.
        if (!Step(SaveStep::Write, Fault(SaveStep::Write, written)) ||
            !Step(SaveStep::Write, ::fsync(m_file.Get()) == 0 ? 0 : errno))
            return m_outcome;
        TakeOver(written);
        if (!Step(SaveStep::Create, GiveName()) || !Step(SaveStep::Replace, Fault(SaveStep::Replace, written)) ||
            !Step(SaveStep::Replace, Confirm()) ||
            !Step(SaveStep::Replace, ::renameat(m_folder.Get(), m_temporary.c_str(), m_folder.Get(),
                                                FileName(m_path).c_str()) == 0
                                         ? 0
                                         : errno))
            return m_outcome;
        m_temporary.clear();
        ::fsync(m_folder.Get());
        RemoveLeftovers();
        return m_outcome;
    }

private:
    bool Step(SaveStep step, int error)
    {
        if (error == 0) return true;
        m_outcome = {step, error};
        return false;
    }

    // What stands at the path: nothing, or a plain file that this user may write, whose mode and
    // owner the new one takes.
    int Examine()
    {
        m_folder.Reset(::open(Folder(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (m_folder.Get() < 0) return errno;
        const std::string name = FileName(m_path);
        if (name.empty()) return EISDIR;
        m_stem = HiddenStem(name, m_folder.Get());
        // Held for the whole save, so that the file is known again by its number (a FUSE file
        // system may number a file anew once nothing refers to it).
        m_earlierFile.Reset(::openat(m_folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (m_earlierFile.Get() < 0) return errno == ENOENT ? 0 : errno;
        if (::fstat(m_earlierFile.Get(), &m_earlier) != 0) return errno;
        m_existed = true;
        if (S_ISDIR(m_earlier.st_mode)) return EISDIR;
        if (!S_ISREG(m_earlier.st_mode)) return EINVAL;
        // A file that this user may not write is not this user's to replace, though the folder
        // may let the new file take its name: a plain write would be refused too.
        return ::faccessat(m_folder.Get(), name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }

    // Whether an open of the chosen path by this user reaches the file this save replaces (or,
    // where there is none, nothing): the kernel follows the links as for any open, so a link that
    // the system does not let this user follow (a link another user planted in a sticky shared
    // folder, a mount without links) stops the save, and so does a path that changed under it.
    int Confirm() const
    {
        const Descriptor seen(::open(m_chosen.c_str(), O_PATH | O_CLOEXEC));
        if (seen.Get() < 0) {
            if (errno != ENOENT) return errno;
            return m_existed ? EAGAIN : 0;
        }
        struct stat st {};
        if (::fstat(seen.Get(), &st) != 0) return errno;
        return m_existed && SameFile(st, m_earlier) ? 0 : EAGAIN;
    }

    int Create()
    {
        // Readable by this user alone until it is whole; it takes its mode at TakeOver.
        if (const int refused = Fault(SaveStep::Unnamed, 0); refused != 0)
            errno = refused;
        else
            m_file.Reset(::openat(m_folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (m_file.Get() >= 0) return Made();
        // Only a file system without unnamed files gets a named one; any other refusal is the
        // folder's answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        m_unnamed = false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = HiddenName(m_stem);
            m_file.Reset(
                ::openat(m_folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (m_file.Get() < 0) {
                if (errno == EEXIST) continue;
                return errno;
            }
            // A save cleaning up may have taken the file for a leftover in the instant before
            // the lock: only a file that still has its name is this save's.
            struct stat mine {}, named {};
            Lock();
            if (::fstat(m_file.Get(), &mine) == 0 &&
                ::fstatat(m_folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named)) {
                m_temporary = std::move(name);
                return Made();
            }
        }
        return EEXIST;
    }

    // The new file is locked while the save runs: the next save of the name tells its hidden
    // file from a leftover of a save that died by the lock. Where the file system has no locks,
    // leftovers stay.
    void Lock() { static_cast<void>(::flock(m_file.Get(), LOCK_EX)); }

    int Made()
    {
        if (m_unnamed) Lock();
        struct stat st {};
        if (::fstat(m_file.Get(), &st) != 0) return errno;
        m_madeBy = st.st_uid;
        return 0;
    }

    // The earlier file's mode, owner and group, as far as this user may give them; a new name
    // gets a new file's mode. A file system that keeps no modes or owners (FAT, many FUSE file
    // systems) refuses them, which is no reason to refuse the save: a plain write there succeeds.
    void TakeOver(std::size_t written)
    {
        const mode_t mode = m_existed ? m_earlier.st_mode & 07777 : NewFileMode();
        if (Fault(SaveStep::Mode, written) != 0 || ::fchmod(m_file.Get(), mode) != 0 || !m_existed) return;
        if (::fchown(m_file.Get(), m_earlier.st_uid, m_earlier.st_gid) != 0)
            static_cast<void>(::fchown(m_file.Get(), static_cast<uid_t>(-1), m_earlier.st_gid));
        // An owner change may clear the set-id bits.
        ::fchmod(m_file.Get(), mode);
    }

    // The unnamed file gets its hidden name, for the rename.
    int GiveName()
    {
        if (!m_unnamed) return 0;
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_file.Get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = HiddenName(m_stem);
            if (::linkat(AT_FDCWD, self, m_folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_temporary = std::move(name);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    // The hidden files of earlier saves of this name that died before their rename: each is
    // removed unless a save still holds it. Only plain files with one name, made by this user or
    // holding the earlier file's owner (which a save gives its new file), are taken.
    void RemoveLeftovers() const
    {
        std::vector<std::string> found;
        {
            Descriptor listing(::openat(m_folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            DIR* folder = listing.Get() < 0 ? nullptr : ::fdopendir(listing.Get());
            if (folder == nullptr) return;
            listing.Release();
            while (const dirent* entry = ::readdir(folder))
                if (IsHiddenName(entry->d_name, m_stem)) found.emplace_back(entry->d_name);
            ::closedir(folder);
        }
        for (const std::string& name : found) {
            const Descriptor file(
                ::openat(m_folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat held {}, named {};
            if (file.Get() < 0 || ::fstat(file.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
                (held.st_uid != m_madeBy && !(m_existed && held.st_uid == m_earlier.st_uid)) ||
                ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0 ||
                ::fstatat(m_folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, named))
                continue;
            ::unlinkat(m_folder.Get(), name.c_str(), 0);
        }
    }

    std::string m_chosen; // the path as the person named it
    std::string m_path;   // the file it names, links followed
    std::string m_stem;   // the start of the hidden names of this name's saves
    Descriptor m_folder;
    Descriptor m_earlierFile;
    Descriptor m_file;
    struct stat m_earlier {};
    bool m_existed = false;
    bool m_unnamed = true;
    uid_t m_madeBy = 0;      // the owner the file system gave the new file
    std::string m_temporary; // the new file's hidden name, while it has one
    SaveOutcome m_outcome;
};

} // namespace

SaveOutcome SaveFileWhole(const std::string& path, std::span<const std::byte> bytes)
{
    if (path.empty()) return {SaveStep::Create, ENOENT};
    return Save(path).Run(bytes);
}

ScopedSaveFault::ScopedSaveFault(SaveFault fault)
{
    const std::lock_guard<std::mutex> guard(g_faultLock);
    m_previous = std::exchange(g_fault, std::move(fault));
}

ScopedSaveFault::~ScopedSaveFault()
{
    const std::lock_guard<std::mutex> guard(g_faultLock);
    g_fault = std::move(m_previous);
}

} // namespace plat
