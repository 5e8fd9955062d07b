// The library-wide logger: once configured by an XML text it writes CSV lines or XML entries
// to a ring of size-limited files, or to the debugger output when it has no file.
#pragma once
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include "Logging/CLogger.h"
#include "Threading/CCriticalSection.h"

class CRingLogger : public CLogger {
public:
    CRingLogger();
    ~CRingLogger() override;
    CRingLogger(const CRingLogger&) = delete;
    CRingLogger& operator=(const CRingLogger&) = delete;

    bool LogDirect(std::u16string_view message) override;
    bool LogCategory(int category, int level, std::u16string_view loggerName, std::u16string_view className,
                     std::u16string_view message, std::u16string_view details) override;
    bool Log(int level, std::u16string_view loggerName, std::u16string_view className, std::u16string_view message,
             std::u16string_view details) override;
    bool Configure(std::u16string_view configuration) override;

    bool IsConfigured() const noexcept { return m_configured.load(std::memory_order_acquire); }
    // The file of a ring index: "<dir>/<base><ext>" for 0, "<dir>/<base>_<i><ext>" after.
    std::string GetFileName(int index) const;

private:
    struct XmlForm;
    void ReadSettings(std::u16string_view configuration);
    bool OpenFile(int index, bool truncate);
    std::string BuildCsvLine(int category, int level, std::u16string_view loggerName, std::u16string_view className,
                             std::u16string_view message, std::u16string_view details);
    std::string BuildXmlEntry(int category, int level, std::u16string_view loggerName,
                              std::u16string_view className, std::u16string_view message,
                              std::u16string_view details);
    bool WriteLine(const std::string& line);
    void WriteHeader(std::u16string_view configuration);
    void Reset();

    std::atomic<bool> m_configured{false};
    std::atomic<int> m_logLevel{2};
    std::atomic<int> m_logLevelCommunication{2};
    int m_logFormat = 1;        // 1 CSV, 2 XML
    bool m_log4netForm = false; // XML: the log4net form, else the entry form
    std::u16string m_separator = u";";
    std::string m_directory;
    std::string m_baseName;
    std::string m_extension;
    unsigned long long m_maxSizeInBytes = 0;
    int m_numberOfFiles = 1;
    int m_fileIndex = 0;
    std::ofstream m_file;
    std::unique_ptr<XmlForm> m_xml; // the entry template and the stylesheet of the XML format
    // Re-entrant: loading the configuration may log through this same logger.
    Threading::CCriticalSection m_lock;
};
