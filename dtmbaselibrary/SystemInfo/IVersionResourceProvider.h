// Where the version resource of a module file comes from. Linux files carry none, so the
// default provider answers the resources that modules or tests registered for a path.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "wintypes.h"

struct VersionResource {
    // Language and code page of each string table, as "\VarFileInfo\Translation" lists them.
    std::vector<std::pair<WORD, WORD>> translations;
    // Values by their full name, e.g. "\StringFileInfo\040904b0\ProductName".
    std::map<std::u16string, std::u16string> values;
};

class IVersionResourceProvider {
public:
    virtual ~IVersionResourceProvider() = default;
    // The file's version resource; nothing when it has none.
    virtual std::optional<VersionResource> Read(const std::string& path) = 0;
};

// The provider in use (the registered resources unless a test installed another); answers the previous one.
std::shared_ptr<IVersionResourceProvider> CurrentVersionResourceProvider();
std::shared_ptr<IVersionResourceProvider> SetVersionResourceProvider(std::shared_ptr<IVersionResourceProvider> provider);
