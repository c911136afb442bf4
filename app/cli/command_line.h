// The command-line front end.
#pragma once

namespace ferrotape::cli {

int run(int argc, char** argv);

// Ctrl-C, SIGTERM and SIGHUP call `onSignal` (unless whoever started us ignores them); SIGPIPE
// is ignored.
void installStopHandlers(void (*onSignal)(int));

}  // namespace ferrotape::cli
