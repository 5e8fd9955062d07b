/*
 * Sends debugger texts to stderr or, while capturing, collects them in one string. One mutex
 * guards flag and string and keeps texts of several threads apart.
 */
#include "Logging/DebugOutput.h"
#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex g_lock;
bool g_capturing = false;
std::string g_captured;
} // namespace

void OutputDebugStringA(const char* text)
{
    if (text == nullptr) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_capturing) {
        g_captured += text;
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

namespace dtmbase {

void CaptureDebugOutput(bool capture)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_capturing = capture;
    // Cleared in both directions, so a new capture starts empty.
    g_captured.clear();
}

std::string TakeDebugOutput()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return std::exchange(g_captured, std::string());
}

} // namespace dtmbase
