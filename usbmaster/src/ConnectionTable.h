// The open masters: 19 slots (handles 1..19) under the library's global lock, and the module's
// unload, which closes what is still open.
#pragma once
#include <memory>
#include <string>
#include "MasterConnection.h"

namespace tessivo {

inline constexpr int kSlots = 20; // slot 0 is never used

using ConnectionPtr = std::shared_ptr<MasterConnection>;

class ConnectionTable {
public:
    // The lowest free slot gets a new connection on `port`; -4 when all are taken. The slot is
    // the connection's, but no caller reaches it (Lookup, CheckHandle) until it is published.
    static int AllocConnection(HANDLE port, const char* comName, ConnectionPtr& out);
    // The connection has started (receiver, identification): callers reach it from now on.
    static void Publish(const ConnectionPtr& connection);
    static void FreeConnection(int handle);
    // The published connection in the slot, or null.
    static ConnectionPtr Lookup(int handle);
    // 0 when the handle names an open connection, else -7.
    static int ValidateHandle(int handle);
    // ValidateHandle, and -5 when the device has gone (after closing it as CloseAfterFailure
    // does, so that the call answers at once, unless a close of it is under way already).
    static int CheckHandle(int handle, ConnectionPtr& out);
    // CheckHandle for a request that waits for its reply: IOL_E_IN_CALLBACK from a callback of
    // the handle's open connection (its device gone or not), whose receiver thread alone could
    // read the reply. Exports call it first, so that a refused request has changed nothing.
    static int CheckRequest(int handle, ConnectionPtr& out);
    // IOL_Destroy: stop logging, stop the receiver, close the port, free the slot. Every request
    // waiting on the connection answers -7 at once; a close already under way on another thread
    // is waited for (-7 then), one from a callback meanwhile answers -7 at once.
    static int Close(int handle);
    // Closes `connection` when it is still the one in its slot (a request that failed on it must
    // not close a later connection that took the slot meanwhile).
    static int Close(const ConnectionPtr& connection);
    // Closes `connection` like Close, but never talks to the master (it has left the frame
    // protocol).
    static int CloseSilently(const ConnectionPtr& connection);
    // Closes `connection` for a request whose write failed (-1) or whose device went (-5), within
    // that request's bound: a close already under way on another thread is left to do the work,
    // and a receiver busy in a callback finishes the close on its own once the callback returns.
    static int CloseAfterFailure(const ConnectionPtr& connection);
    // `result`, a request's answer, having closed `connection` as CloseAfterFailure when it is -1
    // or -5.
    static int CloseIfFailed(const ConnectionPtr& connection, int result);
    // Closes every open connection, waiting a bounded time for each receiver, and forgets the
    // replies still due on the ports.
    static void CloseAll();

    // The current master name (16 characters with terminator).
    static std::string CurrentMasterName();
    static void SetCurrentMasterName(const std::string& name);
};

} // namespace tessivo
