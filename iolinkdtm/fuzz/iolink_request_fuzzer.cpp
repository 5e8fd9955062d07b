// A device DTM's IO-Link request as the channel's transaction job reads it: loaded or refused,
// and every attribute reader answers or refuses with the library's exception.
#include "ExpectedFailures.h"
#include "FuzzInput.h"
#include "IOLink/CIOLinkXMLExtractor.h"

IOLINK_FUZZ_TARGET(bytes)
{
    CIOLinkXMLExtractor extractor;
    if (Refused([&] { extractor.LoadXML(fuzzinput::Widened(bytes)); })) return;
    Refused([&] { (void)extractor.GetRequestKind(); });
    Refused([&] { (void)extractor.GetCommunicationReference(); });
    Refused([&] { (void)extractor.GetByteArray(); });
    Refused([&] { (void)extractor.GetIndex(); });
    Refused([&] { (void)extractor.GetSubIndex(); });
    Refused([&] { (void)extractor.IsDirectionOutput(); });
    Refused([&] { (void)extractor.GetPdValid(); });
}
