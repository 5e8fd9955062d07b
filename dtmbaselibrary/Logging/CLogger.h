// The library's logger. Every line carries a level, a logger name, a class column (usually a
// source location), a message and details. Nothing is written until the logger is configured.
#pragma once
#include <string_view>

// Log levels and categories of the lines.
namespace LogLevels {
inline constexpr int Error = 1;
inline constexpr int Warning = 2;
inline constexpr int Info = 3;
inline constexpr int Trace = 4;
inline constexpr int LibraryTrace = 5;
} // namespace LogLevels
namespace LogCategories {
inline constexpr int Default = 0;
inline constexpr int Direct = 1;
inline constexpr int Communication = 2;
} // namespace LogCategories

class CLogger {
public:
    // Writes a text at level 3 in the direct category; false when not configured.
    virtual bool LogDirect(std::u16string_view message) = 0;
    // True when the line was written.
    virtual bool LogCategory(int category, int level, std::u16string_view loggerName, std::u16string_view className,
                             std::u16string_view message, std::u16string_view details) = 0;
    // LogCategory in the default category.
    virtual bool Log(int level, std::u16string_view loggerName, std::u16string_view className,
                     std::u16string_view message, std::u16string_view details) = 0;
    // Configures from an XML configuration text; answers whether the logger is configured.
    virtual bool Configure(std::u16string_view configuration) = 0;
    virtual ~CLogger() = default;

    // The installed logger, else the library-wide ring logger.
    static CLogger& Instance();
    // Installs another logger (null returns to the ring logger); answers the one installed before.
    static CLogger* Install(CLogger* logger);
};
