/*
 * Holds one opened version resource and answers texts from it; the provider that reads the files
 * can be passed in, else the current one is taken.
 */
#pragma once
#include <memory>
#include "SystemInfo/CFileVersionReader.h"
#include "SystemInfo/IVersionResourceProvider.h"

class CFileVersionReaderImpl : public CFileVersionReader {
public:
    CFileVersionReaderImpl();
    explicit CFileVersionReaderImpl(std::shared_ptr<IVersionResourceProvider> provider);

    bool OpenClass(REFCLSID classId) override;
    bool OpenModule(HMODULE module) override;
    bool Open(std::string_view path) override;
    std::u16string GetFileVersion() override;
    std::u16string GetProductVersion() override;
    std::u16string GetProductName() override;

private:
    std::u16string GetStringValue(std::u16string_view name);

    std::shared_ptr<IVersionResourceProvider> m_provider;
    std::unique_ptr<VersionResource> m_resource;
    /* Set by Open and ends in a backslash, so a value name can follow directly. */
    std::u16string m_prefix;
    bool m_open = false;
};
