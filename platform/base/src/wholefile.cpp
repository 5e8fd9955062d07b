#include "wholefile.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>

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

// The path with every symbolic link at its end followed; 0, or the errno that stopped it.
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

std::string HiddenName(const std::string& name)
{
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string hidden = "." + name + ".";
    const std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < 6; ++i) hidden += kLetters[random() % (sizeof kLetters - 1)];
    return hidden;
}

class Save {
public:
    explicit Save(std::string path) : m_path(std::move(path)) {}
    ~Save()
    {
        if (!m_temporary.empty()) ::unlinkat(m_folder.Get(), m_temporary.c_str(), 0);
    }

    SaveOutcome Run(std::span<const std::byte> bytes)
    {
        if (!Step(SaveStep::Create, FollowLinks(m_path)) || !Step(SaveStep::Create, Fault(SaveStep::Create, 0)) ||
            !Step(SaveStep::Create, Examine()) || !Step(SaveStep::Create, Create()))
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
        TakeOver();
        if (!Step(SaveStep::Create, GiveName()) || !Step(SaveStep::Replace, Fault(SaveStep::Replace, written)) ||
            !Step(SaveStep::Replace, ::renameat(m_folder.Get(), m_temporary.c_str(), m_folder.Get(),
                                                FileName(m_path).c_str()) == 0
                                         ? 0
                                         : errno))
            return m_outcome;
        m_temporary.clear();
        ::fsync(m_folder.Get());
        return m_outcome;
    }

private:
    bool Step(SaveStep step, int error)
    {
        if (error == 0) return true;
        m_outcome = {step, error};
        return false;
    }

    // What stands at the path: nothing, or a plain file whose mode and owner the new one takes.
    int Examine()
    {
        m_folder.Reset(::open(Folder(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (m_folder.Get() < 0) return errno;
        if (FileName(m_path).empty()) return EISDIR;
        if (::fstatat(m_folder.Get(), FileName(m_path).c_str(), &m_earlier, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        m_existed = true;
        if (S_ISDIR(m_earlier.st_mode)) return EISDIR;
        return S_ISREG(m_earlier.st_mode) ? 0 : EINVAL;
    }

    int Create()
    {
        m_file.Reset(::openat(m_folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (m_file.Get() >= 0) return 0;
        // Only a file system without unnamed files gets a named one; any other refusal is the
        // folder's answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        m_unnamed = false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = HiddenName(FileName(m_path));
            m_file.Reset(::openat(m_folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (m_file.Get() >= 0) {
                m_temporary = std::move(name);
                return ::fchmod(m_file.Get(), NewFileMode()) == 0 ? 0 : errno;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    // The earlier file's mode, owner and group, as far as this user may give them.
    void TakeOver()
    {
        if (!m_existed) return;
        ::fchmod(m_file.Get(), m_earlier.st_mode & 07777);
        if (::fchown(m_file.Get(), m_earlier.st_uid, m_earlier.st_gid) != 0)
            static_cast<void>(::fchown(m_file.Get(), static_cast<uid_t>(-1), m_earlier.st_gid));
        // An owner change may clear the set-id bits.
        ::fchmod(m_file.Get(), m_earlier.st_mode & 07777);
    }

    // The unnamed file gets its hidden name, for the rename.
    int GiveName()
    {
        if (!m_unnamed) return 0;
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_file.Get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = HiddenName(FileName(m_path));
            if (::linkat(AT_FDCWD, self, m_folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_temporary = std::move(name);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    std::string m_path;
    Descriptor m_folder;
    Descriptor m_file;
    struct stat m_earlier {};
    bool m_existed = false;
    bool m_unnamed = true;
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
