/*
 * Picks the logger through one atomic pointer; the ring logger is built by the first call that
 * finds none installed.
 */
#include "Logging/CLogger.h"
#include <atomic>
#include "Logging/CRingLogger.h"

namespace {
std::atomic<CLogger*> g_installed{nullptr};
}

CLogger& CLogger::Instance()
{
    if (CLogger* installed = g_installed.load(std::memory_order_acquire)) return *installed;
    static CRingLogger ringLogger;
    return ringLogger;
}

CLogger* CLogger::Install(CLogger* logger) { return g_installed.exchange(logger, std::memory_order_acq_rel); }
