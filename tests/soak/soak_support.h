// What the soak tests share: the module loaded into a host on a data folder
// (testsupport::ModuleHost), file bytes and counts from the environment.
#pragma once

#include <filesystem>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "temp_folder.h"

namespace soak {

using testsupport::kSettingNames;
using testsupport::ReadBytes;
using testsupport::TempFolder;

// A count from the environment, or the fallback when unset or not a number.
long EnvCount(const char* name, long fallback);

}  // namespace soak
