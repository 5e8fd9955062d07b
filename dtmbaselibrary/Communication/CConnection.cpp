/*
 * Carries a requester's callback from the thread that registers it to the threads that answer.
 * Initialize trades the pointer for a cookie, GetCommunication turns the cookie back into a
 * pointer whose reference the caller must release, and Optimize holds one such pointer until
 * Deoptimize. Reset undoes all of this except the id, and runs before a new registration as well
 * as at the end of life.
 */
#include "Communication/CConnection.h"
#include "Decoupling/CGIT.h"
#include "Exceptions/CBaseException.h"
#include "SystemInfo/CIdGenerator.h"
#include "fdtchannel.h"
#include "winthread.h"

CConnection::CConnection() = default;

CConnection::~CConnection() { Reset(); }

void CConnection::Initialize(IFdtCommunicationEvents* callback)
{
    // Attached, not added: the reference that came with the call is given back on every way out.
    IFdtCommunicationEventsPtr consumed(callback, false);
    Reset();
    // Emptied ahead of the registration, so that a throw there cannot leave the former id in
    // place.
    m_id.clear();
    m_cookie = CGIT::Instance().RegisterInterface(callback, IFdtCommunicationEvents::iid);
    m_id = CIdGenerator().NewGuidString();
}

LONG CConnection::AddRef() { return ++m_referenceCount; }

LONG CConnection::Release()
{
    const LONG left = --m_referenceCount;
    if (left == 0) {
        Reset();
        delete this;
    }
    return left;
}

void CConnection::Reset()
{
    if (m_cookie != 0) {
        CGIT::Instance().RevokeInterface(m_cookie);
        m_cookie = 0;
    }
    m_properties.clear();
    Deoptimize();
}

void CConnection::GetCommunication(IFdtCommunicationEvents** communication)
{
    if (communication == nullptr)
        throw CBaseException(FormatSourceLocation(u"CConnection::GetCommunication"), ErrorCode::InvalidArgument,
                             u"");
    *communication = nullptr;
    if (m_cookie == 0)
        return;
    // Attached, since the fetched reference is already ours; the QueryInterface below gives the
    // caller a separate one.
    IUnknownPtr fetched(CGIT::Instance().GetInterface(m_cookie, IFdtCommunicationEvents::iid), false);
    if (fetched)
        fetched->QueryInterface(IFdtCommunicationEvents::iid, reinterpret_cast<void**>(communication));
}

std::u16string CConnection::GetId() { return m_id; }

void CConnection::SetProperty(const std::u16string& key, const std::u16string& value) { m_properties[key] = value; }

std::u16string CConnection::GetProperty(const std::u16string& key)
{
    auto it = m_properties.find(key);
    return it == m_properties.end() ? std::u16string() : it->second;
}

void CConnection::Optimize()
{
    IFdtCommunicationEvents* fetched = nullptr;
    GetCommunication(&fetched);
    // An unchanged pointer already has its cached reference; a new one needs its own, because the
    // fetched reference is given back below.
    if (fetched != m_cachedCommunication) {
        if (fetched != nullptr)
            fetched->AddRef();
        IFdtCommunicationEvents* previous = m_cachedCommunication;
        m_cachedCommunication = fetched;
        if (previous != nullptr)
            previous->Release();
    }
    if (fetched != nullptr)
        fetched->Release();
    m_cachedThread = ::GetCurrentThreadId();
}

void CConnection::Deoptimize()
{
    if (m_cachedCommunication == nullptr && m_cachedThread == 0)
        return;
    // The members are emptied before the call out, so a re-entrant Deoptimize finds nothing to
    // release twice.
    IFdtCommunicationEvents* cached = m_cachedCommunication;
    m_cachedCommunication = nullptr;
    m_cachedThread = 0;
    if (cached != nullptr) {
        // The peer may be gone already; nothing is left to do about a failure here.
        try {
            cached->Release();
        } catch (...) {
        }
    }
}
