/*
 * Runs a function object once on a detached thread, which deletes it afterwards. After a false
 * return the caller still owns the object.
 */
#include "Decoupling/CInvokeDecoupler.h"
#include "Exceptions/HandlerLadder.h"
#include "objbase.h"
#include "winthread.h"

bool CInvokeDecoupler::Decouple(IDecoupledFunctionObject* functionObject)
{
    if (functionObject == nullptr)
        return false;
    const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &CInvokeDecoupler::ThreadMain, functionObject, 0, nullptr);
    if (thread == 0 || thread == static_cast<std::uintptr_t>(-1))
        return false;
    // The thread runs detached.
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

unsigned CInvokeDecoupler::ThreadMain(void* argument)
{
    auto* functionObject = static_cast<IDecoupledFunctionObject*>(argument);
    const HRESULT init = ::CoInitialize(nullptr);
    try {
        functionObject->Invoke();
    } catch (...) {
        // An exception that left the thread function would end the process.
        LogCaughtException(u"", FormatSourceLocation(u""));
    }
    // S_FALSE also counts as success and must be balanced; a failed CoInitialize must not be.
    if (SUCCEEDED(init))
        ::CoUninitialize();
    delete functionObject;
    return 0;
}
