// Moves a counted run of bytes from one stream to another: what the data-set cache and the
// frame's stream exchange on every load and save.
#pragma once
#include "objidl.h"

// Reads up to `count` bytes at the source's position in one read and writes the bytes read at
// the destination's position in one write; answers the bytes the destination took. A source
// that holds fewer bytes is no failure: only what it delivered is written. A null source throws
// _com_error(E_POINTER) before reading, a null destination after reading. A read or a write that
// fails, or a destination that takes fewer bytes than it was given, throws CBaseException 522
// "Stream error" with the result code in decimal as its text: a save that did not reach the
// frame's stream must not pass for one that did.
ULONG CopyStreamBytes(IStream* source, IStream* destination, ULONG count);
