// A device DTM's IO-Link request as the channel's transaction job reads it: loaded or refused,
// and every attribute reader answers or refuses, always with the library's own exception.
#include "ExpectedFailures.h"
#include "FuzzInput.h"
#include "IOLink/CIOLinkXMLExtractor.h"

IOLINK_FUZZ_TARGET(bytes)
{
    CIOLinkXMLExtractor extractor;
    if (RefusedByLibrary([&] { extractor.LoadXML(fuzzinput::Widened(bytes)); })) return;
    RefusedByLibrary([&] { (void)extractor.GetRequestKind(); });
    RefusedByLibrary([&] { (void)extractor.GetCommunicationReference(); });
    RefusedByLibrary([&] { (void)extractor.GetByteArray(); });
    RefusedByLibrary([&] { (void)extractor.GetIndex(); });
    RefusedByLibrary([&] { (void)extractor.GetSubIndex(); });
    RefusedByLibrary([&] { (void)extractor.IsDirectionOutput(); });
    RefusedByLibrary([&] { (void)extractor.GetPdValid(); });
}
