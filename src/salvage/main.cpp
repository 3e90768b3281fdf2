// brevolt-salvage: repaired copies of damaged WAV files.
#include <atomic>
#include <iostream>
#include <ostream>

#include "cli/output_file.h"
#include "platform/platform.h"
#include "salvage/salvage_command.h"

int main(int argc, char** argv) {
  static std::atomic<bool> interrupted{false};
  brevolt::platform::InterruptSetsFlag(interrupted);
  std::ios::sync_with_stdio(false);
  auto args = brevolt::platform::CommandLineArguments(argc, argv);
  args.erase(args.begin());
  brevolt::cli::OutputFile standardOutput(brevolt::platform::StandardOutput());
  std::ostream out(&standardOutput);
  brevolt::cli::Console console{std::cin,
                                out,
                                std::cerr,
                                brevolt::platform::StandardErrorIsTerminal(),
                                brevolt::platform::TerminalColumns(),
                                &interrupted,
                                brevolt::platform::StandardOutputIsTerminal()};
  const int status = brevolt::salvage::RunSalvage(args, console);
  out.flush();
  return status;
}
