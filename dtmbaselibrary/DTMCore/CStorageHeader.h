// The head of the data-set stream: a marker text, the format version and the number of sections
// that follow. Streams written before the head existed start directly with the device type; they
// read as version 0.
#pragma once
#include <string>
#include <string_view>
#include "objidl.h"

class CStorageHeader {
public:
    // The marker every data-set stream since version 1 starts with; compared exactly.
    static constexpr std::u16string_view kMarker = u"786733B6-1A38-4008-8279-35199C31106C";
    // The version the writer always writes.
    static constexpr DWORD kCurrentVersion = 4;

    CStorageHeader();
    virtual ~CStorageHeader();

    // At the stream's position: when the first String is the marker, version and section count
    // follow it; otherwise (a different text, or no readable String at all) the version is 0,
    // the section count is left alone and the stream goes back to where it was. A failure to read
    // the version or the count after the marker propagates.
    void Read(IStream* stream);
    // Marker, version 4, section count; the version is 4 afterwards.
    void Write(IStream* stream);

    DWORD GetVersion() const noexcept { return m_version; }
    DWORD GetSectionCount() const noexcept { return m_sectionCount; }
    void SetSectionCount(DWORD count) noexcept { m_sectionCount = count; }

private:
    const std::u16string m_marker{kMarker};
    DWORD m_version = kCurrentVersion;
    DWORD m_sectionCount = 0;
};
