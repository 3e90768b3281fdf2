// What the running executable says of itself.
#pragma once

#include "brevolt/file_version.h"

namespace brevolt::platform {

// The file version of the running executable; raises EOSError as
// GetAppVersion does. Returns false when the version can't be read.
bool ExecutableFileVersion(TFileVersion& version);

}  // namespace brevolt::platform
