// The load hook in the real host: console lines, the six variables with
// their defaults and bounds, the drawable, and what happens at unload.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostedUi.h"
#include "files.h"
#include "module_host.h"
#include "pluginsdk/pluginsdk.h"
#include "trace_line.h"

namespace {

using testsupport::ModuleHost;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(PluginLoad, ConsoleLinesInOrder) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  const std::string cfg = (moduleHost.dataDir() / "cfg" / "tikka.cfg").string();
  const std::vector<std::string> expected = {
      "PersistentStorage: created and will store the data in " + cfg,
      "Tikka Plugin loaded!",
  };
  EXPECT_EQ(moduleHost.host().ConsoleLines().Since(0), expected);
}

TEST(PluginLoad, RegistersTheSixVariablesWithTheirDefaults) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  const struct {
    const char* name;
    const char* value;
    const char* description;
  } cases[] = {
      {"tkw_show", "1", "Clock show"},
      {"tkw_format", "time_date", "Clock time format"},
      {"tkw_location", "bottom_right", "Clock location"},
      {"tkw_color", "#FFFF00", "Color of text"},
      {"tkw_fb_alpha", "150.0", "Fillbox alpha value"},
      {"tkw_scale", "1.0", "Clock scale value"},
  };
  for (const auto& c : cases) {
    CVarWrapper cvar = moduleHost.host().GetCvar(c.name);
    ASSERT_TRUE(cvar) << c.name;
    EXPECT_EQ(cvar.getStringValue(), c.value) << c.name;
    EXPECT_EQ(cvar.getDescription(), c.description) << c.name;
  }
  const LinearColor yellow = moduleHost.host().GetCvar("tkw_color").getColorValue();
  EXPECT_EQ(yellow.R, 255);
  EXPECT_EQ(yellow.G, 255);
  EXPECT_EQ(yellow.B, 0);
  EXPECT_EQ(yellow.A, 255);
}

TEST(PluginLoad, OnlyTheShowFlagIsBounded) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  const struct {
    const char* name;
    const char* set;
    float expected;
  } cases[] = {
      {"tkw_show", "5", 1.0f},       {"tkw_show", "-2", 0.0f},       {"tkw_fb_alpha", "300", 300.0f},
      {"tkw_fb_alpha", "-1", -1.0f}, {"tkw_scale", "1000", 1000.0f}, {"tkw_scale", "-3", -3.0f},
  };
  for (const auto& c : cases) {
    CVarWrapper cvar = moduleHost.host().GetCvar(c.name);
    cvar.setValue(std::string(c.set));
    EXPECT_EQ(cvar.getFloatValue(), c.expected) << c.name << " set to " << c.set;
  }
}

// Every variable reached the storage: after the delayed load a change
// rewrites the file with all six, in name order.
TEST(PluginLoad, EachVariableIsAlsoStored) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  moduleHost.RunFrames(6);
  moduleHost.host().GetCvar("tkw_scale").setValue(2.5f);
  std::istringstream lines(testsupport::ReadBytes(moduleHost.dataDir() / "cfg" / "tikka.cfg"));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
  const std::vector<std::string> expected = {"tkw_color",    "tkw_fb_alpha", "tkw_format",
                                             "tkw_location", "tkw_scale",    "tkw_show"};
  EXPECT_EQ(names, expected);
  for (const std::string& line : moduleHost.host().ConsoleLines()) {
    EXPECT_FALSE(StartsWith(line, "PersistentStorage: Failed")) << line;
  }
}

