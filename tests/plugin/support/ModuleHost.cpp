#include "support/ModuleHost.h"

#include <gtest/gtest.h>

namespace testsupport {

std::string JsonField(const std::string& line, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const std::size_t at = line.find(needle);
  if (at == std::string::npos) return "";
  std::size_t pos = at + needle.size();
  if (pos >= line.size()) return "";
  if (line[pos] != '"') {
    const std::size_t end = line.find_first_of(",}", pos);
    return line.substr(pos, end - pos);
  }
  std::string out;
  for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
    if (line[pos] != '\\') {
      out += line[pos];
      continue;
    }
    const char escaped = line[++pos];
    if (escaped == 'u') {
      out += static_cast<char>(std::stoi(line.substr(pos + 1, 4), nullptr, 16));
      pos += 4;
    } else {
      out += escaped;
    }
  }
  return out;
}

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
    if (JsonField(line, "event") != "cvar") continue;
    writes.push_back(
        {JsonField(line, "name"), JsonField(line, "type"), JsonField(line, "old"), JsonField(line, "value")});
  }
  return writes;
}

}  // namespace testsupport
