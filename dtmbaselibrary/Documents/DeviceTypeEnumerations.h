// The enumerations by which a device type names graphics, documents, bus categories and data-set
// formats. The numbers are part of the interface; the texts written into the XML are those of the
// enumeration texts (DeviceGraphicStateToText, DocumentationKindToText, SupportKindToText,
// CompletenessToText), and a value outside an enumeration converts to the empty text.
#pragma once
#include "wintypes.h"

enum DeviceGraphicState : LONG {
    DeviceGraphicState_Device = 0,    // "device"
    DeviceGraphicState_Diagnosis = 1, // "diagnosis"
    DeviceGraphicState_Oem = 2,       // "oem"
    DeviceGraphicState_None = 3,      // no text
};

enum DocumentClassification : LONG {
    DocumentClassification_Help = 0,                   // "help"
    DocumentClassification_TechnicalDocumentation = 1, // "technicalDocumentation"
    DocumentClassification_OrderingInformation = 2,    // "orderingInformation"
    DocumentClassification_Miscellaneous = 3,          // "miscellaneous"
};

enum DocumentReferenceKind : LONG {
    DocumentReferenceKind_File = 0,
    DocumentReferenceKind_URL = 1,
    DocumentReferenceKind_Executable = 2,
};

enum CommunicationKind : LONG {
    CommunicationKind_Supported = 0,
    CommunicationKind_Required = 1,
    CommunicationKind_SupportedAndRequired = 2,
    CommunicationKind_None = 3,
};

enum LevelOfSupport : LONG {
    LevelOfSupport_Full = 0,    // "full"
    LevelOfSupport_Partial = 1, // "partial"
};
