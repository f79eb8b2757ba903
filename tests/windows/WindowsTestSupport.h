// Shared helpers of the Windows tests: where the built module is, and
// real temporary folders (possibly with names outside the ANSI code page).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "temp_folder.h"

namespace wintest {

using testsupport::ReadBytes;
using testsupport::TempFolder;

// The built module, as the build names it (under Wine through the Z: drive).
inline std::filesystem::path ModulePath() { return TICKWELL_MODULE; }

}  // namespace wintest
