// A parameter document as the frame hands it to the DTM: loaded or refused, then its readers and
// the bus information of each known protocol answer or refuse.
#include <cstdlib>
#include "BusInformation/CreateBusInformation.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "ExpectedFailures.h"
#include "FuzzInput.h"
#include "Xml/CXMLLoader.h"

IOLINK_FUZZ_TARGET(bytes)
{
    static const bool schemas = CXMLLoader::Instance().CreateSchemaCacheFromDirectory(u"" DOCUMENT_SCHEMAS, false);
    (void)schemas;
    if (bytes.empty()) return; // an empty text loads the default template
    CDTMParameterDocumentImpl document;
    if (Refused([&] { document.Initialize(nullptr, fuzzinput::Widened(bytes)); })) return;

    Refused([&] { (void)document.GetTag(); });
    Refused([&] { (void)document.GetDataSetState(); });
    Refused([&] { (void)document.GetModifiedInDevice(); });
    Refused([&] { (void)document.HasExportedVariables(); });
    Refused([&] { (void)document.GetXML(); });
    for (std::u16string_view protocol : {ProtocolIds::Hart, ProtocolIds::ProfibusDP}) {
        std::unique_ptr<CBusInformation> busInformation = CreateBusInformation(protocol);
        if (!busInformation) std::abort();
        if (Refused([&] { document.GetBusInformation(*busInformation); })) continue;
        Refused([&] { document.SetBusInformation(*busInformation); });
    }
    std::u16string parameters;
    Refused([&] { document.GetParameters(parameters); });
}
