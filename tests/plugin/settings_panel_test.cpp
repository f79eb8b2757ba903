// The settings page, drawn by the module into a real Dear ImGui context and
// driven with the mouse. Writes are read from the host's trace, which names
// the setValue overload each one used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "HostedUi.h"
#include "module_host.h"
#include "pluginsdk/pluginsdk.h"

namespace {

using hostui::TextRun;
using testsupport::CvarWrite;

// The order matters: the first entry is the check box, which the tooltip test skips, and the
// missing-variable test pairs each label with the variable name at the same index.
const std::vector<std::string> kLabels = {"Show clock",         "Set clock color",
                                          "Background opacity", "Clock scale (default: 1.0)",
                                          "Clock format",       "Clock location"};
const std::string kTooltip = "Toggle visibility of the clock";

// Each test gets its own host, module and UI. Helpers find widgets by the text drawn beside them,
// so a test fails at the lookup when a label changes.
class SettingsPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends the setup and skips the test body, so no UI is built on a host
    // without the module.
    ASSERT_NE(moduleHost_.Load(), nullptr);
    ui_ = std::make_unique<plugintest::HostedUi>(moduleHost_.host());
    ui_->Frames(8);  // past the storage's delayed load
    // Drops what loading and the first frames traced, so that the first Writes() of a test reports
    // only what that test caused.
    moduleHost_.TakeTrace();
  }

  CVarWrapper Cvar(const char* name) { return moduleHost_.host().GetCvar(name); }
  // Taking the writes also removes them from the trace. A bare call in a test therefore discards
  // what its preparation wrote.
  std::vector<CvarWrite> Writes() { return moduleHost_.TakeCvarWrites(); }
  ImGuiWindow* Window() { return ui_->SettingsWindow(); }
  TextRun Label(const std::string& label) { return ui_->FindText(Window(), label); }
  // A point on the widget in front of a label: check box, swatch, slider or
  // list, which all start at the left of the window's work area.
  ImVec2 WidgetPoint(const std::string& label, float fromLeft = 6) {
    // The height comes from the label because widget and label share a line; only the horizontal
    // offset is counted from the window's left edge.
    return ImVec2(ui_->ContentLeft() + fromLeft, Label(label).rect.GetCenter().y);
  }
  // The extra frame lets the popup be drawn before its texts are read. Being non-void, the
  // function can't use ASSERT, so callers must check the result for null before using it.
  ImGuiWindow* OpenList(const std::string& label) {
    ui_->ClickAt(WidgetPoint(label, 30));
    ui_->Frame();
    ImGuiWindow* popup = ui_->TopPopup();
    EXPECT_NE(popup, nullptr) << label;
    return popup;
  }
  void CloseList() {
    // A click in the display's corner, outside the popup, makes Dear ImGui close it without
    // choosing an item.
    ui_->ClickAt(ImVec2(5, 5));
    ui_->Frame();
  }
  std::vector<std::string> ListItems(ImGuiWindow* popup) {
    std::vector<std::string> names;
    for (const TextRun& run : ui_->Texts(popup)) names.push_back(run.text);
    return names;
  }
  // The items drawn as selected.
  std::vector<std::string> CurrentItems(ImGuiWindow* popup) {
    std::vector<std::string> names;
    const std::vector<ImRect> rows = hostui::GlyphReader::SelectedRows(popup);
    for (const TextRun& run : ui_->Texts(popup)) {
      // A text counts as selected when its centre lies in a highlighted row, so its edges may
      // reach past the row without changing the answer.
      const bool selected = std::any_of(
          rows.begin(), rows.end(), [&](const ImRect& row) { return row.Contains(run.rect.GetCenter()); });
      if (selected) names.push_back(run.text);
    }
    return names;
  }
  // The list's preview: the text on the list's line, left of its label.
  std::string Preview(const std::string& label) {
    // Serves sliders too, whose value is drawn inside the widget and so also left of the label.
    // The result is empty when nothing stands there.
    const TextRun labelRun = Label(label);
    for (const TextRun& run : ui_->Texts(Window())) {
      if (std::fabs(run.rect.GetCenter().y - labelRun.rect.GetCenter().y) < 2 &&
          run.rect.Max.x < labelRun.rect.Min.x) {
        return run.text;
      }
    }
    return "";
  }

  // Declared before ui_ because members are destroyed in reverse order: the UI, built on this
  // host, has to go first.
  testsupport::ModuleHost moduleHost_{testsupport::Trace::kKept};
  std::unique_ptr<plugintest::HostedUi> ui_;
};

