/*
 * Keeps version resources in a map guarded by its own mutex, and separately holds the process-wide
 * provider behind g_providerLock. Lookups and swaps hand out copies or shared pointers, so a
 * caller can go on using what it got after an entry or provider is replaced.
 */
#include "SystemInfo/CRegisteredVersionResources.h"

std::optional<VersionResource> CRegisteredVersionResources::Read(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_resources.find(path);
    if (it == m_resources.end()) return std::nullopt;
    return it->second;
}

void CRegisteredVersionResources::Register(const std::string& path, VersionResource resource)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A second registration for the same path replaces the first.
    m_resources[path] = std::move(resource);
}

void CRegisteredVersionResources::Unregister(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_resources.erase(path);
}

namespace {
std::mutex g_providerLock;
// Hands out a reference to the shared slot, so callers must hold g_providerLock while they use it.
std::shared_ptr<IVersionResourceProvider>& Provider()
{
    static std::shared_ptr<IVersionResourceProvider> provider = std::make_shared<CRegisteredVersionResources>();
    return provider;
}
} // namespace

std::shared_ptr<IVersionResourceProvider> CurrentVersionResourceProvider()
{
    std::lock_guard<std::mutex> guard(g_providerLock);
    return Provider();
}

std::shared_ptr<IVersionResourceProvider> SetVersionResourceProvider(std::shared_ptr<IVersionResourceProvider> provider)
{
    std::lock_guard<std::mutex> guard(g_providerLock);
    // Null installs a new, empty registry; entries registered in an earlier one do not carry over.
    if (!provider) provider = std::make_shared<CRegisteredVersionResources>();
    return std::exchange(Provider(), std::move(provider));
}
