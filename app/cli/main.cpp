#include "app/cli/command_line.h"

int main(int argc, char** argv) { return ferrotape::cli::run(argc, argv); }
