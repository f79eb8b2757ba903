// The clock drawing in the real host: the seven canvas calls a frame makes,
// read back from the host's record, with text of known size (the host's
// fixed-metrics canvas) on a display of known size (a real Dear ImGui
// context handed over through the host).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "HostedUi.h"
#include "clock_corners.h"
#include "module_host.h"
#include "pluginsdk/pluginsdk.h"

namespace {

using hostrt::CanvasCall;
using Op = hostrt::CanvasCall::Op;

// Whether the settings page's list under `label` offers `name`.
bool Listed(plugintest::HostedUi& ui, const char* label, const std::string& name) {
  ui.SetSettingsOpen(true);
  ui.Frames(2);
  const hostui::TextRun text = ui.FindText(ui.SettingsWindow(), label);
  ui.ClickAt(ImVec2(text.rect.Min.x - 20, text.rect.GetCenter().y));
  ui.Frame();
  // A list that never opened lists nothing, which would pass every "not
  // listed" check without looking: fail instead.
  const bool opened = ui.TopPopup() != nullptr;
  EXPECT_TRUE(opened) << "the list under \"" << label << "\" did not open";
  const bool listed = opened && ui.HasText(ui.TopPopup(), name);
  ui.ClickAt(ImVec2(5, 5));  // outside: closes the list
  ui.SetSettingsOpen(false);
  return listed;
}

class ClockOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(moduleHost_.Load(), nullptr);
    ui_ =
        std::make_unique<plugintest::HostedUi>(moduleHost_.host(), static_cast<int>(clockcorners::kDisplay.X),
                                               static_cast<int>(clockcorners::kDisplay.Y));
    ui_->SetSettingsOpen(false);
    moduleHost_.host().SetCanvasBackend(&canvas_);
  }
  void TearDown() override { moduleHost_.host().SetCanvasBackend(nullptr); }

  void Set(const char* name, const std::string& value) { moduleHost_.host().GetCvar(name).setValue(value); }
  void UseTextSize(Vector2F size) { canvas_ = hostrt::FixedMetricsCanvas::Constant(size); }
  const std::vector<CanvasCall>& DrawFrame() {
    ui_->Frame();
    return moduleHost_.host().LastFrameCanvasCalls();
  }
  // Whether the settings page's location list offers `name`.
  bool LocationListed(const std::string& name) { return Listed(*ui_, "Clock location", name); }
  bool FormatListed(const std::string& name) { return Listed(*ui_, "Clock format", name); }

  testsupport::ModuleHost moduleHost_;
  std::unique_ptr<plugintest::HostedUi> ui_;
  hostrt::FixedMetricsCanvas canvas_ = hostrt::FixedMetricsCanvas::Constant({200, 20});
};

struct Expected {
  float textX, textY;
  float boxX, boxY;
  std::int32_t boxW, boxH;
};

void ExpectSevenCalls(const std::vector<CanvasCall>& calls, const Expected& e, LinearColor textColor,
                      float alpha, float scale) {
  ASSERT_EQ(calls.size(), 7u);
  const Op order[] = {Op::GetStringSize, Op::SetPosition, Op::SetColor,  Op::FillBox,
                      Op::SetPosition,   Op::SetColor,    Op::DrawString};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(calls[i].op, order[i]) << "call " << i;
  EXPECT_EQ(calls[0].xScale, scale);
  EXPECT_EQ(calls[0].yScale, scale);
  EXPECT_EQ(calls[1].position.X, e.boxX);
  EXPECT_EQ(calls[1].position.Y, e.boxY);
  EXPECT_EQ(calls[2].color.R, 0);
  EXPECT_EQ(calls[2].color.G, 0);
  EXPECT_EQ(calls[2].color.B, 0);
  EXPECT_EQ(calls[2].color.A, alpha);
  EXPECT_EQ(calls[3].size.X, e.boxW);
  EXPECT_EQ(calls[3].size.Y, e.boxH);
  EXPECT_EQ(calls[4].position.X, e.textX);
  EXPECT_EQ(calls[4].position.Y, e.textY);
  EXPECT_EQ(calls[5].color.R, textColor.R);
  EXPECT_EQ(calls[5].color.G, textColor.G);
  EXPECT_EQ(calls[5].color.B, textColor.B);
  EXPECT_EQ(calls[5].color.A, textColor.A);
  EXPECT_EQ(calls[6].text, calls[0].text);
  EXPECT_EQ(calls[6].xScale, scale);
  EXPECT_EQ(calls[6].yScale, scale);
  EXPECT_FALSE(calls[6].dropShadow);
  EXPECT_FALSE(calls[6].wrap);
}

TEST_F(ClockOverlay, PlacesTextAndBoxInEachCorner) {
  for (const clockcorners::CornerCase& c : clockcorners::kCornerCases) {
    SCOPED_TRACE(std::string(c.location) + " " + std::to_string(c.textSize.X));
    Set("tkw_location", c.location);
    Set("tkw_scale", "1.0");
    UseTextSize(c.textSize);
    const Expected expected{c.text.X, c.text.Y, c.box.X, c.box.Y, c.boxSize.X, c.boxSize.Y};
    ExpectSevenCalls(DrawFrame(), expected, {255, 255, 0, 255}, 150.0f, 1.0f);
  }
}

