// The DTM's answer to the user interface's text commands (GetItem): item queries about the master
// and the DTM, and the "IOL::" commands, which run at once on the caller's thread through the
// IO-Link driver as its client 1, the user interface.
//
// A request is tested against the names in a fixed order and the first that matches serves it:
// item queries compare the whole text, commands look for their name anywhere in the text (so a
// name inside an argument value counts). Replies are texts; only "USBRevision" without a
// revision leaves the reply empty.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include "oaidl.h"
#include "wintypes.h"

class CSimpleIOLinkDriver;
class ITextCommandHost;

class CTextCommandService {
public:
    // The version text the DTM announces.
    static constexpr std::u16string_view kDtmVersion = u"2.01.0020";
    static constexpr std::u16string_view kUnknownService = u"Error:Unknown Service";

    // `handle` names the owning DTM object in the log lines.
    CTextCommandService(ITextCommandHost& host, CSimpleIOLinkDriver& driver, const void* handle);

    // Serves one request; `reply` is empty on entry and holds the answer afterwards. Failures of
    // the driver are answered, never thrown; only the string and logging operations may throw.
    void Serve(const std::u16string& request, VARIANT& reply);

private:
    struct Request {
        const std::u16string& text; // as received: exact tests and file names
        std::string ansi;           // 8-bit: contains tests and the other argument readers
    };
    using Handler = std::optional<std::u16string> (CTextCommandService::*)(const Request&);
    struct Entry {
        std::u16string_view name;
        bool exact;
        bool logged;
        Handler serve;
    };
    static const Entry kEntries[28];

    // Item queries.
    std::optional<std::u16string> MasterIdentifier(const Request&);
    std::optional<std::u16string> Language(const Request&);
    std::optional<std::u16string> ConnectionState(const Request&);
    std::optional<std::u16string> ProductName(const Request&);
    std::optional<std::u16string> ArticleNumber(const Request&);
    std::optional<std::u16string> Revision(const Request&);
    std::optional<std::u16string> Version(const Request&);
    std::optional<std::u16string> Date(const Request&);
    std::optional<std::u16string> ComPorts(const Request&);
    std::optional<std::u16string> Product(const Request&);
    // Commands.
    std::optional<std::u16string> Connect(const Request&);
    std::optional<std::u16string> Disconnect(const Request&);
    std::optional<std::u16string> SetMode(const Request&);
    std::optional<std::u16string> ChangeCycle(const Request&);
    std::optional<std::u16string> ReadOutputImage(const Request&);
    std::optional<std::u16string> Read(const Request&);
    std::optional<std::u16string> Write(const Request&);
    std::optional<std::u16string> TransferImage(const Request&);
    std::optional<std::u16string> TransferSio(const Request&);
    std::optional<std::u16string> GetMode(const Request&);
    std::optional<std::u16string> GetEvent(const Request&);
    std::optional<std::u16string> DsConfigure(const Request&);
    std::optional<std::u16string> DsCommand(const Request&);
    std::optional<std::u16string> DsLoad(const Request&);
    std::optional<std::u16string> DsStore(const Request&);
    std::optional<std::u16string> StartLogging(const Request&);
    std::optional<std::u16string> StopLogging(const Request&);
    std::optional<std::u16string> RunningLog(const Request&);

    // The data-storage setting and command are noted in the log with the master's result.
    std::u16string NoteDsResult(const char* what, BYTE value, int result) const;
    // Content to or from a file named by "filename=", which must be given.
    std::u16string DsFile(const Request& r, int (CSimpleIOLinkDriver::*transfer)(int, const std::string&));

    // Opens the master with the driver's own identifier when it is closed and, when that opened
    // it, connects the port for the user interface. Answers whether this call opened it.
    bool LazyOpenWithConnect();
    // Opens a master for one request and closes it again. The driver keeps the master it would
    // open next (its device name), also when the open fails: a failed one-off open must not stop
    // the driver from opening its own master again on the next request.
    bool OpenOnce(const std::u16string& identifier, std::u16string& previousName);
    void CloseOnce(const std::u16string& previousName);

    // " Hnd:0x<address> Item:"
    std::u16string Prefix() const;
    void Log(std::u16string_view origin, std::u16string_view message) const;

    ITextCommandHost& host;
    CSimpleIOLinkDriver& driver;
    const void* handle;
};
