// The frame's storage of one DTM's data set: a file that holds exactly the bytes the DTM wrote
// into its stream. A save that fails anywhere - the DTM refusing, the disk full - leaves the file
// as it was, because the new content is written beside it and renamed over it only when complete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "objidl.h"

class CDataSetFile {
public:
    explicit CDataSetFile(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }
    bool Exists() const;

    // Has the DTM write its data set into a stream and stores the stream's bytes. Answers the
    // DTM's failure or a file error (E_FAIL) with `error` telling which.
    HRESULT SaveFrom(IPersistStreamInit* dtm, std::string& error) const;
    // Hands the stored bytes to the DTM's Load. A missing or unreadable file is E_FAIL.
    HRESULT LoadInto(IPersistStreamInit* dtm, std::string& error) const;

    // Writes through the work folder's gate (WorkFolder.h): nothing once the program's stop closed it.
    bool WriteBytes(const std::vector<std::uint8_t>& bytes, std::string& error) const;
    bool ReadBytes(std::vector<std::uint8_t>& bytes, std::string& error) const;

private:
    bool WriteBytesNow(const std::vector<std::uint8_t>& bytes, std::string& error) const;

    std::string m_path;
};
