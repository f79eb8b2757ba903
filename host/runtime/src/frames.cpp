// The frame clock: timers, drawables and the canvas they draw on.
#include <algorithm>
#include <cmath>
#include <limits>

#include "state.h"

using hostrt::detail::Drawable;
using hostrt::detail::Guarded;
using hostrt::detail::PluginCall;
using hostrt::detail::Timer;
using pluginsdk::detail::CanvasState;
using pluginsdk::detail::PluginScope;

namespace hostrt {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Whole frames from now until a delay has passed: the first frame at or after
// now + seconds, and never the frame that is running. The delay comes as a
// float, which holds the decimal the caller meant only to a relative 2^-24
// (0.1f is 0.100000001...): without some slack 0.1 s at 60 fps would be
// 6.0000001 frames and fire a frame late. The slack stays far below one frame.
std::uint64_t FramesUntil(float seconds, int fps) {
  if (!(seconds > 0)) return 1;  // zero, negative and NaN: the next frame
  const double frames = static_cast<double>(seconds) * fps;
  const double slack = 1e-6 + frames * 2.5e-7;
  const double whole = std::ceil(frames - slack);
  if (whole >= 1e18) return kNever;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(whole));
}

}  // namespace

void Host::Impl::AddTimer(const std::shared_ptr<PluginScope>& scope,
                          std::function<void(GameWrapper*)> callback, float seconds) {
  const std::uint64_t wait = FramesUntil(seconds, options.fps);
  const std::uint64_t due = wait == kNever ? kNever : frame + wait;
  timers.push_back(Timer{due, timerSequence++, scope->id, scope, std::move(callback)});
}

namespace {

// Moves the timers due by this frame into firingTimers, in the order they
// fell due (and, due together, in the order they were set).
void CollectDueTimers(Host::Impl& host) {
  for (auto it = host.timers.begin(); it != host.timers.end();) {
    if (it->dueFrame <= host.frame) {
      host.firingTimers.push_back(std::move(*it));
      it = host.timers.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(host.firingTimers.begin(), host.firingTimers.end(), [](const Timer& a, const Timer& b) {
    return a.dueFrame != b.dueFrame ? a.dueFrame < b.dueFrame : a.sequence < b.sequence;
  });
}

void FireDueTimers(Host::Impl& host) {
  CollectDueTimers(host);
  // By index: an unload in between clears entries but never moves them.
  for (std::size_t i = 0; i < host.firingTimers.size(); ++i) {
    Timer& timer = host.firingTimers[i];
    if (!timer.callback || !timer.scope->CanRegister()) continue;
    if (host.Tracing()) host.Trace(detail::TimerEvent(host.frame));
    PluginCall call(host, timer.owner);
    GameWrapper game(timer.scope);
    Guarded(host, "Timer", [&] { timer.callback(&game); });
    timer.callback = nullptr;  // what it captured goes while the call is still marked
  }
  host.firingTimers.clear();
}

// Each drawable gets a canvas of its own call: the last one again while no
// plugin kept a copy of its handle, else a new one.
void RunDrawables(Host::Impl& host) {
  std::shared_ptr<CanvasState>& canvas = host.canvas;
  host.drawing = true;
  for (Drawable& drawable : host.drawables) {
    if (drawable.dropped || !drawable.callback) continue;
    if (!canvas || canvas.use_count() != 1) {
      canvas = std::make_shared<CanvasState>();  // someone kept the last one: leave it retired
      canvas->host = &host;
    }
    canvas->live = true;
    canvas->position = {};
    canvas->color = {};
    {
      PluginCall call(host, drawable.owner);
      Guarded(host, "Drawable", [&] { drawable.callback(CanvasWrapper(canvas)); });
      canvas->live = false;
    }
  }
  host.drawing = false;
}

}  // namespace

void Host::Impl::RunFrame() {
  ++frame;
  canvasCallsUsed = 0;
  if (!timers.empty()) FireDueTimers(*this);
  RunDrawables(*this);
  SettleDrawables();
  canvasCalls.erase(canvasCalls.begin() + static_cast<std::ptrdiff_t>(canvasCallsUsed), canvasCalls.end());
}

void Host::Impl::AddDrawable(Drawable drawable) {
  (drawing ? addedDrawables : drawables).push_back(std::move(drawable));
}

void Host::Impl::SettleDrawables() {
  if (drawablesDropped) {
    drawables.erase(
        std::remove_if(drawables.begin(), drawables.end(), [](const Drawable& d) { return d.dropped; }),
        drawables.end());
    drawablesDropped = false;
  }
  if (!addedDrawables.empty()) {
    for (Drawable& drawable : addedDrawables) drawables.push_back(std::move(drawable));
    addedDrawables.clear();
  }
}

CanvasCall& Host::Impl::Record(CanvasCall::Op op) {
  // Slots are reused from frame to frame so that steady drawing allocates nothing.
  if (canvasCallsUsed == canvasCalls.size()) canvasCalls.emplace_back();
  CanvasCall& call = canvasCalls[canvasCallsUsed++];
  call.op = op;
  call.frame = frame;
  call.position = {};
  call.color = {};
  call.size = {};
  call.text.clear();
  call.xScale = call.yScale = 0;
  call.dropShadow = call.wrap = false;
  call.result = {};
  return call;
}

FixedMetricsCanvas FixedMetricsCanvas::Constant(Vector2F size) {
  FixedMetricsCanvas canvas(0, 0);
  canvas.constant_ = true;
  canvas.constantSize_ = size;
  return canvas;
}

Vector2F FixedMetricsCanvas::MeasureText(const std::string& text, float xScale, float yScale) {
  if (constant_) return constantSize_;
  return Vector2F{static_cast<float>(text.size()) * charWidth_ * xScale, lineHeight_ * yScale};
}

}  // namespace hostrt