// The cases form a chain in which each written value is the next case's starting value: 1 to 0, 0
// to 1, then 1 to 0 again.
TEST_F(SettingsPanel, CheckBoxWritesOneOrZeroThroughTheIntOverload) {
  const struct {
    const char* before;
    const char* written;
  } cases[] = {{"1", "0"}, {"0", "1"}, {"1", "0"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Cvar("tkw_show").getStringValue(), c.before);
    // The label belongs to the check box's clickable area in Dear ImGui, so clicking the text
    // toggles the box.
    ui_->ClickAt(ImVec2(Label("Show clock").rect.GetCenter()));
    const std::vector<CvarWrite> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, "tkw_show");
    EXPECT_EQ(writes[0].type, "int");
    EXPECT_EQ(writes[0].value, c.written);
  }
}

TEST_F(SettingsPanel, TooltipOnlyOnTheCheckBox) {
  ui_->HoverAt(Label("Show clock").rect.GetCenter());
  ui_->Frame();  // a new tooltip window is sized in its first frame, shown in the next
  std::string text;
  ASSERT_TRUE(ui_->TooltipText(&text));
  // The tooltip is read back from drawn glyphs, and blanks draw none, so the expected text has to
  // lose its blanks as well.
  EXPECT_EQ(text, hostui::WithoutBlanks(kTooltip));

  for (std::size_t i = 1; i < kLabels.size(); ++i) {
    ui_->HoverAt(WidgetPoint(kLabels[i]));
    ui_->Frame();
    // Without this check, a pointer that missed the widget would show no tooltip and let the test
    // pass for the wrong reason.
    EXPECT_NE(ui_->HoveredId(), 0u) << kLabels[i] << " is hovered";
    // The colour swatch has Dear ImGui's own colour tooltip; none is ours.
    const bool shown = ui_->TooltipText(&text);
    // Whether a tooltip is shown is tested first, because text may still hold the check box's
    // tooltip from above.
    EXPECT_FALSE(shown && text.find("Togglevisibility") != std::string::npos) << kLabels[i];
  }
  EXPECT_TRUE(Writes().empty());
}

