// Many frames of the real module with the host's recording canvas (nothing
// rasterised) and a random setting change every few frames, each change
// rewriting tikka.cfg. Run under the asan preset it doubles as a check for
// memory faults over a long run. TICKWELL_SOAK_FRAMES sets the number of
// frames (100000 by default, for CI).
//
// Heap: once every value the run can pick has been seen (unknown format and
// corner names add table entries, for good, by design), the bytes held through
// operator new must stay flat: what a frame or a change allocates it frees.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "module_host.h"
#include "soak_support.h"

namespace {

struct Choice {
  const char* name;
  std::vector<std::string> values;
};

// Two unknown names each for format and corner, so table growth is bounded
// and all of it happens in the warm-up.
const std::vector<Choice> kChoices = {
    {"tkw_show", {"0", "1"}},
    {"tkw_format", {"date", "time_12h", "time_24h", "time_date", "Time_24h", "soak_format"}},
    {"tkw_location", {"bottom_left", "bottom_right", "top_left", "top_right", "middle", "soak_corner"}},
    {"tkw_color", {"#FFFF00", "#00FF0080", "(255, 127.5, 0, 255)", "not a colour"}},
    {"tkw_fb_alpha", {"0", "150.0", "255", "1e30"}},
    {"tkw_scale", {"1.0", "2.5", "0", "20"}},
};

TEST(FrameSoakTest, FramesAndChangesKeepTheHeapFlat) {
  const long frames = soak::EnvCount("TICKWELL_SOAK_FRAMES", 100000);
  testsupport::ModuleHost loaded;
  hostrt::Host* host = &loaded.host();
  hostui::HostUi ui(*host, soak::SoakUiOptions());
  host->SetCanvasBackend(nullptr);  // the module's frames alone; nothing is rasterised
  ASSERT_NE(loaded.LoadPastDelayedLoad(), nullptr) << loaded.error();

  // Warm-up: every value of every setting once, with the clock shown, so each
  // table entry and each buffer's largest size exist before the baseline.
  for (const Choice& choice : kChoices) {
    for (const std::string& value : choice.values) {
      host->GetCvar(choice.name).setValue(value);
      host->GetCvar("tkw_show").setValue(std::string("1"));
      host->RunFrame();
    }
  }
  // "time_date" makes a text too long for a string's inline buffer, so this
  // frame must allocate in the module.
  host->GetCvar("tkw_format").setValue(std::string("time_date"));
  const soak::HeapCount beforeFrame = soak::CurrentHeap();
  host->RunFrame();
  ASSERT_EQ(host->LastFrameCanvasCalls().size(), 7u);
  ASSERT_GT(soak::CurrentHeap().allocations, beforeFrame.allocations)
      << "the counter does not see the module's allocations";

  std::mt19937 random(12345);
  const soak::HeapCount baseline = soak::CurrentHeap();
  std::int64_t highest = baseline.liveBytes;
  long drawn = 0, hidden = 0, odd = 0, changes = 0;
  long nextChange = 1;
  for (long frame = 0; frame < frames; ++frame) {
    if (--nextChange == 0) {
      const Choice& choice = kChoices[random() % kChoices.size()];
      host->GetCvar(choice.name).setValue(choice.values[random() % choice.values.size()]);
      ++changes;
      nextChange = 1 + static_cast<long>(random() % 8);
    }
    host->RunFrame();
    const std::size_t calls = host->LastFrameCanvasCalls().size();
    if (calls == 7) {
      ++drawn;
    } else if (calls == 0) {
      ++hidden;
    } else {
      ++odd;
    }
    if (frame % 1024 == 0) highest = std::max(highest, soak::CurrentHeap().liveBytes);
  }
  const soak::HeapCount end = soak::CurrentHeap();
  highest = std::max(highest, end.liveBytes);

  std::printf(
      "soak: %ld frames (%ld drawn, %ld hidden), %ld changes; heap %lld bytes after warm-up, "
      "%lld at the end, %lld at most\n",
      frames, drawn, hidden, changes, static_cast<long long>(baseline.liveBytes),
      static_cast<long long>(end.liveBytes), static_cast<long long>(highest));
  EXPECT_EQ(odd, 0) << "frames that were neither the clock nor nothing";
  EXPECT_GT(drawn, 0);
  EXPECT_GT(hidden, 0);
  // A few hundred bytes of slack for buffers that settle at a different size
  // (a file stream's, a hook list's copy); a leak of one byte per frame would
  // be thousands.
  EXPECT_LE(end.liveBytes - baseline.liveBytes, 1024);
  EXPECT_LE(highest - baseline.liveBytes, 64 * 1024);
}

}  // namespace
