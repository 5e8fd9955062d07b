/*
 * Reads and changes the environment, runs a child program to its end and finds the running
 * program's own path. What SetEnv changes is seen by GetEnv and MessagesLocale, and by children
 * started later, which get environ.
 */
#include "process.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

std::optional<std::string> GetEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string MessagesLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = GetEnv(variable);
        // A variable set to nothing counts as unset, so the next one decides.
        if (!value || value->empty()) continue;
        // Cuts the encoding and modifier: "de_DE.UTF-8@euro" gives "de_DE", and "C.UTF-8" gives
        // "C", which is returned as empty.
        const std::string name = value->substr(0, value->find_first_of(".@"));
        return name == "C" || name == "POSIX" ? std::string() : name;
    }
    return {};
}

void SetEnv(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ProcessResult RunProcessAndWait(const std::string& path, const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the spawn. Its first element is the child's
    // argv[0]; path is not added.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ProcessResult result;
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is started by its path, never searched for.
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0) return result;
    int status = 0;
    pid_t r;
    do {
        // A signal handled during the wait ends it with EINTR while the child still runs.
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return result;
    // glibc reports an exec failure of the child as exit status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::access(path.c_str(), X_OK) != 0) return result;
    result.started = true;
    // A child ended by a signal has no exit status, so exitCode keeps its initial value.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string CurrentExecutablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    // readlink writes no terminating null, so the length must come from n.
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace plat