// Stored channels run from 0 to 255 and the editor's from 0 to 1: 51 / 255 opens as 0.2, 204 / 255
// as 0.8 and 102 / 255 as 0.4. The stored 127.5 opens as 0.5 and must come back as 127.5, which
// whole-number rounding would turn into 128.
TEST_F(SettingsPanel, ColourEditorOpensAtTheStoredColourAndWritesUnrounded) {
  const struct {
    LinearColor stored;
    ImVec4 opensAt;
  } cases[] = {
      {{255, 255, 0, 255}, {1, 1, 0, 1}},
      {{127.5f, 255, 0, 255}, {0.5f, 1, 0, 1}},
      // Every channel other than 0 and 255, each an exact float quotient, so
      // a channel that skips its division or multiplication shows.
      {{0, 51, 204, 102}, {0, 0.2f, 0.8f, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.R);
    Cvar("tkw_color").setValue(c.stored);
    ui_->Frame();
    // The setValue above is traced like the panel's own writes, so it is discarded before the
    // check that opening writes nothing.
    Writes();
    ui_->ClickAt(WidgetPoint("Set clock color"));
    ui_->Frame();
    ImGuiWindow* picker = ui_->TopPopup();
    ASSERT_NE(picker, nullptr);
    // Dear ImGui copies the colour here when the picker opens, so this is the value handed to the
    // editor before any change.
    const ImVec4 ref = ui_->Context().ColorPickerRef;
    EXPECT_EQ(ref.x, c.opensAt.x);
    EXPECT_EQ(ref.y, c.opensAt.y);
    EXPECT_EQ(ref.z, c.opensAt.z);
    EXPECT_EQ(ref.w, c.opensAt.w);
    EXPECT_TRUE(Writes().empty()) << "opening writes nothing";

    // Find the picker's alpha bar under the mouse, then click a third down it.
    const ImGuiID alphaBar =
        ImGui::GetIDWithSeed("alpha", nullptr, ImGui::GetIDWithSeed("##picker", nullptr, picker->ID));
    float left = -1;
    float right = -1;
    // Scanning along the picker's middle height crosses the upright alpha bar wherever the layout
    // puts it, so no pixel position is fixed in the test.
    const float y = picker->Pos.y + picker->Size.y / 2;
    for (float x = picker->Pos.x; x < picker->Pos.x + picker->Size.x; x += 1) {
      ui_->HoverAt(ImVec2(x, y));
      if (ui_->HoveredId() == alphaBar) {
        // The first hit sets the left edge and each later hit moves the right one, so their mean
        // is the middle of the bar.
        if (left < 0) left = x;
        right = x;
      }
    }
    ASSERT_GE(left, 0) << "alpha bar not found";
    float top = -1;
    // The same search downwards, stopping at the first hit, gives the bar's top edge.
    for (float scanY = picker->Pos.y; scanY < y; scanY += 1) {
      ui_->HoverAt(ImVec2((left + right) / 2, scanY));
      if (ui_->HoveredId() == alphaBar) {
        top = scanY;
        break;
      }
    }
    ASSERT_GE(top, 0);
    // The point lies two thirds of the way from the bar's top to the picker's middle: with top 100
    // and y 190 it is 160. That keeps it off both ends, so the new alpha falls strictly between 0
    // and 255.
    ui_->ClickAt(ImVec2((left + right) / 2, top + (y - top) / 3 * 2));
    const std::vector<CvarWrite> writes = Writes();
    ASSERT_FALSE(writes.empty());
    for (const CvarWrite& w : writes) {
      EXPECT_EQ(w.name, "tkw_color");
      EXPECT_EQ(w.type, "color");
    }
    const LinearColor written = Cvar("tkw_color").getColorValue();
    // Red, green and blue must survive an edit of alpha alone. The comparison is exact, so even a
    // small rounding error shows.
    EXPECT_EQ(written.R, c.opensAt.x * 255.0f) << "no rounding";
    EXPECT_EQ(written.G, c.opensAt.y * 255.0f);
    EXPECT_EQ(written.B, c.opensAt.z * 255.0f);
    EXPECT_GT(written.A, 0.0f);
    EXPECT_LT(written.A, 255.0f);
    // The picker must be gone before the next case, whose click would otherwise meet the open
    // popup instead of the swatch.
    CloseList();
    Writes();
  }
}

// A repeated offset holds the mouse still with the button down, which must write nothing. Only the
// steps 0 to 12, 12 to 30 and 30 to 55 move it.
TEST_F(SettingsPanel, SliderDragWritesOncePerChangedFrame) {
  const struct {
    const char* label;
    const char* name;
    float max;
  } cases[] = {{"Background opacity", "tkw_fb_alpha", 255.0f},
               {"Clock scale (default: 1.0)", "tkw_scale", 20.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ImVec2 start = WidgetPoint(c.label, 40);
    ui_->HoverAt(start);
    Writes();
    // x offsets per frame; the mouse is held from the first frame on.
    const float path[] = {0, 0, 12, 12, 12, 30, 55, 55};
    float last = Cvar(c.name).getFloatValue();
    int changedFrames = 0;
    for (std::size_t i = 0; i < sizeof path / sizeof path[0]; ++i) {
      // The position is set before the frame runs, so that frame already sees both the new
      // position and the button state.
      ui_->SetMouse(start.x + path[i], start.y);
      if (i == 0) {
        ui_->Press();
      } else {
        ui_->Frame();
      }
      const std::vector<CvarWrite> writes = Writes();
      // The first frame counts as a move because pressing on a slider makes its value jump to the
      // mouse.
      const bool moved = i == 0 || path[i] != path[i - 1];
      if (!moved) {
        EXPECT_TRUE(writes.empty()) << "frame " << i << " without a change";
        continue;
      }
      const float now = Cvar(c.name).getFloatValue();
      // The press may land on the stored value; every later move to the
      // right must change it, or the drag never reached the slider.
      if (i == 0 && now == last) {
        EXPECT_TRUE(writes.empty()) << "frame " << i;
        continue;
      }
      ASSERT_NE(now, last) << "frame " << i << ": the move changed nothing";
      ++changedFrames;
      ASSERT_EQ(writes.size(), 1u) << "frame " << i;
      EXPECT_EQ(writes[0].name, c.name);
      EXPECT_EQ(writes[0].type, "float");
      EXPECT_GE(now, 0.0f);
      EXPECT_LE(now, c.max);
      // A value with one decimal survives this unchanged: 42.3 becomes 423 and then 42.3 again,
      // while 42.26 would become 42.3 and fail.
      EXPECT_FLOAT_EQ(std::round(now * 10) / 10, now) << "one decimal, as the slider shows it";
      if (i > 0) {
        EXPECT_GT(now, last) << "dragged to the right";
      }
      last = now;
    }
    // The count is four when the press also changed the value, and three when it landed on the
    // stored one.
    EXPECT_GE(changedFrames, 3) << "the three moves after the press each wrote";
    ui_->Release();
    EXPECT_TRUE(Writes().empty()) << "releasing writes nothing";
  }
}

// Dragged past either end, a slider writes its bound; the value shows with
// one decimal.
TEST_F(SettingsPanel, SlidersStopAtTheirBoundsAndShowOneDecimal) {
  // The set texts differ from the shown ones on purpose: 42.26 must appear as 42.3 and 2 as 2.0,
  // which proves that the format is applied.
  const struct {
    const char* label;
    const char* name;
    float max;
    const char* set;
    const char* shown;
    const char* maxShown;
  } cases[] = {{"Background opacity", "tkw_fb_alpha", 255.0f, "42.26", "42.3", "255.0"},
               {"Clock scale (default: 1.0)", "tkw_scale", 20.0f, "2", "2.0", "20.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Cvar(c.name).setValue(std::string(c.set));
    ui_->Frame();
    EXPECT_EQ(Preview(c.label), c.shown);
    Writes();

    const ImVec2 start = WidgetPoint(c.label, 40);
    const struct {
      float toX;
      float bound;
      const char* shown;
    } drags[] = {{start.x + 2000, c.max, c.maxShown}, {-2000, 0.0f, "0.0"}};
    for (const auto& drag : drags) {
      // The mouse has to be over the slider before the button goes down. Once the slider is held,
      // it follows the mouse even outside the window.
      ui_->HoverAt(start);
      ui_->Press();
      ui_->SetMouse(drag.toX, start.y);
      ui_->Frame();
      ui_->Frame();
      ui_->Release();
      const std::vector<CvarWrite> writes = Writes();
      ASSERT_FALSE(writes.empty());
      // Only the last write is compared, because the press may write a value of its own before the
      // drag reaches the bound.
      EXPECT_EQ(writes.back().name, c.name);
      EXPECT_EQ(writes.back().type, "float");
      EXPECT_EQ(Cvar(c.name).getFloatValue(), drag.bound);
      ui_->HoverAt(ImVec2(5, 5));
      EXPECT_EQ(Preview(c.label), drag.shown);
    }
  }
}

// The expected items are in alphabetical order and the comparison covers the whole list, so an
// extra, missing or misplaced name fails.
TEST_F(SettingsPanel, ListsOfferTheTableNamesInOrderWithTheCurrentOneMarked) {
  const struct {
    const char* label;
    std::vector<std::string> items;
    const char* current;
  } cases[] = {
      {"Clock format", {"date", "time_12h", "time_24h", "time_date"}, "time_date"},
      {"Clock location", {"bottom_left", "bottom_right", "top_left", "top_right"}, "bottom_right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Preview(c.label), c.current);
    ImGuiWindow* popup = OpenList(c.label);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(ListItems(popup), c.items);
    EXPECT_EQ(CurrentItems(popup), std::vector<std::string>{c.current});
    // Dear ImGui derives an item's id from its text and the popup's id, so the expected one can be
    // computed from the current name.
    EXPECT_EQ(ui_->Context().NavId, ImGui::GetIDWithSeed(c.current, nullptr, popup->ID))
        << "navigation starts on the current item";
    CloseList();
    EXPECT_EQ(ui_->TopPopup(), nullptr);
    EXPECT_TRUE(Writes().empty()) << "opening and closing writes nothing";
  }
}

// Two cases choose what is already set: time_date is the starting format, and the second top_left
// repeats the first. Both must still write once.
TEST_F(SettingsPanel, ClickingAnItemWritesItsNameEvenWhenCurrent) {
  const struct {
    const char* label;
    const char* name;
    const char* item;
  } cases[] = {
      {"Clock format", "tkw_format", "time_date"},  // already current
      {"Clock format", "tkw_format", "time_12h"},
      {"Clock location", "tkw_location", "top_left"},
      {"Clock location", "tkw_location", "top_left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ImGuiWindow* popup = OpenList(c.label);
    ASSERT_NE(popup, nullptr);
    ui_->ClickAt(ui_->FindText(popup, c.item).rect.GetCenter());
    const std::vector<CvarWrite> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, c.name);
    EXPECT_EQ(writes[0].type, "string");
    EXPECT_EQ(writes[0].value, c.item);
    ui_->Frame();
    EXPECT_EQ(ui_->TopPopup(), nullptr) << "a click closes the list";
  }
}

// Time_24h differs from a listed name only in case, so it also shows that names are compared
// case-sensitively. It sorts before date because capitals precede small letters.
TEST_F(SettingsPanel, UnlistedValueIsPreviewedAndListedOnceTheClockDrewWithIt) {
  const struct {
    const char* label;
    const char* name;
    const char* value;
    std::vector<std::string> after;
  } cases[] = {
      {"Clock format", "tkw_format", "Time_24h", {"Time_24h", "date", "time_12h", "time_24h", "time_date"}},
      {"Clock location",
       "tkw_location",
       "middle",
       {"bottom_left", "bottom_right", "middle", "top_left", "top_right"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Hidden before the value is set, so that no frame draws the clock with it. This matters for
    // the second case too, as the first leaves the clock shown.
    Cvar("tkw_show").setValue(0);
    Cvar(c.name).setValue(std::string(c.value));
    ui_->Frames(2);
    Writes();
    EXPECT_EQ(Preview(c.label), c.value);
    ImGuiWindow* popup = OpenList(c.label);
    ASSERT_NE(popup, nullptr);
    // The list before the clock draws is the later one without the new name. The search can't
    // fail, since each expected list contains its value.
    std::vector<std::string> before = c.after;
    before.erase(std::find(before.begin(), before.end(), c.value));
    EXPECT_EQ(ListItems(popup), before);
    EXPECT_TRUE(CurrentItems(popup).empty());
    CloseList();
    EXPECT_TRUE(Writes().empty());

    Cvar("tkw_show").setValue(1);
    ui_->Frame();  // the clock draws, and looks the value up
    popup = OpenList(c.label);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(ListItems(popup), c.after);
    EXPECT_EQ(CurrentItems(popup), std::vector<std::string>{c.value});
    CloseList();
    Writes();
  }
}

TEST_F(SettingsPanel, WidgetsWorkWhileTheClockIsHidden) {
  Cvar("tkw_show").setValue(0);
  ui_->Frame();
  for (const std::string& label : kLabels) EXPECT_TRUE(ui_->HasText(Window(), label)) << label;
  ImGuiWindow* popup = OpenList("Clock location");
  ASSERT_NE(popup, nullptr);
  // Hiding the clock was a write as well; it is dropped before the click.
  Writes();
  ui_->ClickAt(ui_->FindText(popup, "top_right").rect.GetCenter());
  EXPECT_EQ(Cvar("tkw_location").getStringValue(), "top_right");
}

// One host after another: two at once would share the module's one object.
TEST(SettingsPanelMissing, PanelStopsAtTheFirstMissingVariable) {
  const char* names[] = {"tkw_show", "tkw_color", "tkw_fb_alpha", "tkw_scale", "tkw_format", "tkw_location"};
  for (std::size_t missing = 0; missing < kLabels.size(); ++missing) {
    SCOPED_TRACE(names[missing]);
    testsupport::ModuleHost moduleHost;
    ASSERT_NE(moduleHost.Load(), nullptr);
    // Removed before the UI runs its first frame, so the panel never draws with the full set.
    ASSERT_TRUE(moduleHost.host().RemoveCvar(names[missing]));
    plugintest::HostedUi ui(moduleHost.host());
    ui.Frames(2);
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
      EXPECT_EQ(ui.HasText(ui.SettingsWindow(), kLabels[i]), i < missing) << kLabels[i];
    }
    // Here the check box is the only widget left, and its tooltip must still work although the
    // panel stops right after it.
    if (missing == 1) {
      ui.HoverAt(ui.FindText(ui.SettingsWindow(), "Show clock").rect.GetCenter());
      ui.Frame();
      std::string text;
      EXPECT_TRUE(ui.TooltipText(&text));
      EXPECT_EQ(text, hostui::WithoutBlanks(kTooltip));
    }
  }
}

}  // namespace
