#include "wholefile.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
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

// The names a save gives the files it makes beside the chosen one share a base ".<name>.XXXXXX":
// the stem, then six random letters. The new file is "<base>.saving"; "<base>.record" says that
// these names are this writer's, for this very name; "<base>.former" holds the earlier file for
// the instant of a replace in two steps (TakePlace).
constexpr std::string_view kHiddenEnd = ".saving";
constexpr std::string_view kRecordEnd = ".record";
constexpr std::string_view kFormerEnd = ".former";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
static_assert(kRecordEnd.size() == kHiddenEnd.size() && kFormerEnd.size() == kHiddenEnd.size(),
              "every name beside the file is cut alike");

// ".<name>.", the name cut at the start of a character where the whole hidden name would be longer
// than the folder's longest name: a name that fits the folder always gets its hidden names.
std::string HiddenStem(const std::string& name, int folder)
{
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t room = static_cast<std::size_t>(longest > 0 ? longest : 255);
    const std::size_t around = 2 + kRandomLetters + kHiddenEnd.size();
    std::size_t keep = std::min(name.size(), room > around ? room - around : 0);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + ".";
}

std::string HiddenBase(const std::string& stem)
{
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::string base = stem;
    const std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < kRandomLetters; ++i) base += kLetters[random() % kLetters.size()];
    return base;
}

bool IsHiddenName(const std::string& entry, const std::string& stem, std::string_view end)
{
    if (entry.size() != stem.size() + kRandomLetters + end.size() || !entry.starts_with(stem) || !entry.ends_with(end))
        return false;
    const auto letters = std::string_view(entry).substr(stem.size(), kRandomLetters);
    return std::all_of(letters.begin(), letters.end(), [](char c) { return kLetters.find(c) != std::string_view::npos; });
}

// The record's whole content, written before the new file has a name: a file of a like name is
// this writer's only beside a record that says so, for the very name saved (the hidden names cut
// long names short, so they alone cannot tell two long names apart). It says what it is to a
// person who finds it.
std::string RecordText(const std::string& name)
{
    return "A save of the file named on the next line was under way here. This record and the files of its\n"
           "name ending in .saving and .former beside it are that save's own; the next save of the file\n"
           "removes them.\n" +
           name + "\n";
}

// NTFS keeps names of up to 255 UTF-16 units. Its FUSE driver renames over an existing file
// through a temporary name of its own, the destination's name with 19 characters more
// (".ntfs-3g-" and ten digits), and counts that name's length in one byte: for a destination of
// 237 units or more the count wraps, and the rename fails (EINVAL) or leaves the replaced file
// beside it under a cut name, after which the next rename fails (EEXIST). A rename to a name that
// is free takes no temporary name.
constexpr std::size_t kDriverRenameExtra = 19;
constexpr std::size_t kLongestNameUnits = 255;
constexpr long kFuseMagic = 0x65735546;

