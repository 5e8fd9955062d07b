// A logger for tests: installed for its lifetime in place of the library's logger, it keeps
// every line it is given (from any thread).
#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "Logging/CLogger.h"
#include "wtext.h"

namespace testsupport {

// Holds its own UTF-8 copies of the texts, because the logger receives views that need not outlive
// the call.
struct LogLine {
    int category;
    int level;
    std::string loggerName;
    std::string className;
    std::string message;
    std::string details;
};

class RecordingLogger : public CLogger {
public:
    // Install hands back the logger it replaces, and the destructor puts that one back. Nested
    // recorders must therefore end in reverse order of creation, or an ended one could be
    // installed again.
    RecordingLogger() { m_previous = CLogger::Install(this); }
    ~RecordingLogger() override { CLogger::Install(m_previous); }

    bool LogDirect(std::u16string_view message) override
    {
        // Forwards without locking, since LogCategory takes the mutex and a std::mutex must not be
        // locked twice by one thread.
        return LogCategory(LogCategories::Direct, LogLevels::Info, u"", u"", message, u"");
    }
    bool LogCategory(int category, int level, std::u16string_view loggerName, std::u16string_view className,
                     std::u16string_view message, std::u16string_view details) override
    {
        std::lock_guard guard(m_lock);
        m_lines.push_back({category, level, plat::Utf16ToUtf8(loggerName), plat::Utf16ToUtf8(className), plat::Utf16ToUtf8(message), plat::Utf16ToUtf8(details)});
        return true;
    }
    bool Log(int level, std::u16string_view loggerName, std::u16string_view className, std::u16string_view message,
             std::u16string_view details) override
    {
        return LogCategory(LogCategories::Default, level, loggerName, className, message, details);
    }
    bool Configure(std::u16string_view) override { return true; }

    // Returns a copy made under the lock, so a test can walk the lines while other threads still
    // log. Lines added later need a new call.
    std::vector<LogLine> Lines()
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

private:
    CLogger* m_previous = nullptr;
    std::mutex m_lock;
    std::vector<LogLine> m_lines;
};

} // namespace testsupport
