/*
 * Answers version texts of a module file. OpenModule and OpenClass only work out a path and hand
 * it to Open, which keeps the resource and a key prefix made from its first translation; the
 * getters look up that prefix plus a name. Open drops the previous result first, so after a
 * failure the getters answer empty texts.
 */
#include "SystemInfo/CFileVersionReaderImpl.h"
#include <cstdio>
#include <new>
#include "Utilities/ModulePaths.h"
#include "objbase.h"
#include "winreg.h"
#include "wtext.h"

CFileVersionReaderImpl::CFileVersionReaderImpl() : m_provider(CurrentVersionResourceProvider()) {}

CFileVersionReaderImpl::CFileVersionReaderImpl(std::shared_ptr<IVersionResourceProvider> provider)
    : m_provider(std::move(provider))
{
}

bool CFileVersionReaderImpl::Open(std::string_view path)
{
    m_open = false;
    m_resource.reset();
    m_prefix.clear();
    if (path.empty() || !m_provider) return false;
    std::optional<VersionResource> resource = m_provider->Read(std::string(path));
    if (!resource || resource->translations.empty()) return false;
    char prefix[64];
    // Both numbers of the pair become four hex digits: 0x0409 and 0x04B0 give
    // "\StringFileInfo\040904b0\".
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", resource->translations.front().first,
                  resource->translations.front().second);
    m_prefix = plat::AnsiToUtf16(prefix);
    m_resource = std::make_unique<VersionResource>(std::move(*resource));
    m_open = true;
    return true;
}

bool CFileVersionReaderImpl::OpenModule(HMODULE module) { return Open(GetModuleFilePath(module)); }

bool CFileVersionReaderImpl::OpenClass(REFCLSID classId)
{
    const std::u16string clsid = plat::FormatGuidW(classId, plat::GuidFormat::BracedUpper);
    static constexpr const char16_t* kServerKeys[] = {u"InprocServer32", u"LocalServer32", u"InprocServer",
                                                      u"LocalServer"};
    std::u16string path;
    for (const char16_t* server : kServerKeys) {
        const std::u16string keyName = u"CLSID\\" + clsid + u"\\" + server;
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
        char16_t value[MAX_PATH] = {};
        // The size is in bytes and holds back one character, so the zero-filled buffer stays
        // terminated.
        LONG size = static_cast<LONG>(sizeof value - sizeof(char16_t));
        if (::RegQueryValueW(key, nullptr, value, &size) == ERROR_SUCCESS) path = value;
        ::RegCloseKey(key);
        // The first key that opens ends the search, even when its value cannot be read; the path
        // is then empty and Open answers false.
        break;
    }
    return Open(plat::Utf16ToUtf8(path));
}

std::u16string CFileVersionReaderImpl::GetStringValue(std::u16string_view name)
{
    if (!m_open || !m_resource) return {};
    const auto it = m_resource->values.find(m_prefix + std::u16string(name));
    return it == m_resource->values.end() ? std::u16string() : it->second;
}

namespace {
std::u16string CommasToPoints(std::u16string text)
{
    for (char16_t& c : text)
        if (c == u',') c = u'.';
    return text;
}
} // namespace

std::u16string CFileVersionReaderImpl::GetFileVersion() { return CommasToPoints(GetStringValue(u"FileVersion")); }

std::u16string CFileVersionReaderImpl::GetProductVersion()
{
    return CommasToPoints(GetStringValue(u"ProductVersion"));
}

std::u16string CFileVersionReaderImpl::GetProductName() { return GetStringValue(u"ProductName"); }

CFileVersionReader* CreateFileVersionReader() { return new (std::nothrow) CFileVersionReaderImpl(); }
