#include "frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "plugin_call.h"

using pluginsdk::detail::CanvasState;
using pluginsdk::detail::PluginScope;

namespace hostrt::detail {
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
  // An infinite delay leaves infinity less infinity, NaN, which no integer
  // holds: it never fires, as a delay too long for the frame count.
  if (!(whole < 1e18)) return kNever;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(whole));
}

}  // namespace

Frames::~Frames() {
  if (canvas_) {
    canvas_->live = false;
    canvas_->host = nullptr;
  }
}

void Frames::AddTimer(const std::shared_ptr<PluginScope>& scope, std::function<void(GameWrapper*)> callback,
                      float seconds) {
  const std::uint64_t wait = FramesUntil(seconds, fps_);
  const std::uint64_t due = wait == kNever ? kNever : frame_ + wait;
  timers_.push_back(Timer{due, timerSequence_++, scope->id, scope, std::move(callback)});
}

// Moves the timers due by this frame into firingTimers_, in the order they
// fell due (and, due together, in the order they were set).
void Frames::CollectDueTimers() {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->dueFrame <= frame_) {
      firingTimers_.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(firingTimers_.begin(), firingTimers_.end(), [](const Timer& a, const Timer& b) {
    return a.dueFrame != b.dueFrame ? a.dueFrame < b.dueFrame : a.sequence < b.sequence;
  });
}

void Frames::FireDueTimers() {
  CollectDueTimers();
  // By index: an unload in between clears entries but never moves them.
  for (std::size_t i = 0; i < firingTimers_.size(); ++i) {
    Timer& timer = firingTimers_[i];
    if (!timer.callback || !timer.scope->CanRegister()) continue;
    if (trace_.On()) trace_.Write(TimerEvent(frame_));
    CallPlugin(calls_, failures_, {timer.owner, CallKind::Timer}, [&] {
      // What it captured goes with the call, before what the call queues
      // runs.
      const auto callback = std::exchange(timer.callback, nullptr);
      GameWrapper game(timer.scope);
      callback(&game);
    });
  }
  firingTimers_.clear();
}

// Each drawable gets a canvas of its own call: the last one again while no
// plugin kept a copy of its handle, else a new one.
void Frames::RunDrawables() {
  drawing_ = true;
  for (Drawable& drawable : drawables_) {
    if (drawable.dropped || !drawable.callback) continue;
    if (!canvas_ || canvas_.use_count() != 1) {
      canvas_ = std::make_shared<CanvasState>();  // someone kept the last one: leave it retired
      canvas_->host = this;
    }
    canvas_->live = true;
    canvas_->position = {};
    canvas_->color = {};
    CallPlugin(calls_, failures_, {drawable.owner, CallKind::Drawable, nullptr, drawable.costs}, [&] {
      // A copy the plugin keeps draws nothing once its call is over, thrown
      // or not, and before what the call queued runs.
      struct Retire {
        CanvasState& canvas;
        ~Retire() { canvas.live = false; }
      } retire{*canvas_};
      drawable.callback(CanvasWrapper(canvas_));
    });
  }
  drawing_ = false;
}

void Frames::RunFrame() {
  ++frame_;
  canvasCallsUsed_ = 0;
  if (!timers_.empty()) FireDueTimers();
  RunDrawables();
  SettleDrawables();
  canvasCalls_.erase(canvasCalls_.begin() + static_cast<std::ptrdiff_t>(canvasCallsUsed_),
                     canvasCalls_.end());
}

void Frames::AddDrawable(Drawable drawable) {
  drawable.costs = calls_.SlotOf(drawable.owner, CallKind::Drawable);
  (drawing_ ? addedDrawables_ : drawables_).push_back(std::move(drawable));
}

void Frames::SettleDrawables() {
  if (drawablesDropped_) {
    drawables_.erase(
        std::remove_if(drawables_.begin(), drawables_.end(), [](const Drawable& d) { return d.dropped; }),
        drawables_.end());
    drawablesDropped_ = false;
  }
  if (!addedDrawables_.empty()) {
    for (Drawable& drawable : addedDrawables_) drawables_.push_back(std::move(drawable));
    addedDrawables_.clear();
  }
}

void Frames::DropOwner(std::uint64_t owner) {
  for (Drawable& drawable : drawables_) {
    if (drawable.owner != owner) continue;
    drawable.callback = nullptr;
    drawable.dropped = drawablesDropped_ = true;
  }
  addedDrawables_.erase(std::remove_if(addedDrawables_.begin(), addedDrawables_.end(),
                                       [&](const Drawable& d) { return d.owner == owner; }),
                        addedDrawables_.end());
  if (!drawing_) SettleDrawables();
  timers_.erase(
      std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.owner == owner; }),
      timers_.end());
  for (Timer& timer : firingTimers_) {
    if (timer.owner == owner) timer.callback = nullptr;
  }
}

CanvasCall& Frames::Record(CanvasCall::Op op) {
  // Slots are reused from frame to frame so that steady drawing allocates nothing.
  if (canvasCallsUsed_ == canvasCalls_.size()) canvasCalls_.emplace_back();
  CanvasCall& call = canvasCalls_[canvasCallsUsed_++];
  call.op = op;
  call.frame = frame_;
  call.position = {};
  call.color = {};
  call.size = {};
  call.text.clear();
  call.xScale = call.yScale = 0;
  call.dropShadow = call.wrap = false;
  call.result = {};
  return call;
}

}  // namespace hostrt::detail
