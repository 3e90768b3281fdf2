// brevolt-catalog: upkeep of brevolt-scan's catalogs.
#include "catalog_tool/catalog_command.h"
#include "cli/program.h"

int main(int argc, char** argv) {
  return brevolt::cli::RunProgram(argc, argv,
                                  brevolt::catalog_tool::RunCatalog);
}
