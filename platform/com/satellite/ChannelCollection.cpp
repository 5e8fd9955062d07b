/*
 * Finds channels by text key or by 1-based position, and adds, counts and drops them. Every access
 * to the list happens under m_critsec, so clients on several threads may share one collection. The
 * list holds a reference to each channel, and Item hands out an additional one that the caller
 * releases.
 */
#include "ChannelCollection.h"

HRESULT CChannelCollection::Item(VARIANT index, IFdtChannel** channel)
{
    if (channel == nullptr) return E_POINTER;
    *channel = nullptr;
    // A scripting client may pass its index by reference: look at what it points to.
    while (index.vt == (VT_BYREF | VT_VARIANT) && index.pvarVal != nullptr) index = *index.pvarVal;
    if (index.vt == (VT_BYREF | VT_BSTR)) {
        if (index.pbstrVal == nullptr) return E_INVALIDARG;
        index.vt = VT_BSTR;
        index.bstrVal = *index.pbstrVal;
    }
    std::lock_guard lock(m_critsec);
    IFdtChannel* found = nullptr;
    if (index.vt == VT_BSTR) {
        // Taking the length from SysStringLen keeps embedded zero characters, and a null BSTR
        // becomes the empty key.
        const std::u16string key(index.bstrVal == nullptr ? u"" : index.bstrVal, SysStringLen(index.bstrVal));
        for (const auto& [k, c] : m_channels)
            if (k == key) found = c.GetInterfacePtr();
    } else {
        // Anything but text is a position. The number 2 finds the second channel, while the text
        // "2" is only ever compared as a key.
        VARIANT position;
        VariantInit(&position);
        if (FAILED(VariantChangeType(&position, &index, 0, VT_I4))) return E_INVALIDARG;
        if (position.lVal >= 1 && static_cast<std::size_t>(position.lVal) <= m_channels.size())
            found = m_channels[static_cast<std::size_t>(position.lVal) - 1].second.GetInterfacePtr();
    }
    if (found == nullptr) return E_INVALIDARG;
    // Counted while the lock is held; otherwise a Clear on another thread could release the
    // channel first.
    found->AddRef();
    *channel = found;
    return S_OK;
}

HRESULT CChannelCollection::get_Count(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(m_critsec);
    *count = static_cast<LONG>(m_channels.size());
    return S_OK;
}

HRESULT CChannelCollection::Add(BSTR key, IFdtChannel* channel)
{
    if (channel == nullptr) return E_POINTER;
    const std::u16string k(key == nullptr ? u"" : key, SysStringLen(key));
    std::lock_guard lock(m_critsec);
    for (auto& [existing, c] : m_channels) {
        if (existing == k) {
            // A known key keeps its position and gets the new channel, so keys stay unique.
            c = channel;
            return S_OK;
        }
    }
    m_channels.emplace_back(k, IFdtChannelPtr(channel));
    return S_OK;
}

HRESULT CChannelCollection::Clear()
{
    decltype(m_channels) released;
    {
        std::lock_guard lock(m_critsec);
        released.swap(m_channels);
    }
    return S_OK; // the channels are released here, outside the lock
}

void CChannelCollection::FinalRelease() { Clear(); }
