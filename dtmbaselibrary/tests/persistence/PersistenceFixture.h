// A DTM side wired to one persistence manager (status, notifications, container, device callback,
// the real adapter over a real device type, two text sections that the device registers when it is
// initialised), and a builder of stored data-set bytes.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "Exceptions/CBaseException.h"
#include "tests/persistence/PersistenceDoubles.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/TestSupport.h"

namespace persistencetests {

using testsupport::N;

// Written as the device type serialises itself, so that a rebuilt image carries the same text.
inline const std::u16string kDeviceType =
    u"<fdt:DtmDeviceType xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" dtmDevTypeID=\"IOL-1\"/>";
inline const std::u16string kOtherDeviceType =
    u"<fdt:DtmDeviceType xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" dtmDevTypeID=\"IOL-2\"/>";
inline const std::u16string kMarker = u"786733B6-1A38-4008-8279-35199C31106C";

// Little-endian field forms of the data-set stream.
class Bytes {
public:
    Bytes& Dword(DWORD value)
    {
        for (int shift = 0; shift < 32; shift += 8) m_data.push_back(static_cast<BYTE>(value >> shift));
        return *this;
    }
    Bytes& Word(WORD value)
    {
        m_data.push_back(static_cast<BYTE>(value));
        m_data.push_back(static_cast<BYTE>(value >> 8));
        return *this;
    }
    Bytes& Units(std::u16string_view text)
    {
        for (char16_t unit : text) Word(unit);
        return *this;
    }
    // String: byte count, text, no terminator.
    Bytes& String(std::u16string_view text)
    {
        Dword(static_cast<DWORD>(text.size() * 2));
        return Units(text);
    }
    // A text Variant: VT_BSTR, byte count with terminator, text, terminator.
    Bytes& TextVariant(std::u16string_view text)
    {
        Word(VT_BSTR);
        Dword(static_cast<DWORD>(text.size() * 2 + 2));
        Units(text);
        return Word(0);
    }
    Bytes& Append(const std::vector<BYTE>& bytes)
    {
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<BYTE>& Data() const { return m_data; }

private:
    std::vector<BYTE> m_data;
};

// A stored data set of the given version (0: without header). The repository holds text values.
struct StoredDataSet {
    DWORD version = 4;
    DWORD sectionCount = 2;
    std::u16string deviceType = kDeviceType;
    DWORD dataSetState = DataSetState_AllDataLoaded;
    DWORD modifiedInDevice = 1;
    std::vector<std::pair<std::u16string, std::u16string>> repository = {{u"key", u"stored value"}};
    std::vector<std::u16string> sections = {u"<first stored/>", u"<second stored/>"};

    std::vector<BYTE> Build() const
    {
        Bytes bytes;
        if (version != 0) bytes.String(kMarker).Dword(version).Dword(sectionCount);
        bytes.String(deviceType);
        if (version >= 2) bytes.Dword(dataSetState);
        if (version >= 3) bytes.Dword(modifiedInDevice);
        if (version >= 4) {
            bytes.Dword(static_cast<DWORD>(repository.size()));
            for (const auto& [key, value] : repository) bytes.String(key).TextVariant(value);
        }
        for (const std::u16string& section : sections) bytes.String(section);
        return bytes.Data();
    }
};

// What a CBaseException carried: code 0 when none was thrown.
struct Failure {
    WORD code = 0;
    std::string text;
    std::string location;
    std::string message;
};

inline Failure CatchBase(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const CBaseException& e) {
        return {e.GetErrorCode(), N(e.GetText()), N(e.GetLocation()), N(e.GetMessage())};
    }
    return {};
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DtmSide : public WiredDtm {
public:
    DtmSide()
    {
        first.Update(u"<first live/>");
        second.Update(u"<second live/>");
    }

    // As IDtm::InitNew does it: device type set, device initialised, first image built.
    void NewInstance()
    {
        deviceType.ReadFromXML(kDeviceType);
        callback.Callback_Initialize(deviceType);
        manager.Publish(false, true);
    }

    // Loads the bytes from a stream positioned at 0; answers the stream.
    IStreamPtr Load(const std::vector<BYTE>& bytes)
    {
        IStreamPtr stream = testsupport::StreamOf(bytes);
        manager.ReadFromStream(stream);
        return stream;
    }

    // What the frame's Save writes into a new stream.
    std::vector<BYTE> Save(bool clearDirty = true)
    {
        IStreamPtr stream = testsupport::MemoryStream();
        manager.WriteToStream(stream, clearDirty);
        return testsupport::Contents(stream);
    }

    // Makes the frame save whenever it is asked to.
    void FrameSavesOnRequest()
    {
        notification.onSaveRequest = [this] { Save(); };
    }

    testsupport::RecordingLogger log;
};

} // namespace persistencetests
