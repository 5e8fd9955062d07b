/*
 * Holds the installed text metrics provider; there is no fallback, so it may be null.
 */
#include "textmetrics.h"

namespace plat::ui {
namespace {

ProviderSlot<TextMetrics> g_metrics;

} // namespace

std::shared_ptr<TextMetrics> CurrentTextMetrics() { return g_metrics.Get(); }

std::shared_ptr<TextMetrics> SetTextMetrics(std::shared_ptr<TextMetrics> metrics) { return g_metrics.Set(std::move(metrics)); }

} // namespace plat::ui
