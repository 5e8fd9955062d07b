#include "Logging/CRingLogger.h"

struct CRingLogger::XmlForm {};

CRingLogger::CRingLogger() = default;
CRingLogger::~CRingLogger() = default;

bool CRingLogger::LogDirect(std::u16string_view message)
{
    if (!IsConfigured()) return false;
    return LogCategory(LogCategories::Direct, LogLevels::Info, u"", u"", message, u"");
}

bool CRingLogger::Log(int level, std::u16string_view loggerName, std::u16string_view className,
                      std::u16string_view message, std::u16string_view details)
{
    return LogCategory(LogCategories::Default, level, loggerName, className, message, details);
}

bool CRingLogger::LogCategory(int, int, std::u16string_view, std::u16string_view, std::u16string_view,
                              std::u16string_view)
{
    return false;
}

bool CRingLogger::Configure(std::u16string_view) { return false; }

std::string CRingLogger::GetFileName(int) const { return {}; }
