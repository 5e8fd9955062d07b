// Every query text the system uses, run against small documents of the system's shapes, with
// the nodes it must select (old default selection language: 0-based positions, names as
// written, prefixes bound by the selection namespaces matched by URI).
#include <map>
#include "xml_test_util.h"

using namespace xmltest;

namespace {

// Documents by short name, queried by the rows of kCases and by some of the tests below. The
// attribute k is only a label for Describe: it tells elements of one name apart, as bi1 and bi2 do
// for the two BusInformation elements. Results are compared as text in the order in which the
// nodes come back, so moving an element, or adding one that a `//` query can reach, changes what
// other rows expect. A third BusInformation in param, for example, would upset the rows that list
// bi1 and bi2 and the counts of 2 further down.
const std::map<std::string, std::string> kDocs = {
    {"param",
     "<?xml version='1.0'?><FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
     "fdt:storageState='persistent' fdt:dataSetState='default' fdt:modifiedInDevice='0'>"
     "<fdt:DtmDeviceType k='dt'><fdt:VersionInformation name='Dev'/></fdt:DtmDeviceType>"
     "<DtmDevice fdt:tag='Tag1' fdt:id='Id1' protectedByChannelAssignment='1' frameApplicationTag='F'>"
     "<fdt:ChannelReferences><fdt:ChannelReference k='cr' idref='Channel_Id_IOLink'><fdt:ChannelInformation/>"
     "</fdt:ChannelReference></fdt:ChannelReferences>"
     "<BusInformation k='bi1' fdt:busCategory='B'><fdt:BusRedundancy/><SlaveAddress slaveAddress='5'/><MasterSlaveBus k='msb'/></BusInformation>"
     "<BusInformation k='bi2'/><InternalTopology/>"
     "<ExportedVariables><fdt:SemanticInformation/><fdt:LowerRawValue k='lo'/><fdt:UpperRawValue k='up'/>"
     "<fdt:LowerRange><fdt:StringData k='ls'/><fdt:TimeData k='lt'/></fdt:LowerRange><fdt:UpperRange><fdt:NumberData/>"
     "<fdt:TimeData k='ut'/></fdt:UpperRange></ExportedVariables></DtmDevice></FDT>"},
    {"businfo",
     "<BusInformation xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
     "<SlaveAddress slaveAddress='5' fdt:readAccess='read' fdt:writeAccess='write'/>"
     "<MasterSlaveBus busAddress='7' busMasterConfigurationPart='0A' fdt:readAccess='r2' fdt:writeAccess='w2'/></BusInformation>"},
    {"devtype",
     "<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml' "
     "deviceTypeInformation='info' subDeviceType='sub' deviceTypeInformationPath='p' dtmDevTypeID='ID' manufacturerId='42' "
     "deviceTypeId='7' dtmDevTypeIDVersion='3'>"
     "<fdt:VersionInformation name='Dev' vendor='V' version='1.0' date='2020-01-31'/>"
     "<fdt:DeviceIcon k='i1' deviceGraphicState='device' path='a'/><fdt:DeviceIcon k='i2' path='b'/>"
     "<fdt:DeviceBitmap k='b1' path='c'/>"
     "<fdt:DtmDocuments><fdt:DtmDocument k='d1' documentClassification='manual' documentLanguageId='1031'/>"
     "<fdt:DtmDocument k='d2' documentClassification='manual'/></fdt:DtmDocuments>"
     "<fdt:BusCategories><fdt:BusCategory k='s' busCategory='A'><fdt:CommunicationTypeEntry communicationType='supported'/>"
     "<fdt:PhysicalLayer k='pl'/></fdt:BusCategory>"
     "<fdt:BusCategory k='r' busCategory='b'><fdt:CommunicationTypeEntry communicationType='required'/></fdt:BusCategory>"
     "<fdt:BusCategory k='n' busCategory='C'/></fdt:BusCategories>"
     "<fdt:ClassificationIds/><fdt:DataSetFormats><fdt:Current dataSetID='x'/></fdt:DataSetFormats>"
     "<fdt:DeviceTypeVariants k='vs'/><fdt:DeviceTypeVariant k='v'/></fdt:DtmDeviceType>"},
    {"otherprefix",
     "<f:DtmDeviceType xmlns:f='x-schema:FDTDataTypesSchema.xml'><f:VersionInformation name='N'/></f:DtmDeviceType>"},
    {"info",
     "<?xml version='1.0'?><FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
     "<DtmInfo><FDTVersion major='1' minor='2' release='1' build='0'/><fdt:VersionInformation name='M'/>"
     "<DtmSchemaPaths/></DtmInfo><DtmDeviceTypes><fdt:DtmDeviceType k='t0'/><fdt:DtmDeviceType k='t1'/></DtmDeviceTypes></FDT>"},
    {"connect",
     "<FDT xmlns='x-schema:FDTConnectResponseSchema.xml' xmlns:dtmInfo='x-schema:DTMInformationSchema.xml' "
     "xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><dtmInfo:FDTVersion major='1'/></FDT>"},
    {"functions",
     "<FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
     "xmlns:appId='x-schema:FDTApplicationIdSchema.xml' defaultFunctionId='1'>"
     "<Functions k='f' label='L' fdt:name='N' moduleId='m'>"
     "<StandardFunctions k='sfs' moduleId='m2'><appId:ApplicationId applicationId='fdtCalibration'/></StandardFunctions>"
     "<StandardFunction k='sf' functionId='1' printableStandardFunction='1' resizableStandardFunction='0'>"
     "<appId:ApplicationId applicationId='fdtIdentify'/></StandardFunction>"
     "<Function k='fn' functionId='2'><Status enabled='1' visible='0' checked='1'/>"
     "<appId:FDTApplicationIds><appId:ApplicationId k='a1' applicationId='fdtMainOperation'/></appId:FDTApplicationIds>"
     "</Function></Functions></FDT>"},
    {"call",
     "<FDT xmlns='x-schema:DTMFunctionCallSchema.xml' xmlns:func='x-schema:DTMFunctionsSchema.xml' "
     "xmlns:ops='x-schema:FDTOperationPhaseSchema.xml'><FDTFunctionCall func:functionId='0' ops:operationPhase='runtime'/></FDT>"},
    {"state",
     "<FDT xmlns='x-schema:DTMStateSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><DtmStateTransition>"
     "<PreviousState fdt:dtmStateMachine='a'/><CurrentState fdt:dtmStateMachine='b'/>"
     "<fdt:CommunicationError communicationError='abort'/></DtmStateTransition></FDT>"},
    {"request",
     "<FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
     "<WriteRequest communicationReference='c1' index='16' subIndex='2' byteArray='0A'/></FDT>"},
    {"response",
     "<FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
     "<ReadProcessDataResponse communicationReference='' direction='input' pdValid='0' errorCode='' additionalCode=''>"
     "<fdt:CommunicationData byteArray=''/></ReadProcessDataResponse></FDT>"},
    {"devlist", "<FDT><DeviceList><Device k='d1'/><Device k='d2'/></DeviceList></FDT>"},
    {"devlistns",
     "<x:FDT xmlns:x='x-schema:DTMDeviceListSchema.xml'><x:DeviceList><x:Device k='n1'/></x:DeviceList></x:FDT>"},
    {"topology",
     "<FDT xmlns='x-schema:DTMTopologyScanSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' userLevel='3' scanMode='1'>"
     "<DtmSystemTag systemTag='S1'/><DtmSystemTag systemTag='S2'/>"
     "<BusAddressRange busAddressBegin='1' busAddressEnd='9' fdt:busCategory='BC'/>"
     "<fdt:BusCategories><fdt:BusCategory busCategory='P'><fdt:CommunicationTypeEntry communicationType='supported'/>"
     "</fdt:BusCategory></fdt:BusCategories></FDT>"},
    {"mixed",
     "<FDT xmlns='urn:a'><X k='1'/><Y xmlns='urn:b'><X k='2'/></Y><p:X xmlns:p='urn:a' k='3'/>"
     "<q:Z xmlns:q='urn:c' k='c'/><q:Z xmlns:q='urn:d' k='d'/></FDT>"},
    {"language",
     "<root><languages><language lcid='1031' code='de'/><language lcid='1033' code='en'/></languages>"
     "<text key='k1'><locale code='de'>Eins</locale><locale code='en'>One</locale></text>"
     "<text key='k2'><locale code='de'>Zwei</locale></text></root>"},
    {"logger",
     "<Configuration outFile='/tmp/a.log' truncate='1' maxSizeInBytes='100' numberOfMaxLogFiles='2' logLevel='3' "
     "logLevelCommunication='4' logFormat='LOG_FORMAT_XML' logFormatDetails='1'/>"},
};

// Binds fdt, dtmInfo, appId, func and ops. The trailing blank matters, because the XPath test
// appends another declaration directly behind it. Although dtmInfo stands for the default
// namespace of the info document, the rows still find its elements by plain names such as
// //FDTVersion: binding a prefix does not stop unprefixed names from matching as written.
const char* const kCommon =
    "xmlns:fdt='x-schema:FDTDataTypesSchema.xml' xmlns:dtmInfo='x-schema:DTMInformationSchema.xml' "
    "xmlns:appId='x-schema:FDTApplicationIdSchema.xml' xmlns:func='x-schema:DTMFunctionsSchema.xml' "
    "xmlns:ops='x-schema:FDTOperationPhaseSchema.xml' ";
// Leaves fdt unbound, so one row can mix both kinds of matching. //dtmPara:DtmDevice finds the
// element by its URI though the document writes it without a prefix, //DtmDevice finds the same
// element by its written name, and fdt:ChannelReferences matches because the document happens to
// use that very prefix.
const char* const kPara = "xmlns:dtmPara='x-schema:DTMParameterSchema.xml' ";
// The IO-Link request reader's prefixes; the requests' own default namespace is not bound.
const char* const kRequests = "xmlns:fdt='x-schema:FDTDataTypesSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml' "
                              "xmlns:iolinkident='x-schema:FDTIOLinkIdentSchema.xml' ";
// Binds both prefixes, so each prefixed step of the bus information paths goes by URI. In
// //dtmPara:BusInformation/dtmPara:SlaveAddress/@fdt:readAccess the two elements are unprefixed in
// the document and match through its default namespace, while the attribute slaveAddress, being in
// no namespace, is asked for without a prefix.
const char* const kBus = "xmlns:dtmPara='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' ";

// One query with its setting and its result. The fields are read as C strings without a null
// check, so "none" has to be an empty string and not a null pointer.
struct Case {
    // A key of kDocs. The lookup uses at(), so a misspelt name throws std::out_of_range and fails
    // the row instead of quietly testing an empty document.
    const char* doc;
    const char* namespaces; // SelectionNamespaces ("" for none)
    const char* context;    // query choosing the context node ("" for the document)
    // Run once for all matches and once for the first one. Predicates may test for a value or for
    // mere presence: among the three BusCategory elements of devtype, 'supported' picks s,
    // 'required' picks r, and not(fdt:CommunicationTypeEntry) picks n, which has no such child.
    const char* query;
    // Empty when nothing may match. A blank separates two nodes, and the check of the first node
    // cuts at the first blank, so no single described node may contain one; keep blanks out of the
    // names, labels and attribute values that rows select.
    const char* expected;   // nodes as Describe gives them, joined by " "
};

// Attribute names follow the as-written rule too. In topology //@busCategory gives P and
// //@fdt:busCategory gives BC, and in call //@operationPhase finds nothing, because the document
// writes ops:operationPhase. With two device types in info, position 0 is t0 and 1 is t1, while 2
// and -1 select nothing and raise no error. A prefix that is neither bound nor written in the
// document, such as fftypes, likewise gives an empty result and no exception.
const Case kCases[] = {
    // Parameter document (dtmPara bound, fdt as written).
    {"param", kPara, "", "//FDT/@fdt:storageState", "@fdt:storageState=persistent"},
    {"param", kPara, "", "//FDT/@fdt:dataSetState", "@fdt:dataSetState=default"},
    {"param", kPara, "", "//FDT/@fdt:modifiedInDevice", "@fdt:modifiedInDevice=0"},
    {"param", kPara, "", "//FDT", "FDT"},
    {"param", kPara, "", "//FDT/DtmDevice/@fdt:tag", "@fdt:tag=Tag1"},
    {"param", kPara, "", "//dtmPara:DtmDevice", "DtmDevice"},
    {"param", kPara, "", "//fdt:DtmDeviceType", "fdt:DtmDeviceType:dt"},
    {"param", kPara, "", "//DtmDevice/fdt:ChannelReferences", "fdt:ChannelReferences"},
    {"param", kPara, "", "//DtmDevice", "DtmDevice"},
    {"param", kPara, "", "//InternalTopology", "InternalTopology"},
    {"param", kPara, "", "//BusInformation", "BusInformation:bi1 BusInformation:bi2"},
    {"param", kPara, "", "/FDT/DtmDevice/ExportedVariables", "ExportedVariables"},
    {"param", kPara, "//fdt:ChannelReferences", "//fdt:ChannelReference[@idref='Channel_Id_IOLink']", "fdt:ChannelReference:cr"},
    {"param", kPara, "//fdt:ChannelReferences", "//fdt:ChannelReference[@idref='other']", ""},
    {"param", "", "", "/FDT/*/@fdt:id", "@fdt:id=Id1"},
    {"param", "", "", "/FDT/*/@fdt:tag", "@fdt:tag=Tag1"},
    {"param", "", "", "/FDT/*/@protectedByChannelAssignment", "@protectedByChannelAssignment=1"},
    {"param", "", "", "//@frameApplicationTag", "@frameApplicationTag=F"},
    // Tag filter on the parameter document (no selection namespaces).
    {"param", "", "", "//FDT/fdt:DtmDeviceType", "fdt:DtmDeviceType:dt"},
    {"param", "", "", "//fdt:ChannelInformation", "fdt:ChannelInformation"},
    {"param", "", "", "//DtmDevice/BusInformation", "BusInformation:bi1 BusInformation:bi2"},
    {"param", "", "//BusInformation", "fdt:BusRedundancy", "fdt:BusRedundancy"},
    {"param", "", "//BusInformation", "(SlaveAddress|MasterSlaveBus|UserDefinedBus)", "SlaveAddress MasterSlaveBus:msb"},
    {"param", "", "", "//fdt:SemanticInformation", "fdt:SemanticInformation"},
    {"param", "", "", "(//fdt:LowerRawValue|//fdt:UpperRawValue)", "fdt:LowerRawValue:lo fdt:UpperRawValue:up"},
    {"param", "", "",
     "(//fdt:LowerRange/fdt:StringData|//fdt:LowerRange/fdt:TimeData|//fdt:UpperRange/fdt:StringData|//fdt:UpperRange/fdt:TimeData)",
     "fdt:StringData:ls fdt:TimeData:lt fdt:TimeData:ut"},
    // Bus information (dtmPara and fdt bound).
    {"businfo", kBus, "", "//dtmPara:BusInformation", "BusInformation"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:SlaveAddress", "SlaveAddress"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:SlaveAddress/@slaveAddress", "@slaveAddress=5"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:SlaveAddress/@fdt:readAccess", "@fdt:readAccess=read"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:SlaveAddress/@fdt:writeAccess", "@fdt:writeAccess=write"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:MasterSlaveBus/@busAddress", "@busAddress=7"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:MasterSlaveBus/@busMasterConfigurationPart", "@busMasterConfigurationPart=0A"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:MasterSlaveBus/@fdt:readAccess", "@fdt:readAccess=r2"},
    {"businfo", kBus, "", "//dtmPara:BusInformation/dtmPara:MasterSlaveBus/@fdt:writeAccess", "@fdt:writeAccess=w2"},
    {"businfo", "", "", "//BusInformation", "BusInformation"},
    // Device type, relative to its element, with the common manager and without.
    {"devtype", kCommon, "", "//fdt:DtmDeviceType", "fdt:DtmDeviceType"},
    {"devtype", kCommon, "/*", "fdt:VersionInformation/@version", "@version=1.0"},
    {"devtype", kCommon, "/*", "fdt:VersionInformation/@name", "@name=Dev"},
    {"devtype", kCommon, "/*", "fdt:VersionInformation/@vendor", "@vendor=V"},
    {"devtype", kCommon, "/*", "fdt:VersionInformation/@date", "@date=2020-01-31"},
    {"devtype", kCommon, "/*", "@deviceTypeInformation", "@deviceTypeInformation=info"},
    {"devtype", kCommon, "/*", "@subDeviceType", "@subDeviceType=sub"},
    {"devtype", kCommon, "/*", "@deviceTypeInformationPath", "@deviceTypeInformationPath=p"},
    {"devtype", kCommon, "/*", "@dtmDevTypeID", "@dtmDevTypeID=ID"},
    {"devtype", kCommon, "/*", "@manufacturerId", "@manufacturerId=42"},
    {"devtype", kCommon, "/*", "@deviceTypeId", "@deviceTypeId=7"},
    {"devtype", kCommon, "/*", "@dtmDevTypeIDVersion", "@dtmDevTypeIDVersion=3"},
    {"devtype", kCommon, "/*", ".//fdt:DataSetFormats/fdt:Current", "fdt:Current"},
    {"devtype", kCommon, "/*", ".//fdt:DeviceIcon", "fdt:DeviceIcon:i1 fdt:DeviceIcon:i2"},
    {"devtype", kCommon, "/*", ".//fdt:DeviceBitmap", "fdt:DeviceBitmap:b1"},
    {"devtype", kCommon, "/*", ".//fdt:DtmDocument[@documentLanguageId]", "fdt:DtmDocument:d1"},
    {"devtype", kCommon, "/*", ".//fdt:DtmDocument[@documentClassification='manual' and @documentLanguageId='1031']", "fdt:DtmDocument:d1"},
    {"devtype", kCommon, "/*", ".//fdt:DtmDocument[@documentClassification='manual']", "fdt:DtmDocument:d1 fdt:DtmDocument:d2"},
    {"devtype", kCommon, "/*", "./fdt:VersionInformation", "fdt:VersionInformation"},
    {"devtype", kCommon, "/*", ".//fdt:DeviceIcon[not(@deviceGraphicState)]", "fdt:DeviceIcon:i2"},
    {"devtype", kCommon, "/*", ".//fdt:DtmDocuments", "fdt:DtmDocuments"},
    {"devtype", kCommon, "/*", ".//fdt:BusCategories", "fdt:BusCategories"},
    {"devtype", kCommon, "/*", ".//fdt:DataSetFormats", "fdt:DataSetFormats"},
    {"devtype", kCommon, "/*", ".//fdt:Current", "fdt:Current"},
    {"devtype", kCommon, "/*", ".//fdt:BusCategory/@busCategory", "@busCategory=A @busCategory=b @busCategory=C"},
    {"devtype", kCommon, "/*", ".//fdt:BusCategory[fdt:CommunicationTypeEntry/@communicationType='supported']", "fdt:BusCategory:s"},
    {"devtype", kCommon, "/*", ".//fdt:BusCategory[fdt:CommunicationTypeEntry/@communicationType='required']", "fdt:BusCategory:r"},
    {"devtype", kCommon, "/*", ".//fdt:BusCategory[not(fdt:CommunicationTypeEntry)]", "fdt:BusCategory:n"},
    {"devtype", "", "/*", ".//fdt:BusCategories/fdt:BusCategory/fdt:PhysicalLayer", "fdt:PhysicalLayer:pl"},
    {"devtype", "", "/*", ".//fdt:ClassificationIds", "fdt:ClassificationIds"},
    {"devtype", "", "/*", "(.//fdt:DeviceTypeVariants|.//fdt:DeviceTypeVariant)", "fdt:DeviceTypeVariants:vs fdt:DeviceTypeVariant:v"},
    {"devtype", "", "/*", ".//fdt:DeviceIcon[not(@deviceGraphicState)]", "fdt:DeviceIcon:i2"},
    // A bound prefix matches by URI, whatever prefix the document writes.
    {"otherprefix", kCommon, "", "//fdt:DtmDeviceType/fdt:VersionInformation/@name", "@name=N"},
    {"otherprefix", "", "", "//fdt:DtmDeviceType", ""},
    // Information document (common manager), positions from 0.
    {"info", kCommon, "", "//FDTVersion", "FDTVersion"},
    {"info", kCommon, "", "//FDTVersion/@major", "@major=1"},
    {"info", kCommon, "", "//FDTVersion/@minor", "@minor=2"},
    {"info", kCommon, "", "//FDTVersion/@release", "@release=1"},
    {"info", kCommon, "", "//FDTVersion/@build", "@build=0"},
    {"info", kCommon, "", "//DtmInfo/fdt:VersionInformation", "fdt:VersionInformation"},
    {"info", kCommon, "", "//DtmInfo", "DtmInfo"},
    {"info", kCommon, "", "//DtmSchemaPaths", "DtmSchemaPaths"},
    {"info", kCommon, "", "//DtmDeviceTypes", "DtmDeviceTypes"},
    {"info", kCommon, "", "//fdt:DtmDeviceType", "fdt:DtmDeviceType:t0 fdt:DtmDeviceType:t1"},
    {"info", kCommon, "", "//DtmDeviceTypes/fdt:DtmDeviceType[0]", "fdt:DtmDeviceType:t0"},
    {"info", kCommon, "", "//DtmDeviceTypes/fdt:DtmDeviceType[1]", "fdt:DtmDeviceType:t1"},
    {"info", kCommon, "", "//DtmDeviceTypes/fdt:DtmDeviceType[2]", ""},
    {"info", kCommon, "", "//DtmDeviceTypes/fdt:DtmDeviceType[-1]", ""},
    {"info", "", "", "//DtmDeviceTypes/fdt:DtmDeviceType", "fdt:DtmDeviceType:t0 fdt:DtmDeviceType:t1"},
    {"info", "xmlns:fdtvers='x-schema:DTMInformationSchema.xml' ", "", "//fdtvers:FDTVersion", "FDTVersion"},
    {"connect", "", "", "//dtmInfo:FDTVersion", "dtmInfo:FDTVersion"},
    // Functions and function calls.
    {"functions", "", "", "//Functions", "Functions:f"},
    {"functions", "", "", "//FDT", "FDT"},
    {"functions", "", "", "(//Functions|//StandardFunctions)", "Functions:f StandardFunctions:sfs"},
    {"functions", "", "", "//StandardFunctions", "StandardFunctions:sfs"},
    {"functions", "", "//StandardFunctions", "./appId:ApplicationId", "appId:ApplicationId"},
    {"functions", "", "", "//StandardFunction", "StandardFunction:sf"},
    {"functions", "", "//StandardFunction", "./@printableStandardFunction", "@printableStandardFunction=1"},
    {"functions", "", "//StandardFunction", "./@resizableStandardFunction", "@resizableStandardFunction=0"},
    {"functions", "", "", "//Function/appId:FDTApplicationIds/appId:ApplicationId", "appId:ApplicationId:a1"},
    {"functions", "", "//appId:FDTApplicationIds/appId:ApplicationId", ".", "appId:ApplicationId:a1"},
    {"functions", "", "", "//*[@functionId='2']", "Function:fn"},
    {"functions", "", "//Function", "Status/@enabled", "@enabled=1"},
    {"functions", "", "//Function", "Status/@visible", "@visible=0"},
    {"functions", "", "//Function", "Status/@checked", "@checked=1"},
    {"functions", "", "//Functions", "@label", "@label=L"},
    {"functions", "", "//Functions", "@fdt:name", "@fdt:name=N"},
    {"call", "", "", "//@func:functionId", "@func:functionId=0"},
    {"call", "", "", "//@operationPhase", ""},
    {"call", "", "", "//FDTFunctionCall", "FDTFunctionCall"},
    {"call", "xmlns:dtmFunCall='x-schema:DTMFunctionCallSchema.xml' ", "", "//dtmFunCall:FDTFunctionCall", "FDTFunctionCall"},
    // State and communication errors.
    {"state", "", "", "//fdt:CommunicationError", "fdt:CommunicationError"},
    {"state", "", "", "//DtmStateTransition", "DtmStateTransition"},
    {"state", "", "", "//PreviousState/@fdt:dtmStateMachine", "@fdt:dtmStateMachine=a"},
    {"state", "", "", "//CurrentState/@fdt:dtmStateMachine", "@fdt:dtmStateMachine=b"},
    // IO-Link requests and responses; a prefix known nowhere selects nothing.
    {"request", "", "", "//@communicationReference", "@communicationReference=c1"},
    {"request", "", "", "//@fftypes:communicationReference", ""},
    {"request", "", "", "//@index", "@index=16"},
    {"request", "", "", "//@subIndex", "@subIndex=2"},
    {"request", "", "", "//@byteArray", "@byteArray=0A"},
    {"request", "", "", "//FDT/WriteRequest", "WriteRequest"},
    {"request", "", "", "//FDT/ReadRequest", ""},
    {"request", "", "", "//FDT/ReadProcessDataRequest", ""},
    {"request", "", "", "//FDT/WriteOutputProcessDataRequest", ""},
    {"request", "", "", "//FDT/SubscribeRequest", ""},
    {"request", "", "", "//FDT/UnsubscribeRequest", ""},
    {"request", "", "", "//FDT/AppearedEventsRequest", ""},
    {"request", kRequests, "", "//FDT/WriteRequest", "WriteRequest"},
    {"request", kRequests, "", "//FDT/ReadRequest", ""},
    {"request", kRequests, "", "//@communicationReference", "@communicationReference=c1"},
    {"request", kRequests, "", "//@index", "@index=16"},
    {"response", "", "", "//@direction", "@direction=input"},
    {"response", "", "", "//@pdValid", "@pdValid=0"},
    {"response", "", "", "//@errorCode", "@errorCode="},
    {"response", "", "", "//@additionalCode", "@additionalCode="},
    // Device lists: the union of the plain and the namespaced form.
    {"devlist", "xmlns:devList='x-schema:DTMDeviceListSchema.xml' ", "",
     "/FDT/DeviceList/Device|/devList:FDT/devList:DeviceList/devList:Device", "Device:d1 Device:d2"},
    {"devlistns", "xmlns:devList='x-schema:DTMDeviceListSchema.xml' ", "",
     "/FDT/DeviceList/Device|/devList:FDT/devList:DeviceList/devList:Device", "x:Device:n1"},
    // Topology, scans and channel checks.
    {"topology", "", "", "//DtmSystemTag/@systemTag", "@systemTag=S1 @systemTag=S2"},
    {"topology", "", "", "//@userLevel", "@userLevel=3"},
    {"topology", "", "", "//@scanMode", "@scanMode=1"},
    {"topology", "", "", "//BusAddressRange", "BusAddressRange"},
    {"topology", "", "//BusAddressRange", "./@busAddressBegin", "@busAddressBegin=1"},
    {"topology", "", "//BusAddressRange", "./@busAddressEnd", "@busAddressEnd=9"},
    {"topology", "", "", "//@busCategory", "@busCategory=P"},
    {"topology", "", "", "//@fdt:busCategory", "@fdt:busCategory=BC"},
    {"topology", "", "", "//fdt:BusCategories", "fdt:BusCategories"},
    {"topology", "", "", "//fdt:BusCategory", "fdt:BusCategory"},
    {"topology", "", "", "//fdt:BusCategory/@busCategory", "@busCategory=P"},
    {"topology", "", "//fdt:BusCategory", "./fdt:CommunicationTypeEntry", "fdt:CommunicationTypeEntry"},
    {"devtype", "", "", "//fdt:DtmDeviceType/fdt:VersionInformation/@name", "@name=Dev"},
    {"devtype", "", "", "//fdt:DtmDeviceType/fdt:BusCategories/fdt:BusCategory", "fdt:BusCategory:s fdt:BusCategory:r fdt:BusCategory:n"},
    {"param", "", "", "//DtmDevice/@fdt:tag", "@fdt:tag=Tag1"},
    {"param", "", "", "//DtmDevice/BusInformation", "BusInformation:bi1 BusInformation:bi2"},
    // Names as written where namespaces and prefixes do not line up one to one.
    {"mixed", "", "", "//X", "X:1 X:2"},
    {"mixed", "", "", "//p:X", "p:X:3"},
    {"mixed", "", "", "//q:Z", "q:Z:c q:Z:d"},
    {"mixed", "", "", "/FDT/*", "X:1 Y p:X:3 q:Z:c q:Z:d"},
    {"mixed", "xmlns:p='urn:a' ", "", "//p:X", "X:1 p:X:3"},
    // Language files, logger configuration, translator.
    {"language", "", "", "//languages/language[@lcid='1031']/@code", "@code=de"},
    {"language", "", "", "//locale[@code='de']", "locale locale"},
    {"language", "", "//locale[@code='en']", "../@key", "@key=k1"},
    {"logger", "", "", "//Configuration/@outFile", "@outFile=/tmp/a.log"},
    {"logger", "", "", "//@truncate", "@truncate=1"},
    {"logger", "", "", "//@maxSizeInBytes", "@maxSizeInBytes=100"},
    {"logger", "", "", "//@numberOfMaxLogFiles", "@numberOfMaxLogFiles=2"},
    {"logger", "", "", "//Configuration/@logLevel", "@logLevel=3"},
    {"logger", "", "", "//Configuration/@logLevelCommunication", "@logLevelCommunication=4"},
    {"logger", "", "", "//Configuration/@logFormat", "@logFormat=LOG_FORMAT_XML"},
    {"logger", "", "", "//Configuration/@logFormatDetails", "@logFormatDetails=1"},
    {"businfo", "", "//SlaveAddress", "//@*", "@slaveAddress=5 @fdt:readAccess=read @fdt:writeAccess=write @busAddress=7 "
                                              "@busMasterConfigurationPart=0A @fdt:readAccess=r2 @fdt:writeAccess=w2"},
    {"businfo", "", "//SlaveAddress", "@*", "@slaveAddress=5 @fdt:readAccess=read @fdt:writeAccess=write"},
};

// Puts a node into the notation of Case::expected. nodeName() carries the prefix that the document
// writes, not the one used in the query: the device found through devList:Device in devlistns is
// described as x:Device:n1.
std::string Describe(const IXMLDOMNodePtr& n)
{
    // Attributes are told by name and value and need no label. The equals sign is written for an
    // empty value too, so an attribute that is present but empty gives `@errorCode=`, which
    // differs from the empty string of a query without matches.
    if (n->nodeType() == NODE_ATTRIBUTE)
        return "@" + N(n->nodeName()) + "=" + N(n->text());
    std::string s = N(n->nodeName());
    // getAttribute belongs to the element interface, so the general node handle has to be
    // converted first. If the node is no element, the handle stays empty and the name alone is the
    // description.
    IXMLDOMElementPtr e = n;
    // The label is optional. DtmDevice has none and gives `DtmDevice`, while the first
    // BusInformation gives `BusInformation:bi1`. Two unlabelled elements of one name look the
    // same, as in the row that expects `locale locale`, which therefore checks little more than
    // their number.
    if (e)
        if (auto k = e->getAttribute(u"k"))
            s += ":" + N(*k);
    return s;
}

// Adds nothing to the base class; it exists so that TEST_P can hand each test one row of the
// table.
class PartQueries : public ::testing::TestWithParam<Case> {};

// Replays one row: parse the document, bind the prefixes, find the context node, then compare what
// selectNodes and selectSingleNode return from there with the expected text.
TEST_P(PartQueries, SelectTheNodesNamed)
{
    const Case& c = GetParam();
    // Each row parses its own copy, so the namespaces bound for one row cannot reach another.
    IXMLDOMDocumentPtr doc = Parse(kDocs.at(c.doc));
    // Binding changes what a prefix matches, so rows without bindings leave the property
    // untouched. In mixed, //p:X gives only p:X:3 when p is unbound, because just that element is
    // written so. Once p is bound to urn:a, the unprefixed X:1 from the same namespace matches as
    // well, while X:2, which lies in urn:b, does not.
    if (*c.namespaces)
        doc->setProperty(u"SelectionNamespaces", U(c.namespaces));
    // Starts with the document itself, so rows with an empty context query from the top.
    IXMLDOMNodePtr context = doc;
    // Runs after the bindings are set and so follows the same matching rules as the query under
    // test. Only the first match is taken: //BusInformation has two in param, and the context
    // becomes bi1, the one that has the fdt:BusRedundancy, SlaveAddress and MasterSlaveBus
    // children which the rows look for.
    if (*c.context)
        context = doc->selectSingleNode(U(c.context));
    // Stops the row here and names the context query that found nothing. Going on would call
    // selectNodes on an empty handle, which throws, and the report would no longer point at the
    // cause.
    ASSERT_TRUE(context) << c.context;
    std::string got;
    // The context decides only the relative queries. From SlaveAddress in businfo, @* gives its
    // own 3 attributes, whereas //@* gives all 7 of the document, the 4 of MasterSlaveBus
    // included. The namespace declarations on the root are not among them, although attributes()
    // of an element does list declarations.
    IXMLDOMNodeListPtr list = context->selectNodes(U(c.query));
    // A blank goes in front of each description but the first, so the text has no blank at either
    // end and an empty list leaves it empty.
    for (const auto& n : *list)
        got += (got.empty() ? "" : " ") + Describe(n);
    EXPECT_EQ(got, c.expected) << c.query;
    // The single-node call must agree with the list: it gives the first node of the list, or an
    // empty handle when the list is empty.
    IXMLDOMNodePtr first = context->selectSingleNode(U(c.query));
    // Takes the first description out of the joined text: `Device:d1 Device:d2` is cut to
    // `Device:d1`. With one node or none there is no blank, find returns npos, and substr then
    // takes the whole text, which covers the empty result too.
    EXPECT_EQ(first ? Describe(first) : std::string(), got.substr(0, got.find(' '))) << c.query;
}

// Makes one test per row. The tests are numbered by position in the table, so a row put in the
// middle shifts the numbers of those after it; the query printed on failure is the surer way to
// find a row.
INSTANTIATE_TEST_SUITE_P(Queries, PartQueries, ::testing::ValuesIn(kCases));

TEST(Queries, SlashesFromAnyNodeSearchTheWholeDocument)
{
    IXMLDOMDocumentPtr doc = Parse(kDocs.at("param"));
    // A node several levels down, whose ancestors include neither BusInformation element.
    IXMLDOMNodePtr deep = doc->selectSingleNode(u"//fdt:ChannelInformation");
    ASSERT_TRUE(deep);
    // Finds bi1 and bi2, which lie outside the branch of the context node. A single leading slash
    // also starts at the document, as the next line checks.
    EXPECT_EQ(deep->selectNodes(u"//BusInformation")->length(), 2);
    EXPECT_EQ(N(deep->selectSingleNode(u"/FDT/DtmDevice/@fdt:tag")->text()), "Tag1");
    // Also from nodes outside the tree, whatever names their own small tree uses.
    IXMLDOMNodePtr created = doc->createElement(u"Free");
    // Has to be looked up before it is taken out, since a query from the document no longer
    // reaches it afterwards.
    IXMLDOMNodePtr removed = doc->selectSingleNode(u"//InternalTopology");
    removed->parentNode()->removeChild(removed);
    // A deep copy of LowerRange with its StringData and TimeData children. It has no parent, and
    // the original stays in the tree.
    IXMLDOMNodePtr clone = doc->selectSingleNode(u"//fdt:LowerRange")->cloneNode(true);
    // Three ways to be outside the tree: created and not inserted, removed from it, and cloned
    // without insertion. A leading `//` still searches the tree of the document they belong to.
    for (const IXMLDOMNodePtr& outside : {created, removed, clone}) {
        EXPECT_EQ(outside->selectNodes(u"//BusInformation")->length(), 2) << N(outside->nodeName());
        // The two are lt below LowerRange and ut below UpperRange in the main tree. The clone has
        // a TimeData of its own, which must not be counted: searching only the clone would give 1,
        // and searching both trees would give 3.
        EXPECT_EQ(outside->selectNodes(u"//fdt:TimeData")->length(), 2) << N(outside->nodeName());
    }
    // A relative query does stay inside the clone and finds its own copy.
    EXPECT_EQ(clone->selectNodes(u"fdt:TimeData")->length(), 1);
}

TEST(Queries, XPathLanguageCountsFromOneAndNeedsBoundPrefixes)
{
    IXMLDOMDocumentPtr doc = Parse(kDocs.at("info"));
    // Replaces the default selection language for this document. The rules for positions, plain
    // names and unknown prefixes all differ from those in the table above, as the following checks
    // show one after another.
    doc->setProperty(u"SelectionLanguage", u"XPath");
    // XPath has no way to name the default namespace of a document, so the prefix i is bound to it
    // here; the info document itself does not use that prefix.
    doc->setProperty(u"SelectionNamespaces", U(std::string(kCommon) + "xmlns:i='x-schema:DTMInformationSchema.xml'"));
    // Position 1 is the first device type here. The table expects t1 for the same position in the
    // default language, where counting starts from 0.
    EXPECT_EQ(Describe(doc->selectSingleNode(u"//i:DtmDeviceTypes/fdt:DtmDeviceType[1]")), "fdt:DtmDeviceType:t0");
    EXPECT_FALSE(doc->selectSingleNode(u"//FDTVersion")); // no namespace: nothing in XPath
    // An unbound prefix is an error in XPath, whereas the default language merely selects nothing
    // for a prefix it does not know.
    EXPECT_THROW(doc->selectSingleNode(u"//nowhere:x"), XmlError);
}

TEST(Queries, EachDocumentsPrefixesHoldWhenQueriesAlternate)
{
    // One thread's queries go to documents that bind the same prefix to other namespaces, and to
    // one that binds none: each query sees the bindings of its own document.
    const std::string text = "<r xmlns:a='urn:one' xmlns:b='urn:two'><a:x k='1'/><b:x k='2'/></r>";
    // The three documents have the same text, so a difference between their answers can come only
    // from the bindings set below.
    IXMLDOMDocumentPtr one = Parse(text);
    IXMLDOMDocumentPtr two = Parse(text);
    IXMLDOMDocumentPtr none = Parse(text);
    one->setProperty(u"SelectionNamespaces", u"xmlns:p='urn:one'");
    two->setProperty(u"SelectionNamespaces", u"xmlns:p='urn:two'");
    // The second round asks each document again after the others have been queried. Bindings kept
    // from the previous query, or looked up by prefix alone, would then give the wrong node.
    for (int round = 0; round < 2; ++round) {
        // Here p means urn:one, so the a:x element with k='1' matches; in the next line the same
        // query text goes to urn:two and finds b:x with k='2'.
        EXPECT_EQ(N(one->selectSingleNode(u"//p:x/@k")->text()), "1");
        EXPECT_EQ(N(two->selectSingleNode(u"//p:x/@k")->text()), "2");
        // This document binds nothing and writes no p either, so the query selects nothing.
        // Finding a node would mean that bindings of one of the other two had been used. The
        // prefix b, which the document does write, still matches as written.
        EXPECT_FALSE(none->selectSingleNode(u"//p:x"));
        EXPECT_EQ(N(none->selectSingleNode(u"//b:x/@k")->text()), "2");
    }
}

TEST(Queries, BadTextsThrow)
{
    IXMLDOMDocumentPtr doc = Parse("<a/>");
    // In turn: an open bracket, an open quotation mark, a path that ends in slashes, an expression
    // that gives a number instead of nodes, and a character that no name may contain. The error
    // has to come from selectNodes itself, not later when the list is read.
    for (const char16_t* q : {u"//a[", u"//a[@x='1]", u"a//", u"count(//a)", u"//a#b"})
        EXPECT_THROW(doc->selectNodes(q), XmlError) << N(q);
}

TEST(Queries, SelectionNamespacesTextIsChecked)
{
    IXMLDOMDocumentPtr doc = Parse("<a/>");
    // The URI must stand in quotation marks. The refusal leaves the document usable, as the next
    // call sets the property on the same one.
    EXPECT_THROW(doc->setProperty(u"SelectionNamespaces", u"xmlns:p=uri"), XmlError);
    // Accepts both kinds of quotation mark, more than one blank between declarations and a blank
    // at the end. The constants above rely on the last of these.
    doc->setProperty(u"SelectionNamespaces", u"xmlns:p='u1'  xmlns:q=\"u2\" ");
    // The property returns the text exactly as it was set, with its blanks and quotation marks,
    // and not a version rebuilt from the parsed bindings.
    EXPECT_EQ(N(doc->getProperty(u"SelectionNamespaces")), "xmlns:p='u1'  xmlns:q=\"u2\" ");
}

} // namespace
