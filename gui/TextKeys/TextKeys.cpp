#include "TextKeys/TextKeys.h"
#include <algorithm>
#include <array>
#include <string_view>
#include "IOLinkComm/IOLinkComm.h"
#include "Tools/Tools.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace orvandi::TextKeys {
namespace {

constexpr std::u16string_view kFixedKeys[] = {
    // Main control: close button, tree nodes, header, interface caption, status bar.
    u"FRMCmdClose", u"FRMGeneral", u"FRMDeviceInfo", u"FRMIoLinkData", u"FRMIoLinkParameter",
    u"FRMIoLinkParameterExchange", u"FRMIoLinkSIOConfig", u"FRMAbout", u"FRMDESCRIPTION", u"FRMInterNotFound",
    u"FRMInterNoName", u"STATDevice", u"STATDisConnected", u"STATConnecting", u"STATConnected", u"STATStandby",
    u"STATDisturbed", u"STATNoAnswer",
    // General page, with the three marker texts of its list of masters.
    u"GENInformation", u"GENFrame1", u"GENFrame2", u"GENLabel2", u"GENLabel3", u"GENLabel4", u"GENLabel6a",
    u"GENLabel6b", u"GENLabel6c", u"GENLabel6d", u"GENLabel7", u"GENCommand1", u"GENTooltipCOM", u"StrNotFoundDe",
    u"StrNotFoundShort", u"StrNotSuppShort",
    // Device information page.
    u"DEVLabel1", u"DEVFrame1", u"DEVLabel3", u"DEVLabel4", u"DEVLabel5", u"DEVLabel9", u"DEVLabel10",
    u"DEVLabel11", u"DEVLabelDez", u"DEVFrame2", u"DEVLabel15", u"DEVLabel17", u"DEVLabel19", u"DEVLabel24",
    u"DEVLabel26", u"DEVLabel12", u"DEVLabel21", u"DEVLenByte", u"DEVLenBit", u"DEVnotSupported",
    // Communication-mode panel, with its state captions a to d.
    u"COMMLabel1", u"COMMFrame2", u"COMMLabel3", u"COMMLabel7", u"COMMBTStart", u"COMMBTFallback",
    u"COMMBTPreoperate", u"COMMLabel4a", u"COMMLabel4b", u"COMMLabel4c", u"COMMLabel4d", u"COMMLabel5",
    u"COMMTooltipError",
    // Event list (the column heads follow below).
    u"EVENTFrame", u"EVENTClear", u"EVENTSave",
    // Parameter page and its host.
    u"PARAMLabel1", u"PARAFrame1", u"PARAHead1", u"PARAHead2", u"PARAHead3", u"PARAOpt1", u"PARAOpt2",
    u"PARAOpt3", u"PARAOpt4", u"PARABtRead", u"PARABtWrite", u"PARAError", u"PARAErrFormat", u"PARAErrData",
    // Pending work of a page dropped because the master changed (parameter, data-storage and SIO pages;
    // the data-storage page's file actions too; the unit named by its serial number), because none
    // was chosen or answered when it was asked for, or because the page was left before it ran.
    u"PAGEMasterChanged", u"PAGENoMasterAsked", u"PAGENoAnswerAsked", u"PAGEPageLeft", u"PAGESerialNumber",
    // Work asked for that waits for the master to answer.
    u"PAGEWaiting",
    // Another unit came under the COM name: the event list and the data-storage log say which.
    u"PAGEUnitInUse",
    // Process data page and its host, with the log's messages.
    u"DATALabel1", u"PROCFrame1", u"PROCDisplay", u"PROCOpt1", u"PROCOpt2", u"PROCOpt3", u"PROCInputs",
    u"PROCOutputs", u"PROCOutputText", u"PROCValid", u"PROCBTRead", u"PROCBTWrite", u"DATACheckUpdate",
    u"DATACheckLogging", u"DATALabelInterval", u"DATABTLogging", u"PROCESSEnterValidInterval",
    u"PROCESSEnterValidFile", u"PROCESSIntervalRounded", u"PROCESSLogNotStarted", u"PROCESSLogFileNotWritable",
    u"PROCESSLogRunning", u"ERRORCode", u"PROCValidNotSet", u"PROCESSLogNotStopped", u"PROCESSLogStopped",
    u"PROCESSLogConnectionEnded", u"PROCESSLogFileHolds", u"PROCESSFileExists", u"PROCESSLogReplace",
    // A page's request that the DTM did not carry out, and one that failed on its way to the DTM.
    u"PAGENotDone", u"PAGECallFailed",
    // Data storage page, with its log lines.
    u"DSLabel1", u"DSFrame1", u"DSLabel2", u"DSLabel4", u"DSLabel3", u"DSCommand1", u"DSCommand5", u"DSCommand6",
    u"DSCommand2", u"DSCommand3", u"DSCommand4", u"DSEnabled", u"DSDisabled", u"DSModeAuto", u"DSModeManual",
    u"DSUpload", u"DSDownload", u"DSClear", u"DSStore", u"DSLoad", u"DSLogNotSaved",
    u"DSNotLoaded", u"DSNotStored", u"DSFileUnreadable", u"DSFileUnwritable", u"DSFileEmpty", u"DSFileTooLong",
    u"DSMasterRefused", u"DSNoContent", u"DSFileNotPermitted",
    // The file dialogs: a name whose file system form the dialog could not read.
    u"FILENameUnusable", u"FILENameUnreadable",
    // Why a file a page writes itself was not saved.
    u"FILEDiskFull", u"FILEReadOnly", u"FILENoFolder", u"FILENotAFile", u"FILEChangedMeanwhile",
    // SIO configuration page (the option captions follow below).
    u"SIOLabel1", u"SIOLabel2", u"SIOFrame1", u"SIOFrame2", u"SIOFrame3", u"SIOFrame4",
    // About page.
    u"ABOUTLabel1", u"ABOUTFrame1", u"ABOUTLabel3", u"ABOUTLabel4", u"ABOUTLabel5", u"ABOUTFrame2", u"ABOUTSheet",
    u"ABOUTPlease", u"ABOUTRights", u"ABOUTNoPDF",
    // The ranges of device event codes that share one text.
    u"EVNT_1800", u"EVNT_8CA0", u"EVNT_8D00", u"EVNT_FF00", u"EVNT_FF91",
};

constexpr std::array<std::uint16_t, 44> kStandardDeviceEvents{
    0x0000, 0x1000, 0x4000, 0x4210, 0x4220, 0x5000, 0x5010, 0x5011, 0x5012, 0x5100, 0x5101,
    0x5110, 0x5111, 0x5112, 0x6000, 0x6320, 0x6321, 0x6350, 0x7700, 0x7701, 0x7702, 0x7703,
    0x7704, 0x7705, 0x7706, 0x7707, 0x7708, 0x7709, 0x770A, 0x770B, 0x770C, 0x770D, 0x770E,
    0x770F, 0x7710, 0x7711, 0x8C00, 0x8C01, 0x8C10, 0x8C20, 0x8C30, 0x8C40, 0x8C41, 0x8C42};

std::u16string Decimal(int n) { return plat::Utf8ToUtf16(std::to_string(n)); }

void AddOnce(std::vector<std::u16string>& keys, std::u16string key)
{
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

} // namespace

std::span<const std::uint16_t> StandardDeviceEvents() { return kStandardDeviceEvents; }

std::vector<std::u16string> All()
{
    std::vector<std::u16string> keys;
    for (const std::u16string_view key : kFixedKeys) AddOnce(keys, std::u16string(key));
    // The event list's column heads, EVENTHead1 to EVENTHead5.
    for (int column = 1; column <= 5; ++column) AddOnce(keys, u"EVENTHead" + Decimal(column));
    // The SIO page: the titles Label1 to Label12 and, per channel, the mode, circuit and value
    // captions; the value captions for push-pull carry "_SW".
    for (int label = 1; label <= 12; ++label) AddOnce(keys, u"SIOLabel" + Decimal(label));
    for (const std::u16string channel : {u"1", u"2"}) {
        for (int i = 0; i <= 2; ++i) {
            AddOnce(keys, u"SIOOptionModeP" + channel + u"_" + Decimal(i));
            AddOnce(keys, u"SIOOptionOutputP" + channel + u"_" + Decimal(i));
        }
        for (int i = 0; i <= 1; ++i) {
            AddOnce(keys, u"SIOOptionSet" + channel + u"_" + Decimal(i));
            AddOnce(keys, u"SIOOptionSet" + channel + u"_" + Decimal(i) + u"_SW");
        }
    }
    // The events that the master generates itself, both texts of the device-lost event.
    for (std::int32_t code = 0; code <= 255; ++code)
        for (const std::int32_t extra : {0, 1})
            if (const std::u16string_view key = IOLinkComm::MasterEventKey(code, extra); !key.empty())
                AddOnce(keys, std::u16string(key));
    for (const std::uint16_t code : kStandardDeviceEvents) AddOnce(keys, u"EVNT_" + Tools::ToHex(code, 4, u"", true));
    // The products whose manual's file name is a text of its own.
    for (const auto& product : tessivo::products::kProducts)
        if (product.manualKey != nullptr) AddOnce(keys, plat::AnsiToUtf16(product.manualKey));
    return keys;
}

std::vector<std::u16string> FromTheDtm() { return {u"Date", u"Version"}; }

} // namespace orvandi::TextKeys
