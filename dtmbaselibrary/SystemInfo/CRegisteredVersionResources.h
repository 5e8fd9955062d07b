/*
 * Maps exact path strings to version resources; one mutex guards the map, so registering and
 * reading may happen on different threads.
 */
#pragma once
#include <map>
#include <mutex>
#include "SystemInfo/IVersionResourceProvider.h"

// The resources registered by path.
class CRegisteredVersionResources : public IVersionResourceProvider {
public:
    std::optional<VersionResource> Read(const std::string& path) override;
    void Register(const std::string& path, VersionResource resource);
    void Unregister(const std::string& path);

private:
    std::mutex m_lock;
    std::map<std::string, VersionResource> m_resources;
};
