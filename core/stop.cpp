/*
 * Keeps one process-wide stop flag; relaxed ordering is enough because the flag publishes no other
 * data to the thread that polls it.
 */
#include "core/stop.h"

#include <atomic>

namespace ferrotape {

namespace {
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
}  // namespace

void requestStop() { stopFlag.store(true, std::memory_order_relaxed); }
void clearStop() { stopFlag.store(false, std::memory_order_relaxed); }
bool stopRequested() { return stopFlag.load(std::memory_order_relaxed); }

}  // namespace ferrotape
