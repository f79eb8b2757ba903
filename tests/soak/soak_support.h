// What the soak tests share: the module loaded into a host on a data folder
// (testsupport::ModuleHost), file bytes and counts from the environment.
#pragma once

#include <filesystem>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "module_host.h"
#include "temp_folder.h"

namespace soak {

using testsupport::kSettingNames;
using testsupport::ReadBytes;
using testsupport::TempFolder;

// A count from the environment, or the fallback when unset or not a number.
long EnvCount(const char* name, long fallback);

// The host's UI on a 1920 x 1080 display with the built-in font: it makes the
// Dear ImGui context and hands it to the host. A soak then swaps its canvas
// back for the recording one, since no Dear ImGui frame runs there.
hostui::UiOptions SoakUiOptions();

}  // namespace soak
