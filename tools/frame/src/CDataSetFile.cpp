/*
 * Moves a DTM's data set between its IPersistStreamInit interface and a file, by way of a memory
 * stream and a byte vector. Saving lets the DTM finish writing to memory before the file is
 * touched, and the file is written through WriteInWorkFolder. Loading reads the file into memory
 * before the DTM is called. Each step reported as failed leaves a text in `error`.
 */
#include "CDataSetFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include "WorkFolder.h"
#include "atlbase.h"
#include "objbase.h"
#include "wholefile.h"

namespace {

std::string Hr(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace

bool CDataSetFile::Exists() const
{
    // With an error_code the check does not throw; a path that cannot be examined counts as no
    // file.
    std::error_code ec;
    return std::filesystem::is_regular_file(m_path, ec);
}

bool CDataSetFile::WriteBytes(const std::vector<std::uint8_t>& bytes, std::string& error) const
{
    bool written = false;
    // Two failures are kept apart: when the folder is closed the lambda never runs, `written`
    // stays false and the text is set here; when it ran and failed, the text from WriteBytesNow
    // stands.
    const bool open = frame::WriteInWorkFolder([&] { written = WriteBytesNow(bytes, error); });
    if (!open) error = "cannot store " + m_path + ": the program is stopping and its work folder is gone";
    return written;
}

bool CDataSetFile::WriteBytesNow(const std::vector<std::uint8_t>& bytes, std::string& error) const
{
    // Beside the file and renamed over it only once whole and on the disk: a failure leaves the
    // data set as it was.
    const plat::SaveOutcome saved = plat::SaveFileWhole(m_path, std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (saved.Saved()) return true;
    error = std::string(saved.failed == plat::SaveStep::Replace ? "cannot store " : "cannot write ") + m_path + ": " +
            std::strerror(saved.error);
    return false;
}

bool CDataSetFile::ReadBytes(std::vector<std::uint8_t>& bytes, std::string& error) const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        error = "cannot read " + m_path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is no failure, only a read error is. An empty file therefore
    // gives an empty vector and true.
    if (in.bad()) {
        error = "cannot read " + m_path;
        return false;
    }
    return true;
}

HRESULT CDataSetFile::SaveFrom(IPersistStreamInit* dtm, std::string& error) const
{
    CComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) {
        error = "no memory stream: " + Hr(hr);
        return hr;
    }
    hr = dtm->Save(stream, TRUE);
    if (FAILED(hr)) {
        error = "the DTM did not save its data set: " + Hr(hr) + "; " + m_path + " is left as it was";
        return hr;
    }
    ULARGE_INTEGER end{};
    // The position after seeking to the end is the stream's size. The second seek goes back to the
    // start, since a read from the end would deliver nothing.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end.QuadPart));
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    bytes.resize(read);
    return WriteBytes(bytes, error) ? S_OK : E_FAIL;
}

HRESULT CDataSetFile::LoadInto(IPersistStreamInit* dtm, std::string& error) const
{
    std::vector<std::uint8_t> bytes;
    if (!ReadBytes(bytes, error)) return E_FAIL;
    CComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) {
        error = "no memory stream: " + Hr(hr);
        return hr;
    }
    ULONG written = 0;
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // Writing left the position at the end; without the rewind the DTM would find nothing to read.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    hr = dtm->Load(stream);
    if (FAILED(hr)) error = "the DTM refused the stored data set " + m_path + ": " + Hr(hr);
    return hr;
}
