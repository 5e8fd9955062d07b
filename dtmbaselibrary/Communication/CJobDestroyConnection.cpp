#include "Communication/CJobDestroyConnection.h"
#include "Communication/IConnection.h"
#include "Exceptions/CBaseException.h"

CJobDestroyConnection::CJobDestroyConnection(IJobEnvironment* environment) : CCommonJobBase(environment) {}

CJobDestroyConnection::~CJobDestroyConnection()
{
    try {
        DropConnections();
    } catch (...) {
        // A destructor has nobody to tell; the connections not yet dropped stay referenced.
    }
}

void CJobDestroyConnection::AddConnection(IConnection* connection)
{
    if (connection == nullptr)
        throw CBaseException(FormatSourceLocation(u"CJobDestroyConnection::AddConnection"),
                             ErrorCode::InvalidArgument, u"");
    m_connections.push_back(connection);
    connection->AddRef();
}

void CJobDestroyConnection::Execute() {}

void CJobDestroyConnection::DeliverResult() { DropConnections(); }

void CJobDestroyConnection::MatchesConnection(const std::u16string&, bool&) {}

void CJobDestroyConnection::DropConnections()
{
    // Each connection leaves the sequence before it is handled and is released whatever its
    // Deoptimize does, so a failure leaves only the ones not yet handled for a later attempt.
    while (!m_connections.empty()) {
        IConnection* connection = m_connections.front();
        m_connections.pop_front();
        try {
            connection->Deoptimize();
        } catch (...) {
            connection->Release();
            throw;
        }
        connection->Release();
    }
}
