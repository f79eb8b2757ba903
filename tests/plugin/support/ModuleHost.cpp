/*
 * Loads the module into a host and stores the trace lines the host emits. TakeTrace and
 * TakeCvarWrites empty the same store, so whichever runs first gets the lines.
 */
#include "support/ModuleHost.h"

#include <gtest/gtest.h>

#include "trace_line.h"

namespace testsupport {

ModuleHost::ModuleHost() : host_(hostrt::HostOptions{data_.path(), 60}) {
  host_.SetTraceSink([this](const std::string& line) { trace_.push_back(line); });
}

ModuleHost::~ModuleHost() { Unload(); }

hostrt::LoadedPlugin* ModuleHost::Load() {
  std::string error;
  plugin_ = host_.LoadPlugin(TICKWELL_MODULE_PATH, &error);
  EXPECT_NE(plugin_, nullptr) << error;
  return plugin_;
}

void ModuleHost::Unload() {
  // Clearing the pointer afterwards makes a second call harmless, such as the destructor's after
  // an explicit Unload.
  if (plugin_ != nullptr) host_.UnloadPlugin(plugin_);
  plugin_ = nullptr;
}

void ModuleHost::RunFrames(int count) {
  for (int i = 0; i < count; ++i) host_.RunFrame();
}

std::vector<std::string> ModuleHost::TakeTrace() {
  std::vector<std::string> lines;
  lines.swap(trace_);
  return lines;
}

std::vector<CvarWrite> ModuleHost::TakeCvarWrites() {
  std::vector<CvarWrite> writes;
  for (const std::string& line : TakeTrace()) {
    TraceEvent event = ParseTraceLine(line);
    // Other events are dropped for good, as their lines have already been taken.
    if (event["event"] != "cvar") continue;
    writes.push_back({event["name"], event["type"], event["old"], event["value"]});
  }
  return writes;
}

}  // namespace testsupport
