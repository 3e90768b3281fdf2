// brevolt-salvage: repaired copies of damaged WAV files.
#include "cli/program.h"
#include "salvage/salvage_command.h"

int main(int argc, char** argv) {
  return brevolt::cli::RunProgram(argc, argv, brevolt::salvage::RunSalvage);
}
