// The host's UI side in-process: the real runtime with the real module
// loaded, a real Dear ImGui context, and the driver moving its mouse.
#include "hostui/ui_driver.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hostui/console_window.h"
#include "hostui/host_ui.h"
#include "hostui/imgui_canvas.h"
#include "module_host.h"

namespace hostapp_test {
namespace {

class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    hostui::UiOptions options;
    options.width = 800;
    options.height = 500;
    ui_ = std::make_unique<hostui::HostUi>(module_.host(), options);
    ASSERT_NE(module_.Load(), nullptr) << module_.error();
    ui_->SetSettingsOpen(true);
    ui_->SetRecordText(true);
    for (int i = 0; i < 10; ++i) ui_->Frame();
  }
  void TearDown() override {
    module_.Unload();
    ui_.reset();
  }

  testsupport::ModuleHost module_;
  std::unique_ptr<hostui::HostUi> ui_;
};

TEST_F(LoadedModule, HoveringShowsThePanelsTooltipOnTheCheckBoxOnly) {
  hostui::UiDriver driver(*ui_);
  const std::string tooltip = "Toggle visibility of the clock";
  const struct {
    const char* label;
    bool tooltip;
  } cases[] = {{"Show clock", true},
               {"Set clock color", false},
               {"Background opacity", false},
               {"Clock location", false},
               {"Show clock", true}};
  for (const auto& item : cases) {
    std::string error;
    ASSERT_TRUE(driver.Hover(item.label, &error)) << error;
    EXPECT_EQ(ui_->FrameText().find(tooltip) != std::string::npos, item.tooltip) << item.label;
    // What was logged is the real frame: the page's title and first label.
    EXPECT_NE(ui_->FrameText().find("Tickwell"), std::string::npos);
    EXPECT_NE(ui_->FrameText().find("Show clock"), std::string::npos);
  }
  // The swatch shows Dear ImGui's own colour tooltip, not the panel's.
  std::string error;
  ASSERT_TRUE(driver.Hover("Set clock color", &error)) << error;
  EXPECT_TRUE(driver.TooltipShown());
}

TEST_F(LoadedModule, FindsWidgetsInOrderOnScreenAndNothingElse) {
  hostui::UiDriver driver(*ui_);
  float previousY = -1.0f;
  for (const char* label : {"Show clock", "Set clock color", "Background opacity",
                            "Clock scale (default: 1.0)", "Clock format", "Clock location"}) {
    const std::optional<hostui::ScreenRect> rect = driver.Find(label);
    ASSERT_TRUE(rect.has_value()) << label;
    EXPECT_GT(rect->minY, previousY) << label;
    EXPECT_LE(rect->maxX, 800.0f);
    EXPECT_LE(rect->maxY, 500.0f);
    previousY = rect->minY;
  }
  EXPECT_FALSE(driver.Find("Tickwell").has_value());
  EXPECT_FALSE(driver.Find("show clock").has_value());
  ui_->SetSettingsOpen(false);
  EXPECT_FALSE(driver.Find("Show clock").has_value());
}

TEST(ImGuiCanvasColor, ClampsEachChannelAndReadsNanAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    LinearColor in;
    ImU32 out;
  } cases[] = {
      {{255, 255, 0, 255}, IM_COL32(255, 255, 0, 255)},        {{0, 0, 0, 150}, IM_COL32(0, 0, 0, 150)},
      {{-5, 300, 127.4f, 127.6f}, IM_COL32(0, 255, 127, 128)}, {{nan, nan, nan, nan}, IM_COL32(0, 0, 0, 0)},
      {{inf, -inf, 1e30f, -1e30f}, IM_COL32(255, 0, 255, 0)},
  };
  for (const auto& item : cases) EXPECT_EQ(hostui::ToImU32(item.in), item.out);
}

TEST_F(LoadedModule, CanvasMeasuresWhatItDrawsAtEachScale) {
  ImGui::SetCurrentContext(ui_->Context());
  ImFont* font = ImGui::GetIO().Fonts->Fonts[1];
  hostui::ImGuiCanvas canvas(font, 24.0f);
  const Vector2F one = canvas.MeasureText("12:34:56", 1, 1);
  EXPECT_GT(one.X, 0.0f);
  EXPECT_EQ(one.Y, 24.0f);
  const Vector2F wide = canvas.MeasureText("12:34:56", 2, 1);
  EXPECT_FLOAT_EQ(wide.X, 2 * one.X);
  EXPECT_EQ(wide.Y, 24.0f);
  const Vector2F tall = canvas.MeasureText("12:34:56", 1, 3);
  EXPECT_FLOAT_EQ(tall.X, one.X);
  EXPECT_EQ(tall.Y, 72.0f);
  EXPECT_EQ(canvas.MeasureText("", 1, 1).X, 0.0f);

  // Drawn inside a frame, the glyphs span the measured width.
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const int first = list->VtxBuffer.Size;
  canvas.DrawText(Vector2F{100, 100}, "12:34:56", 2, 1, LinearColor{255, 255, 0, 255}, false, false);
  float minX = 1e9f;
  float maxX = -1e9f;
  for (int i = first; i < list->VtxBuffer.Size; ++i) {
    minX = std::min(minX, list->VtxBuffer[i].pos.x);
    maxX = std::max(maxX, list->VtxBuffer[i].pos.x);
  }
  EXPECT_GE(minX, 100.0f);
  EXPECT_LE(maxX, 100.0f + wide.X);
  EXPECT_GT(maxX - minX, wide.X * 0.8f);
  ImGui::EndFrame();
}

// The live window's console, with the settings page open beside it: a line
// typed with no click on the field runs after the frame, as the program
// runs it, and is shown before what it writes. The first line needs the
// field to have the keys from the start; each further one, to have them
// back after the line before.
TEST_F(LoadedModule, ConsoleTakesLinesTypedWithNoClickAndShowsEachBeforeItsOutput) {
  hostui::ConsoleWindow console(module_.host());
  ui_->SetExtraUi([&console] { console.Draw(); });
  hostui::UiDriver driver(*ui_);
  driver.Frames(2);  // the console's first frames, before any key
  const struct {
    const char* line;
    std::vector<std::string> written;
  } cases[] = {
      {"tkw_scale 2", {"] tkw_scale 2"}},
      {"tkw_scale", {"] tkw_scale", "tkw_scale = \"2\""}},
      {"no_such_name", {"] no_such_name", "Unknown command or variable: no_such_name"}},
      {"tkw_show 0; tkw_show", {"] tkw_show 0; tkw_show", "tkw_show = \"0\""}},
  };
  for (const auto& item : cases) {
    const std::uint64_t mark = module_.host().ConsoleLines().Written();
    driver.Type(item.line);
    driver.PressEnter();
    console.RunEntered();
    EXPECT_EQ(module_.host().ConsoleLines().Since(mark), item.written) << item.line;
  }
  ui_->SetExtraUi(nullptr);
}

}  // namespace
}  // namespace hostapp_test
