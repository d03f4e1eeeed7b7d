// updtool lint: what the catalog reader would drop or read otherwise than the publisher meant.
#include "tools/updtool/UpdTool.h"

int LintCommand(int argc, char** argv) { return Failure("lint is not there yet"); }
