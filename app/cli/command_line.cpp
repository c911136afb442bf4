#include "app/cli/command_line.h"

namespace ferrotape::cli {

int run(int, char**) { return 0; }

}  // namespace ferrotape::cli
