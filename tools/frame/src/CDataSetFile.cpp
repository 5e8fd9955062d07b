#include "CDataSetFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "WorkFolder.h"
#include "atlbase.h"
#include "objbase.h"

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
    std::error_code ec;
    return std::filesystem::is_regular_file(m_path, ec);
}

bool CDataSetFile::WriteBytes(const std::vector<std::uint8_t>& bytes, std::string& error) const
{
    bool written = false;
    const bool open = frame::WriteInWorkFolder([&] { written = WriteBytesNow(bytes, error); });
    if (!open) error = "cannot store " + m_path + ": the program is stopping and its work folder is gone";
    return written;
}

bool CDataSetFile::WriteBytesNow(const std::vector<std::uint8_t>& bytes, std::string& error) const
{
    const std::string temporary = m_path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The rename must not overtake the content on its way to the disk.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(temporary.c_str(), m_path.c_str()) != 0) {
        error = "cannot store " + m_path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool CDataSetFile::ReadBytes(std::vector<std::uint8_t>& bytes, std::string& error) const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        error = "cannot read " + m_path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    hr = dtm->Load(stream);
    if (FAILED(hr)) error = "the DTM refused the stored data set " + m_path + ": " + Hr(hr);
    return hr;
}
