/*
 * Hands out ids from one atomic counter shared by all generator objects, and makes GUID texts.
 */
#include "SystemInfo/CIdGenerator.h"
#include <atomic>
#include <limits>
#include "Exceptions/CBaseException.h"
#include "Logging/CLogger.h"
#include "objbase.h"

namespace {
// Starts at 1 when the module loads, so the first id handed out is 2.
std::atomic<ULONG> g_counter{1};
} // namespace

ULONG CIdGenerator::GetId()
{
    constexpr ULONG kLargest = std::numeric_limits<ULONG>::max();
    ULONG current = g_counter.load(std::memory_order_relaxed);
    ULONG next = 0;
    do {
        // A failed exchange reloads current, so next is worked out again; the largest value is
        // followed by 1, which skips 0.
        next = current == kLargest ? 1 : current + 1;
    } while (!g_counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
    // current still holds the replaced value, so just the call that wrapped logs the warning.
    if (current == kLargest)
        CLogger::Instance().Log(LogLevels::Warning, u"", FormatSourceLocation(u"CIdGenerator::GetId"),
                                u"Id overflow -> 0", u"");
    return next;
}

std::u16string CIdGenerator::NewGuidString()
{
    GUID guid{};
    if (FAILED(::CoCreateGuid(&guid))) return {};
    return plat::FormatGuidW(guid, plat::GuidFormat::Lower);
}

void CIdGenerator::SetCounterForTesting(ULONG value) { g_counter.store(value, std::memory_order_relaxed); }