TEST_F(ClockOverlay, ScaleReachesTheCanvasAndBoxSizesSaturate) {
  const struct {
    const char* location;
    Vector2F size;
    const char* scale;
    Expected expected;
  } cases[] = {
      // The scale reaches the canvas; margins, inset and extras stay unscaled.
      {"bottom_right", {200, 20}, "2", {590, 570, 585, 565, 210, 29}},
      // Saturated instead of undefined for sizes no int32 holds.
      {"top_left", {1e30f, 1e30f}, "1e30", {10, 10, 5, 5, INT32_MAX, INT32_MAX}},
      {"top_left", {-1e30f, -1e30f}, "1", {10, 10, 5, 5, INT32_MIN, INT32_MIN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location) + " scale " + c.scale);
    Set("tkw_location", c.location);
    Set("tkw_scale", c.scale);
    UseTextSize(c.size);
    const float scale = moduleHost_.host().GetCvar("tkw_scale").getFloatValue();
    ExpectSevenCalls(DrawFrame(), c.expected, {255, 255, 0, 255}, 150.0f, scale);
  }
}

TEST_F(ClockOverlay, NanSizeGivesAnEmptyBox) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  UseTextSize({nan, nan});
  const std::vector<CanvasCall>& calls = DrawFrame();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[3].size.X, 0);
  EXPECT_EQ(calls[3].size.Y, 0);
}

TEST_F(ClockOverlay, ColourAndOpacityGoToTheCanvasAsRead) {
  const struct {
    const char* color;
    const char* alpha;
    LinearColor text;
    float box;
  } cases[] = {
      {"#FF000080", "0", {255, 0, 0, 128}, 0.0f},
      {"#00FF00", "255", {0, 255, 0, 255}, 255.0f},
      {"#0000FF", "300.5", {0, 0, 255, 255}, 300.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    Set("tkw_color", c.color);
    Set("tkw_fb_alpha", c.alpha);
    ExpectSevenCalls(DrawFrame(), {590, 570, 585, 565, 210, 29}, c.text, c.box, 1.0f);
  }
}

TEST_F(ClockOverlay, UnlistedLocationDrawsBottomLeftAndJoinsTheTable) {
  EXPECT_FALSE(LocationListed("middle"));
  Set("tkw_location", "middle");
  ExpectSevenCalls(DrawFrame(), {10, 570, 5, 565, 210, 29}, {255, 255, 0, 255}, 150.0f, 1.0f);
  EXPECT_TRUE(LocationListed("middle"));
}

TEST_F(ClockOverlay, UnlistedFormatDrawsTheBoxForEmptyText) {
  Set("tkw_format", "Time_24h");
  const std::vector<CanvasCall>& calls = DrawFrame();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].text, "");
  EXPECT_EQ(calls[6].text, "");
}

TEST_F(ClockOverlay, ShowOffDrawsNothingAndLooksNothingUp) {
  Set("tkw_show", "0");
  Set("tkw_location", "middle");
  Set("tkw_format", "clock");
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(DrawFrame().empty());
  EXPECT_FALSE(LocationListed("middle")) << "no lookup while the clock is off";
  EXPECT_FALSE(FormatListed("clock")) << "no lookup while the clock is off";
  Set("tkw_show", "1");
  EXPECT_EQ(DrawFrame().size(), 7u);
  EXPECT_TRUE(LocationListed("middle"));
  EXPECT_TRUE(FormatListed("clock"));
}

// One host after another: the module is one instance per process, so two
// hosts at once would share its plugin object.
//
// With any variable missing the clock draws nothing, from the first frame
// without it on, and looks up no name: unlisted names in tkw_format and
// tkw_location join neither table, whichever variable is gone.
// The removed one is then registered again (through the plugin's own
// manager, as a host would) so that the settings page can show both lists;
// the clock stays off meanwhile so that it looks nothing up itself.
TEST(ClockOverlayMissing, AnyMissingVariableDrawsNothingAndAddsNoNameToTheTables) {
  const struct {
    const char* name;
    const char* value;
  } rows[] = {{"tkw_show", "1"},        {"tkw_format", "clock"}, {"tkw_location", "middle"},
              {"tkw_color", "#FFFF00"}, {"tkw_fb_alpha", "150"}, {"tkw_scale", "1"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::ModuleHost moduleHost;
    ASSERT_NE(moduleHost.Load(), nullptr);
    hostrt::Host& host = moduleHost.host();
    plugintest::HostedUi ui(host);
    ui.SetSettingsOpen(false);
    ui.Frame();
    ASSERT_EQ(host.LastFrameCanvasCalls().size(), 7u) << "draws while every variable is there";
    host.GetCvar("tkw_format").setValue(std::string("clock"));
    host.GetCvar("tkw_location").setValue(std::string("middle"));
    ASSERT_TRUE(host.RemoveCvar(row.name));
    ui.Frame();
    EXPECT_TRUE(host.LastFrameCanvasCalls().empty()) << "the first frame without it";
    ui.Frames(2);
    EXPECT_TRUE(host.LastFrameCanvasCalls().empty());

    ASSERT_TRUE(moduleHost.plugin()->Handle()->cvars->registerCvar(row.name, row.value));
    host.GetCvar("tkw_show").setValue(std::string("0"));
    EXPECT_FALSE(Listed(ui, "Clock format", "clock"));
    EXPECT_FALSE(Listed(ui, "Clock location", "middle"));

    // Once the clock draws with every variable there, both names join.
    host.GetCvar("tkw_show").setValue(std::string("1"));
    host.GetCvar("tkw_format").setValue(std::string("clock"));
    host.GetCvar("tkw_location").setValue(std::string("middle"));
    ui.Frame();
    EXPECT_EQ(host.LastFrameCanvasCalls().size(), 7u);
    EXPECT_TRUE(Listed(ui, "Clock format", "clock"));
    EXPECT_TRUE(Listed(ui, "Clock location", "middle"));
  }
}

TEST(ClockOverlayNoContext, DrawsNothingBeforeAContextIsHandedOver) {
  testsupport::ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  moduleHost.RunFrames(3);
  EXPECT_TRUE(moduleHost.host().LastFrameCanvasCalls().empty());
}

}  // namespace
