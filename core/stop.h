// The run's stop flag: set by a signal handler (command line) or a Cancel button (dialog) and
// polled by the conversions in their read and block loops, which then end with kInterrupted.
#pragma once

namespace ferrotape {

// Async-signal-safe: a lock-free atomic store.
void requestStop();
// Cleared at the start of every run.
void clearStop();
bool stopRequested();

}  // namespace ferrotape
