// The frames: the frame clock, the timers and drawables plugins add, and the
// canvas the drawables draw on, recorded call by call.
//
// Owns: the frame number; timers waiting and those firing this frame;
// drawables; the canvas state handed to the drawable running, the backend
// that draws and measures (FixedMetricsCanvas 8 x 16 unless set), and the
// canvas calls of the last frame.
// Who calls it: the host runs frames and sets the backend; a plugin's game
// wrapper adds timers and drawables; the canvas handle (canvas.cpp)
// records through Record; the plugins part drops an unloaded plugin's
// timers and drawables (DropOwner), also while they run.
// When: on the host's thread. RunFrame is not reentered; everything else
// may come from inside a timer or drawable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "console.h"
#include "plugin_calls.h"
#include "plugin_failures.h"
#include "plugin_scope.h"
#include "pluginsdk/pluginsdk.h"
#include "trace_events.h"

namespace pluginsdk::detail {

// One drawable call's view of the canvas. The host reuses the object from one
// call to the next while no plugin kept a copy of its handle, and otherwise
// retires it (live = false) so that late calls do nothing.
struct CanvasState {
  hostrt::detail::Frames* host = nullptr;
  bool live = false;
  Vector2F position{};
  LinearColor color{};
};

}  // namespace pluginsdk::detail

namespace hostrt::detail {

struct Drawable {
  std::uint64_t owner;
  std::function<void(CanvasWrapper)> callback;
  bool dropped = false;  // its plugin went while drawables ran; erased after them
  PluginCalls::Tally* costs = nullptr;  // where its calls count: set as it is added
  // Every function object of a plugin is destroyed before its module closes,
  // so dropping clears the callback at once rather than at the erase.
};

struct Timer {
  std::uint64_t dueFrame;
  std::uint64_t sequence;
  std::uint64_t owner;
  std::shared_ptr<pluginsdk::detail::PluginScope> scope;
  std::function<void(GameWrapper*)> callback;
};

class Frames {
 public:
  Frames(PluginCalls& calls, PluginFailures& failures, const Trace& trace, int fps)
      : calls_(calls), failures_(failures), trace_(trace), fps_(fps) {}
  // A canvas handle a plugin kept is retired and cut loose.
  ~Frames();
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // Frame n (from 1) is at n / fps seconds: fires the timers due by then,
  // then runs the drawables with a fresh canvas.
  void RunFrame();
  std::uint64_t Number() const { return frame_; }
  double Now() const { return static_cast<double>(frame_) / fps_; }
  const std::vector<CanvasCall>& LastCalls() const { return canvasCalls_; }

  void AddTimer(const std::shared_ptr<pluginsdk::detail::PluginScope>& scope,
                std::function<void(GameWrapper*)> callback, float seconds);
  void AddDrawable(Drawable drawable);
  // Drops the timers and drawables of a plugin being unloaded.
  void DropOwner(std::uint64_t owner);

  // nullptr restores the default backend.
  void SetBackend(CanvasBackend* backend) { backend_ = backend != nullptr ? backend : &defaultBackend_; }
  CanvasBackend& Backend() { return *backend_; }
  // A cleared slot for the next canvas call of this frame.
  CanvasCall& Record(CanvasCall::Op op);
  void TraceCanvas(const CanvasCall& call) {
    if (trace_.On()) trace_.Write(CanvasEvent(call));
  }

 private:
  void CollectDueTimers();
  void FireDueTimers();
  void RunDrawables();
  void SettleDrawables();

  PluginCalls& calls_;
  PluginFailures& failures_;
  const Trace& trace_;
  int fps_;
  std::uint64_t frame_ = 0;
  std::vector<Timer> timers_;
  std::vector<Timer> firingTimers_;  // this frame's due timers, while they run
  std::uint64_t timerSequence_ = 0;
  // While drawables run, the list neither moves nor shrinks: new ones wait in
  // addedDrawables_ and dropped ones are only marked, so a running callback
  // is never moved or destroyed under itself.
  std::vector<Drawable> drawables_;
  std::vector<Drawable> addedDrawables_;
  bool drawing_ = false;
  bool drawablesDropped_ = false;
  std::shared_ptr<pluginsdk::detail::CanvasState> canvas_;
  FixedMetricsCanvas defaultBackend_{8, 16};
  CanvasBackend* backend_ = &defaultBackend_;
  std::vector<CanvasCall> canvasCalls_;
  std::size_t canvasCallsUsed_ = 0;
};

}  // namespace hostrt::detail
