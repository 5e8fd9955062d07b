// The data set as the frame's Load hands it over (versions 0 to 4, the repository, the sections):
// it loads or is refused with the library's exception, and what loaded is kept whole: saved,
// rebuilt and loaded again it gives the same data set.
#include <cstdlib>
#include "DTMCore/CStreamWrapper.h"
#include "ExpectedFailures.h"
#include "FuzzInput.h"
#include "tests/persistence/PersistenceDoubles.h"

using namespace persistencetests;

namespace {

// A DTM with two text sections that its device registers when it is initialised.
struct Dtm : WiredDtm {
    void NewInstance()
    {
        deviceType.ReadFromXML(u"<fdt:DtmDeviceType xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" dtmDevTypeID=\"IOL-1\"/>");
        callback.Callback_Initialize(deviceType);
        manager.Publish(false, true);
    }
    void Load(const std::vector<BYTE>& bytes)
    {
        IStreamPtr stream = CStreamWrapper::CreateMemoryStream();
        ULONG written = 0;
        if (!bytes.empty() && stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written) != S_OK)
            std::abort();
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        manager.ReadFromStream(stream);
    }
    std::vector<BYTE> Save()
    {
        IStreamPtr stream = CStreamWrapper::CreateMemoryStream();
        manager.WriteToStream(stream, true);
        std::vector<BYTE> bytes(manager.GetSize());
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        ULONG read = 0;
        if (!bytes.empty() && stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read) != S_OK) std::abort();
        if (read != bytes.size()) std::abort();
        return bytes;
    }
};

// The data set a loaded DTM saves, loaded into a new DTM (initialised first when `fresh` is false).
std::vector<BYTE> Reloaded(const std::vector<BYTE>& image, bool fresh)
{
    Dtm other;
    if (!fresh) other.NewInstance();
    other.Load(image); // a data set this library wrote must load
    return other.Save();
}

} // namespace

// First byte: bit 0 loads into a DTM that is initialised already (a later load, not the first).
IOLINK_FUZZ_TARGET(bytes)
{
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    Dtm dtm;
    if (mode & 1) dtm.NewInstance();
    if (RefusedByLibrary([&] { dtm.Load(std::vector<BYTE>(bytes.begin(), bytes.end())); })) return;

    // The loaded bytes are the image: they save and load again unchanged.
    const std::vector<BYTE> image = dtm.Save();
    if (Reloaded(image, (mode & 1) == 0) != image) std::abort();

    // Rebuilt as version 4 from what was loaded, nothing is lost either.
    dtm.manager.Publish(false, true);
    const std::vector<BYTE> rebuilt = dtm.Save();
    if (Reloaded(rebuilt, (mode & 1) == 0) != rebuilt) std::abort();
}
