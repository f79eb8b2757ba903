// What the soak tests alone share: counts from the environment and the host
// UI's options. The module host, files and folders are the test support's
// (module_host.h, files.h, temp_folder.h).
#pragma once

#include "hostui/host_ui.h"

namespace soak {

// A count from the environment, or the fallback when unset or not a number.
long EnvCount(const char* name, long fallback);

// The host's UI on a 1920 x 1080 display with the built-in font: it makes the
// Dear ImGui context and hands it to the host. A soak then swaps its canvas
// back for the recording one, since no Dear ImGui frame runs there.
hostui::UiOptions SoakUiOptions();

}  // namespace soak
