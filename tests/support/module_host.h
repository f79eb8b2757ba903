// The Tickwell module loaded into a real host, and the settings file it keeps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hostrt/host.h"

namespace testsupport {

// At 60 frames per second a 0.1 s timeout set at load fires in frame 6: the
// storage's delayed load is done after this many frames.
constexpr int kFramesPastDelayedLoad = 8;

// The six settings variables, in the file's order.
extern const char* const kSettingNames[6];

// tikka.cfg as the storage writes the six defaults.
extern const char* const kDefaultSettingsFile;

// Loads the module at `modulePath` into `host` and runs `frames` frames.
// Returns nullptr, with the reason in *error, if the host refuses it.
hostrt::LoadedPlugin* LoadModule(hostrt::Host& host, const char* modulePath, std::string* error,
                                 int frames = kFramesPastDelayedLoad);

// A host on `dataDir` with the module loaded as LoadModule does, or nullptr.
std::unique_ptr<hostrt::Host> StartHost(const std::filesystem::path& dataDir, const char* modulePath,
                                        std::string* error, int frames = kFramesPastDelayedLoad,
                                        int fps = 60);

}  // namespace testsupport
