/*
 * Reads and writes the marker, version and section count at the head of a data-set stream; reading
 * keeps the position first, so that a stream without the marker can be rewound and its first bytes
 * read again as data.
 */
#include "DTMCore/CStorageHeader.h"
#include "DTMCore/CStreamWrapper.h"

CStorageHeader::CStorageHeader() = default;

CStorageHeader::~CStorageHeader() = default;

void CStorageHeader::Read(IStream* stream)
{
    CStreamWrapper wrapper(stream);
    wrapper.StoreSeekPointer();
    std::u16string first;
    bool readable = true;
    try {
        first = wrapper.ReadString();
    } catch (...) {
        // Whatever stops the first String from being read, the stream predates the marker.
        readable = false;
    }
    if (readable && first == m_marker) {
        m_version = wrapper.ReadDWORD();
        m_sectionCount = wrapper.ReadDWORD();
        return;
    }
    m_version = 0;
    wrapper.RestoreSeekPointer();
}

void CStorageHeader::Write(IStream* stream)
{
    // Set before writing, so a header read as version 0 goes out as version 4.
    m_version = kCurrentVersion;
    CStreamWrapper wrapper(stream);
    wrapper.WriteString(m_marker);
    wrapper.WriteDWORD(m_version);
    wrapper.WriteDWORD(m_sectionCount);
}
