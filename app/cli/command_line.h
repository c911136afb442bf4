// The command-line front end.
#pragma once

namespace ferrotape::cli {

int run(int argc, char** argv);

}  // namespace ferrotape::cli
