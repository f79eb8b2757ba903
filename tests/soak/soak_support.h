// A temporary data folder and the real module loaded into a real host on it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "temp_folder.h"

namespace soak {

using testsupport::kSettingNames;
using testsupport::ReadBytes;
using testsupport::TempFolder;

// A host on dataDir with the module loaded and, unless told otherwise, past
// the storage's delayed load. Returns nullptr and sets *error if the module
// would not load.
std::unique_ptr<hostrt::Host> StartHost(const std::filesystem::path& dataDir, std::string* error,
                                        bool pastLoad = true);

// A count from the environment, or the fallback when unset or not a number.
long EnvCount(const char* name, long fallback);

}  // namespace soak
