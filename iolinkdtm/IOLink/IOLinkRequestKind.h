// What an FDT IO-Link transaction request asks for, by its request element.
#pragma once

enum class IOLinkRequestKind {
    Read = 0,
    Write = 1,
    ReadProcessData = 2,
    WriteOutputProcessData = 3,
    Subscribe = 4,
    Unsubscribe = 5,
    AppearedEvents = 6,
    // A new job's kind until its request is classified, and that of a request the DTM does not know.
    None,
};
