// The floor for one clock frame: the least a drawable can do and still hand
// the host the same seven canvas calls that Tickwell's default settings give
// (time_date text, bottom right, yellow on a 150-alpha box, scale 1, on the
// benchmark's 1920 x 1080 display). It reads the clock, converts it to local
// time and formats it into a stack buffer; the settings are constants and
// nothing is looked up. Being a module the host loads and calls once per
// frame, it pays the same host costs as Tickwell (frame loop, drawable
// dispatch, canvas handle, recording of every call), so the ratio of the two
// benchmarks is the cost of the plugin's own work.
#include <ctime>

#include "pluginsdk/plugin.h"
#include "test_module.h"

namespace {

constexpr float kDisplayWidth = 1920.0f;
constexpr float kDisplayHeight = 1080.0f;

void DrawFloor(CanvasWrapper canvas) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%X %Y-%m-%d", &local);

  // The SDK takes texts by value: one string per call, moved in.
  const Vector2F size = canvas.GetStringSize(std::string(text, length), 1.0f, 1.0f);
  const float x = kDisplayWidth - (size.X + 10.0f);
  const float y = kDisplayHeight - size.Y - 10.0f;
  canvas.SetPosition(Vector2F{x - 5.0f, y - 5.0f});
  canvas.SetColor(LinearColor{0, 0, 0, 150.0f});
  canvas.FillBox(
      Vector2{static_cast<std::int32_t>(size.X + 10.0f), static_cast<std::int32_t>(size.Y + 9.0f)});
  canvas.SetPosition(Vector2F{x, y});
  canvas.SetColor(LinearColor{255.0f, 255.0f, 0.0f, 255.0f});
  canvas.DrawString(std::string(text, length), 1.0f, 1.0f, false, false);
}

class FloorPlugin final : public BakkesMod::Plugin::BakkesModPlugin {
 public:
  void onLoad() override { game->RegisterDrawable(&DrawFloor); }
};

}  // namespace

TICKWELL_TEST_MODULE_EXPORTS(FloorPlugin, "FloorPlugin", "Frame floor");
