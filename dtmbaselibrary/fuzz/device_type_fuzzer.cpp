// The device type as the frame hands it to the DTM (an fdt:DtmDeviceType anywhere in a text):
// read or refused, then every reader answers or refuses, and the element writes out as text that
// reads back as an equal device type.
#include <cstdlib>
#include "Documents/CDeviceType.h"
#include "ExpectedFailures.h"
#include "FuzzInput.h"
#include "Xml/CXMLLoader.h"

IOLINK_FUZZ_TARGET(bytes)
{
    static const bool schemas = CXMLLoader::Instance().CreateSchemaCacheFromDirectory(u"" DOCUMENT_SCHEMAS, false);
    (void)schemas;
    CDeviceType deviceType;
    if (Refused([&] { deviceType.ReadFromXML(fuzzinput::Widened(bytes)); })) return;

    const CDeviceType& reader = deviceType;
    Refused([&] { (void)reader.GetVerInfo_Date(false); });
    Refused([&] { (void)reader.GetVerInfo_Version(); });
    Refused([&] { (void)reader.GetVerInfo_Name(); });
    Refused([&] { (void)reader.GetVerInfo_Vendor(); });
    Refused([&] { (void)reader.GetDeviceTypeInformation(); });
    Refused([&] { (void)reader.GetSubDeviceType(); });
    Refused([&] { (void)reader.GetManufacturerId(); });
    Refused([&] { (void)reader.GetDeviceTypeId(); });
    Refused([&] { (void)reader.ExtractSupportedProtocols(); });
    Refused([&] { (void)reader.GetDeviceTypeInformationPath(); });
    Refused([&] { (void)reader.GetDtmDevTypeID(); });
    Refused([&] { (void)reader.GetDtmDevTypeIDVersion(); });
    Refused([&] { (void)reader.GetCurrentDataSetFormat(); });
    Refused([&] { (void)reader.HasProtocol(u"036D1498-387B-11D4-86E1-00E0987270B9"); });
    for (DeviceGraphicState state : {DeviceGraphicState_Device, DeviceGraphicState_Diagnosis, DeviceGraphicState_Oem}) {
        Refused([&] { (void)reader.GetDeviceIcon(state); });
        Refused([&] { (void)reader.GetDeviceBitmap(state); });
    }
    for (ULONG language : {0UL, 1031UL}) {
        DocumentReferenceKind kind{};
        std::u16string label, file, parameters;
        Refused([&] { (void)reader.GetDtmDocument(DocumentClassification_Help, language, kind, label, file, parameters); });
    }

    std::u16string written;
    if (Refused([&] { written = deviceType.WriteToXML(); })) return;
    CDeviceType again;
    if (Refused([&] { again.ReadFromXML(written); })) std::abort();
    if (!again.IsEqual(deviceType)) std::abort();

    // The one reader that changes the element: it completes the bus categories.
    Refused([&] { (void)deviceType.ExtractRequiredProtocols(); });
}
