// Kernel-object handles. A HANDLE names an object in one process-wide table, so that a stale or
// foreign handle is refused (ERROR_INVALID_HANDLE) instead of being dereferenced, and CloseHandle
// serves every kind of object the layer hands out.
#pragma once
#include <cstdint>
#include <memory>
#include "wintypes.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

namespace plat {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Releases what the object holds. false (with the last error set) keeps the handle open.
    virtual bool Close() { return true; }
};

// An object that reads and writes bytes (ReadFile, WriteFile).
class IoObject : public KernelObject {
public:
    // Same contract as ReadFile / WriteFile: false with the last error set on failure.
    virtual bool Read(void* buffer, DWORD size, DWORD* done) = 0;
    virtual bool Write(const void* buffer, DWORD size, DWORD* done) = 0;
};

// Enters the object into the table; handle values are never reused within a process.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle; null for an unknown, closed or null handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Closes the object (KernelObject::Close) and, when that succeeds, removes it from the table.
// Only an object of type T is closed; others are refused with ERROR_INVALID_HANDLE.
bool CloseHandleOf(HANDLE handle, bool (*accept)(KernelObject&));
template <class T>
bool CloseHandleAs(HANDLE handle)
{
    return CloseHandleOf(handle, [](KernelObject& o) { return dynamic_cast<T*>(&o) != nullptr; });
}
// Number of handles open in the process (tests look for leaks with it).
std::size_t OpenHandleCount();

} // namespace plat

struct OVERLAPPED; // asynchronous I/O is not offered: the argument must be null

BOOL CloseHandle(HANDLE handle);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, OVERLAPPED* overlapped);
