// Starting programs and reading the environment.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace plat {

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// The locale that messages follow, read as the C library reads it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, without its encoding and modifier
// ("de_DE.UTF-8" gives "de_DE"). Empty for none and for the C locale, whose texts are the
// programs' own. Whatever speaks to the user of one program follows this one answer.
std::string MessagesLocale();

struct ProcessResult {
    bool started = false; // false: the program could not be started (missing, not executable)
    int exitCode = -1;    // the program's exit status, when it started and exited normally
};

// Starts `path` directly (no shell, no search along PATH) with `argv` as its whole argument
// vector (argv[0] included) and waits for it to end.
ProcessResult RunProcessAndWait(const std::string& path, const std::vector<std::string>& argv);

// The path of the running executable.
std::string CurrentExecutablePath();

} // namespace plat
