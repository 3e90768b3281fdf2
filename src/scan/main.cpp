// brevolt-scan: the command-line scanner.
#include "cli/program.h"
#include "scan/scan_command.h"

int main(int argc, char** argv) {
  return brevolt::cli::RunProgram(argc, argv, brevolt::scan::RunScan);
}