// The name's length in UTF-16 units, as a file system that keeps UTF-16 names counts it.
std::size_t Utf16Units(const std::string& name)
{
    std::size_t units = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

class PendingFile::Save {
public:
    explicit Save(std::string path) : m_chosen(path), m_path(std::move(path)) {}
    ~Save()
    {
        // A file another writer made stays where it is should it not take the chosen name.
        if (!m_temporary.empty() && !m_adopted) ::unlinkat(m_folder.Get(), m_temporary.c_str(), 0);
        // An earlier file that could not be put back stays with its record, for the next save.
        if (m_former.empty()) DropRecord();
    }

    // Makes the new file beside the chosen path, which it does not touch.
    SaveOutcome Begin()
    {
        static_cast<void>(Step(SaveStep::Create, FollowLinks(m_path)) && Step(SaveStep::Create, Fault(SaveStep::Create, 0)) &&
                          Step(SaveStep::Create, Examine()) && Step(SaveStep::Create, Confirm()) && Did(Create()));
        return m_outcome;
    }

    // Takes the file at `made`, which a writer of its own made in the chosen path's folder, for
    // the new file, which Finish puts in place.
    SaveOutcome Adopt(const std::string& made)
    {
        m_adopted = true;
        static_cast<void>(Step(SaveStep::Create, FollowLinks(m_path)) && Step(SaveStep::Create, Fault(SaveStep::Create, 0)) &&
                          Step(SaveStep::Create, Examine()) && Step(SaveStep::Create, Confirm()) &&
                          Step(SaveStep::Create, Take(made)) && (!SidesStep() || Did(NewRecord(m_base))));
        return m_outcome;
    }

    int File() const { return m_file.Get(); }

    SaveOutcome Write(std::span<const std::byte> bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!Step(SaveStep::Write, Fault(SaveStep::Write, m_written))) return m_outcome;
            const ssize_t n = ::write(m_file.Get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 && !Step(SaveStep::Write, n == 0 ? ENOSPC : WriteError(m_file.Get(), bytes.size() - done)))
                return m_outcome;
            done += static_cast<std::size_t>(n);
            m_written += static_cast<std::size_t>(n);
        }
        return m_outcome;
    }

    SaveOutcome Finish()
    {
        // The rename must not reach the disk before the content does.
        if (!Step(SaveStep::Write, Fault(SaveStep::Write, m_written)) ||
            !Step(SaveStep::Write, ::fsync(m_file.Get()) == 0 ? 0 : errno))
            return m_outcome;
        TakeOver(m_written);
        if (!Did(GiveName()) || !Step(SaveStep::Replace, Confirm()) || !Step(SaveStep::Replace, TakePlace(m_written)))
            return m_outcome;
        ::fsync(m_folder.Get());
        DropRecord();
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
    bool Did(SaveOutcome outcome) { return Step(outcome.failed, outcome.error); }

    // What stands at the path: nothing, or a plain file that this user may write, whose mode and
    // owner the new one takes.
    int Examine()
    {
        m_folder.Reset(::open(Folder(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (m_folder.Get() < 0) return errno;
        const std::string name = FileName(m_path);
        if (name.empty()) return EISDIR;
        m_stem = HiddenStem(name, m_folder.Get());
        struct statfs where {};
        m_fuse = ::fstatfs(m_folder.Get(), &where) == 0 && static_cast<long>(where.f_type) == kFuseMagic;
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

    // The error of a write that failed with `error`, `remaining` bytes short: a FUSE driver (FAT)
    // answers EPERM to a write on a full disk, which is no permission (this save made the file
    // and holds it open for writing) but the disk's answer.
    static int WriteError(int file, std::size_t remaining)
    {
        const int error = errno;
        struct statvfs room {};
        if (error == EPERM && ::fstatvfs(file, &room) == 0 &&
            static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < remaining)
            return ENOSPC;
        return error;
    }

    SaveOutcome Create()
    {
        // Readable by this user alone until it is whole; it takes its mode at TakeOver.
        if (const int refused = Fault(SaveStep::Unnamed, 0); refused != 0)
            errno = refused;
        else
            m_file.Reset(::openat(m_folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (m_file.Get() >= 0) return Made();
        // Only a file system without unnamed files gets a named one; any other refusal is the
        // folder's answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {SaveStep::Create, errno};
        m_unnamed = false;
        return Name([this](const std::string& name) {
            m_file.Reset(
                ::openat(m_folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return m_file.Get() >= 0 ? Made().error : errno;
        });
    }

    // The file at `made` as the new file: a plain file, of this very folder, that is not the
    // earlier file itself.
    int Take(const std::string& made)
    {
        m_file.Reset(::open(made.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (m_file.Get() < 0) return errno;
        struct stat file {}, named {};
        const std::string name = FileName(made);
        if (::fstat(m_file.Get(), &file) != 0) return errno;
        if (!S_ISREG(file.st_mode) || (m_existed && SameFile(file, m_earlier))) return EINVAL;
        if (::fstatat(m_folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(file, named))
            return EXDEV;
        m_madeBy = file.st_uid;
        m_unnamed = false;
        m_temporary = name;
        return 0;
    }

    SaveOutcome Made()
    {
        struct stat st {};
        if (::fstat(m_file.Get(), &st) != 0) return {SaveStep::Create, errno};
        m_madeBy = st.st_uid;
        return {};
    }

    // The unnamed file gets its hidden name, for the rename.
    SaveOutcome GiveName()
    {
        if (!m_unnamed) return {};
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_file.Get());
        return Name([this, &self](const std::string& name) {
            return ::linkat(AT_FDCWD, self, m_folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        });
    }

    // Gives the new file a hidden name by `make` (0, or the errno that stopped it), each name only
    // once its record stands beside it, whole: a save that dies leaves nothing of a like name that
    // the next save cannot prove its own.
    SaveOutcome Name(const std::function<int(const std::string&)>& make)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string base;
            if (const SaveOutcome recorded = NewRecord(base); !recorded.Saved()) return recorded;
            std::string name = base + std::string(kHiddenEnd);
            if (const int error = make(name); error != 0) {
                DropRecord();
                if (error == EEXIST) continue;
                return {SaveStep::Create, error};
            }
            m_base = std::move(base);
            m_temporary = std::move(name);
            return {};
        }
        return {SaveStep::Create, EEXIST};
    }

    // A record of names of a base of its own, which `base` then holds.
    SaveOutcome NewRecord(std::string& base)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            base = HiddenBase(m_stem);
            const SaveOutcome recorded = Record(base);
            if (recorded.error != EEXIST) return recorded;
        }
        return {SaveStep::Create, EEXIST};
    }

    // Makes the record of the names of `base`. It is locked while the save runs, which tells a
    // save under way from one that died; where the file system has no locks, leftovers stay.
    // Writing it is writing the save's bytes: a full disk fails the Write step.
    SaveOutcome Record(const std::string& base)
    {
        const std::string name = base + std::string(kRecordEnd);
        Descriptor record(
            ::openat(m_folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (record.Get() < 0) return {SaveStep::Create, errno};
        m_record = name;
        m_recordFile.Reset(record.Release());
        if (const int error = Fault(SaveStep::Record, 0); error != 0) {
            DropRecord();
            return {SaveStep::Write, error};
        }
        // A save cleaning up takes a record that is not yet locked and still empty for the
        // leftover of a save that died, and removes it while it holds the lock: a record gone
        // from its name once this save holds the lock is no longer its own, and it tries another.
        static_cast<void>(::flock(m_recordFile.Get(), LOCK_EX));
        struct stat held {}, named {};
        if (::fstat(m_recordFile.Get(), &held) != 0 ||
            ::fstatat(m_folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, named)) {
            m_record.clear();
            m_recordFile.Reset(-1);
            return {SaveStep::Create, EEXIST};
        }
        const std::string text = RecordText(FileName(m_path));
        for (std::size_t written = 0; written < text.size();) {
            int error = Fault(SaveStep::Record, written);
            if (error != 0) {
                DropRecord();
                return {SaveStep::Write, error};
            }
            const ssize_t n = ::write(m_recordFile.Get(), text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n == 0 ? ENOSPC : WriteError(m_recordFile.Get(), text.size() - written);
                DropRecord();
                return {SaveStep::Write, error};
            }
            written += static_cast<std::size_t>(n);
        }
        return {};
    }

    void DropRecord()
    {
        if (m_record.empty()) return;
        ::unlinkat(m_folder.Get(), m_record.c_str(), 0);
        m_record.clear();
        m_recordFile.Reset(-1);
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

    // Whether the earlier file steps aside for the rename (TakePlace); the instant it does so needs
    // a record of its own name.
    bool SidesStep() const
    {
        return m_existed && m_fuse && Utf16Units(FileName(m_path)) + kDriverRenameExtra > kLongestNameUnits;
    }

    // The new file takes the chosen name in one rename. Where the NTFS driver cannot rename over
    // the earlier file (kDriverRenameExtra), the earlier file first steps aside to a name that is
    // free and the rename takes a free name; should that fail, the earlier file goes back. A
    // process killed between the two leaves both beside a free chosen name, with their record.
    int TakePlace(std::size_t written)
    {
        const std::string name = FileName(m_path);
        if (SidesStep()) {
            std::string former = m_base + std::string(kFormerEnd);
            if (::renameat(m_folder.Get(), name.c_str(), m_folder.Get(), former.c_str()) != 0) return errno;
            m_former = std::move(former);
        }
        int error = Fault(SaveStep::Replace, written);
        if (error == 0 && ::renameat(m_folder.Get(), m_temporary.c_str(), m_folder.Get(), name.c_str()) != 0)
            error = errno;
        if (error != 0) {
            if (!m_former.empty() && ::renameat(m_folder.Get(), m_former.c_str(), m_folder.Get(), name.c_str()) == 0)
                m_former.clear();
            return error;
        }
        m_temporary.clear();
        if (!m_former.empty()) ::unlinkat(m_folder.Get(), m_former.c_str(), 0);
        m_former.clear();
        return 0;
    }

    // What earlier saves of this name that died left beside it: the names of each record that is
    // this writer's, for this name, that no save holds, made by the user the files of this save
    // belong to. A file of a like name without such a record is somebody's own and stays. A save
    // that died before its record had its whole text left the record alone: one cut short (empty,
    // or the text's beginning) goes where nothing else of its letters stands beside it.
    void RemoveLeftovers() const
    {
        std::vector<std::string> found;
        std::vector<std::string> alike;
        {
            Descriptor listing(::openat(m_folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            DIR* folder = listing.Get() < 0 ? nullptr : ::fdopendir(listing.Get());
            if (folder == nullptr) return;
            listing.Release();
            while (const dirent* entry = ::readdir(folder)) {
                if (IsHiddenName(entry->d_name, m_stem, kRecordEnd)) found.emplace_back(entry->d_name);
                if (std::string_view(entry->d_name).starts_with(m_stem)) alike.emplace_back(entry->d_name);
            }
            ::closedir(folder);
        }
        const std::string expected = RecordText(FileName(m_path));
        for (const std::string& name : found) {
            const Descriptor record(
                ::openat(m_folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat held {}, named {};
            if (record.Get() < 0 || ::fstat(record.Get(), &held) != 0 || !S_ISREG(held.st_mode) ||
                held.st_uid != m_madeBy || ::flock(record.Get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - kRecordEnd.size());
            std::string text(expected.size() + 1, '\0');
            const ssize_t n = ::pread(record.Get(), text.data(), text.size(), 0);
            const auto read = static_cast<std::size_t>(n);
            const bool whole = n >= 0 && read == expected.size() && text.compare(0, read, expected) == 0;
            const bool cutShort = n >= 0 && read < expected.size() && expected.compare(0, read, text, 0, read) == 0 &&
                                  std::none_of(alike.begin(), alike.end(), [&](const std::string& other) {
                                      return other != name && other.starts_with(base);
                                  });
            if (!(whole || cutShort) || ::fstatat(m_folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !SameFile(held, named))
                continue;
            for (const std::string_view end : {kHiddenEnd, kFormerEnd})
                ::unlinkat(m_folder.Get(), (base + std::string(end)).c_str(), 0);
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
    bool m_fuse = false;     // the folder is on a FUSE file system
    bool m_adopted = false;  // the new file is one another writer made, at a name of its own
    uid_t m_madeBy = 0;      // the owner the file system gave the new file
    std::string m_base;      // the hidden names' common start, once the new file has one
    std::string m_temporary; // the new file's hidden name, while it has one
    std::string m_record;    // its record's name, while it stands
    Descriptor m_recordFile; // the record, locked while the save runs
    std::string m_former;    // the earlier file's name while it stands aside
    std::size_t m_written = 0; // the bytes Write wrote
    SaveOutcome m_outcome;
};

PendingFile::PendingFile(std::string path)
{
    if (path.empty()) {
        m_made = {SaveStep::Create, ENOENT};
        return;
    }
    m_save = std::make_unique<Save>(std::move(path));
    m_made = m_save->Begin();
}

PendingFile::~PendingFile() = default;

SaveOutcome PendingFile::Made() const { return m_made; }

int PendingFile::FileDescriptor() const { return m_made.Saved() ? m_save->File() : -1; }

SaveOutcome PendingFile::Write(std::span<const std::byte> bytes)
{
    if (!m_made.Saved()) return m_made;
    return m_save->Write(bytes);
}

SaveOutcome PendingFile::PutInPlace()
{
    if (!m_made.Saved()) return m_made;
    if (std::exchange(m_done, true)) return {SaveStep::Replace, EALREADY};
    return m_save->Finish();
}

SaveOutcome PutFileInPlace(const std::string& made, const std::string& path)
{
    if (made.empty() || path.empty()) return {SaveStep::Create, ENOENT};
    PendingFile::Save save(path);
    if (const SaveOutcome taken = save.Adopt(made); !taken.Saved()) return taken;
    return save.Finish();
}

SaveOutcome SaveFileWhole(const std::string& path, std::span<const std::byte> bytes)
{
    PendingFile file(path);
    if (const SaveOutcome written = file.Write(bytes); !written.Saved()) return written;
    return file.PutInPlace();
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
