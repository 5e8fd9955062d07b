/*
 * Maps opaque handle values to shared kernel objects in one mutex-guarded table, and runs
 * ReadFile, WriteFile and CloseHandle on top of it. A caller registers an object, looks it up for
 * each operation and closes it once. The mutex covers only the table: reading, writing and closing
 * an object happen outside it.
 */
#include "handle.h"
#include <mutex>
#include <unordered_map>
#include "hresult.h"

namespace plat {
namespace {
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x1000;
};
HandleTable& Table()
{
    static HandleTable* table = new HandleTable; // outlives every static destructor that closes handles
    return *table;
}
} // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) return nullptr;
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    const std::uintptr_t value = t.next;
    // Values only rise (0x1000, 0x1004, ...), so a closed handle's number is not given to a later
    // object.
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The caller shares ownership, so the object outlives a close by another thread during its
    // use.
    return it == t.objects.end() ? nullptr : it->second;
}

// A null accept takes any kind of object. Otherwise accept runs under the table's lock and must
// not call back into these functions, as the mutex is not recursive.
bool CloseHandleOf(HANDLE handle, bool (*accept)(KernelObject&))
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    HandleTable& t = Table();
    std::shared_ptr<KernelObject> object;
    {
        // Claim the entry first, so that two threads closing one handle close it once.
        std::lock_guard lock(t.mutex);
        auto it = t.objects.find(value);
        if (it == t.objects.end() || (accept && !accept(*it->second))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        object = std::move(it->second);
        t.objects.erase(it);
    }
    if (object->Close()) return true;
    std::lock_guard lock(t.mutex);
    // The old value is still free because next never goes back; until this line, lookups of the
    // handle fail.
    t.objects.emplace(value, std::move(object)); // a failed close leaves the handle open
    return false;
}

std::size_t OpenHandleCount()
{
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    return t.objects.size();
}

} // namespace plat

BOOL CloseHandle(HANDLE handle) { return plat::CloseHandleOf(handle, nullptr) ? TRUE : FALSE; }

namespace {
std::shared_ptr<plat::IoObject> IoFor(HANDLE file, void* buffer, DWORD* done, OVERLAPPED* overlapped)
{
    // The count is zeroed before any check, so a refused call still reports 0 bytes. A null buffer
    // is refused even for a size of 0.
    if (done) *done = 0;
    if (overlapped || !done || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto io = plat::LookupHandleAs<plat::IoObject>(file);
    if (!io) SetLastError(ERROR_INVALID_HANDLE);
    return io;
}
} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped)
{
    auto io = IoFor(file, buffer, read, overlapped);
    return io && io->Read(buffer, size, read) ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, OVERLAPPED* overlapped)
{
    auto io = IoFor(file, const_cast<void*>(buffer), written, overlapped);
    return io && io->Write(buffer, size, written) ? TRUE : FALSE;
}