// Each variable is registered twice with the same nine arguments: directly,
// then through the storage. The host traces every registration; a host-side
// hook attached at the second one runs before the storage's own hook, which
// the storage attaches right after its registration, so the storage's was
// the second.
TEST(PluginLoad, EachVariableIsRegisteredDirectlyThenThroughTheStorageWithTheSameArguments) {
  std::vector<std::string> registrations;
  std::map<std::string, std::string> fileSeenBeforeTheStorage;
  ModuleHost moduleHost;
  hostrt::Host& host = moduleHost.host();
  const std::filesystem::path cfg = moduleHost.dataDir() / "cfg" / "tikka.cfg";
  host.SetTraceSink([&](const std::string& line) {
    const testsupport::TraceEvent event = testsupport::ParseTraceLine(line);
    if (event.at("event") != "register") return;
    registrations.push_back(line);
    const std::string name = event.at("name");
    CVarWrapper existing = host.GetCvar(name);
    if (!existing) return;
    existing.addOnValueChanged([&fileSeenBeforeTheStorage, cfg, name](std::string, CVarWrapper) {
      fileSeenBeforeTheStorage[name] = testsupport::ReadBytes(cfg);
    });
  });
  ASSERT_NE(moduleHost.Load(), nullptr);

  const char* const rows[] = {
      R"j("name":"tkw_show","default":"1","description":"Clock show","searchable":true,"hasMin":true,"min":0,"hasMax":true,"max":1,"save":true})j",
      R"j("name":"tkw_format","default":"time_date","description":"Clock time format","searchable":true,"hasMin":false,"min":0,"hasMax":false,"max":0,"save":true})j",
      R"j("name":"tkw_location","default":"bottom_right","description":"Clock location","searchable":true,"hasMin":false,"min":0,"hasMax":false,"max":0,"save":true})j",
      R"j("name":"tkw_color","default":"#FFFF00","description":"Color of text","searchable":true,"hasMin":false,"min":0,"hasMax":false,"max":0,"save":true})j",
      R"j("name":"tkw_fb_alpha","default":"150.0","description":"Fillbox alpha value","searchable":true,"hasMin":false,"min":0,"hasMax":false,"max":0,"save":true})j",
      R"j("name":"tkw_scale","default":"1.0","description":"Clock scale value","searchable":true,"hasMin":false,"min":0,"hasMax":false,"max":0,"save":true})j",
  };
  std::vector<std::string> expected;
  for (const char* row : rows) {
    expected.push_back(std::string(R"j({"event":"register",)j") + row);
    expected.push_back(expected.back());
  }
  EXPECT_EQ(registrations, expected);

  moduleHost.RunFrames(testsupport::kFramesPastDelayedLoad);
  const struct {
    const char* name;
    const char* value;
  } changes[] = {{"tkw_show", "0"},        {"tkw_format", "time_24h"}, {"tkw_location", "top_left"},
                 {"tkw_color", "#00FF00"}, {"tkw_fb_alpha", "42"},     {"tkw_scale", "2.5"}};
  for (const auto& c : changes) {
    const std::string line = std::string(c.name) + " \"" + c.value + "\"";
    host.GetCvar(c.name).setValue(std::string(c.value));
    ASSERT_EQ(fileSeenBeforeTheStorage.count(c.name), 1u) << c.name;
    EXPECT_EQ(fileSeenBeforeTheStorage[c.name].find(line), std::string::npos)
        << c.name << ": the storage's hook ran before the second registration's";
    EXPECT_NE(testsupport::ReadBytes(cfg).find(line), std::string::npos) << c.name;
  }
}

TEST(PluginLoad, DrawableRunsEveryFrameUntilUnload) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  plugintest::HostedUi ui(moduleHost.host());
  ui.SetSettingsOpen(false);
  for (int frame = 0; frame < 3; ++frame) {
    ui.Frame();
    EXPECT_EQ(moduleHost.host().LastFrameCanvasCalls().size(), 7u);
  }
  moduleHost.Unload();
  ui.Frame();
  EXPECT_TRUE(moduleHost.host().LastFrameCanvasCalls().empty());
}

// At module unload the storage is released while the console manager is
// still held: its last write happens, and when that write fails (no cfg
// folder here) it still reports through the console.
TEST(PluginLoad, StorageWritesLastAtUnloadAndCanStillReport) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  moduleHost.RunFrames(6);
  const std::filesystem::path cfg = moduleHost.dataDir() / "cfg" / "tikka.cfg";
  moduleHost.host().GetCvar("tkw_format").setValue(std::string("time_24h"));
  ASSERT_TRUE(std::filesystem::exists(cfg));

  // First: the last write happens at unload.
  std::filesystem::remove(cfg);
  moduleHost.Unload();
  EXPECT_NE(testsupport::ReadBytes(cfg).find("tkw_format \"time_24h\""), std::string::npos);

  // Second: it can still log through gCvarManager when it fails.
  ModuleHost second;
  ASSERT_NE(second.Load(), nullptr);
  second.RunFrames(6);
  std::filesystem::remove_all(second.dataDir() / "cfg");
  const std::uint64_t before = second.host().ConsoleLines().Written();
  second.Unload();
  const std::vector<std::string> lines = second.host().ConsoleLines().Since(before);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(StartsWith(lines.back(), "PersistentStorage: ")) << lines.back();
}

// The object can die at deleteMe while the module, and a drawable that
// points at it, stay. Here a second object is loaded with the first one's
// host handles (the test plays a host that calls the load hook itself), then
// released: its drawable must not draw through the destroyed object, while
// the first object's drawable goes on.
TEST(PluginLoad, DrawableOfAReleasedObjectDoesNothing) {
  ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  plugintest::HostedUi ui(moduleHost.host());
  ui.SetSettingsOpen(false);
  const auto& record = moduleHost.plugin()->Description();
  const BakkesMod::Plugin::PluginHandle first = moduleHost.plugin()->Handle();

  record.destroyFn();
  BakkesMod::Plugin::PluginHandle* slot = record.createFn();
  ASSERT_TRUE(*slot);
  ASSERT_NE(slot->get(), first.get());
  (*slot)->cvars = first->cvars;
  (*slot)->game = first->game;
  (*slot)->onLoad();
  ui.Frame();
  EXPECT_EQ(moduleHost.host().LastFrameCanvasCalls().size(), 14u) << "both objects draw";

  std::weak_ptr<BakkesMod::Plugin::BakkesModPlugin> second = *slot;
  record.destroyFn();
  ASSERT_TRUE(second.expired());
  for (int frame = 0; frame < 3; ++frame) {
    ui.Frame();
    EXPECT_EQ(moduleHost.host().LastFrameCanvasCalls().size(), 7u) << "only the living object draws";
  }
}

}  // namespace
