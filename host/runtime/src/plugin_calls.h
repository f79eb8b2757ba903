// The calls into plugin code on the stack, and the `plugin` commands that
// wait for them to return: one mechanism, since a command reached inside a
// plugin's code may close the module that code lives in.
//
// Owns: the ids of the plugins whose code is running, innermost last; the
// queue of `plugin` commands reached meanwhile; the names of the plugins
// loaded (or tried) in the command running now; the results of the console
// lines being run; whether the host is closing.
// Who calls it: CallPlugin (plugin_call.h), the one way into plugin code;
// the `plugin` command queues, counts its loads and, as the QueueRunner,
// runs the queue; the host owns each console line's result.
// When: on the host's thread, at any time. The queue runs once the outermost
// plugin call has returned, and never once the host is closing.
#pragma once

#include <algorithm>
#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#endif
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "hostrt/call_board.h"

namespace hostrt::detail {

// A `plugin` command that arrived inside a plugin's callback, run once the
// outermost callback has returned.
struct QueuedCommand {
  std::vector<std::string> words;
  std::string file;  // where it came from, for its failure line
  std::size_t line = 0;
};

// Runs one queued command; false when it failed. Its failure line is its
// own to write.
// What one console line came to: whether one of its commands failed, the
// `plugin` commands that its plugin calls queued included.
struct LineResult {
  bool failed = false;
  LineResult* outer = nullptr;  // the line being run around this one, if any
};

class QueueRunner {
 public:
  virtual bool RunQueued(const QueuedCommand& command) = 0;

 protected:
  ~QueueRunner() = default;
};

class PluginCalls {
 public:
  // The calls of one kind into one plugin, in Ticks.
  struct Tally {
    std::string call;
    CallKind kind = CallKind::None;
    std::uint64_t calls = 0;
    std::uint64_t ticks = 0;
    std::uint64_t worst = 0;
  };
  // A call being timed: where it counts, and when it began.
  struct Timing {
    Tally* slot;  // never null: calls that count nowhere count in untimed_
    std::uint64_t start;
  };
  // Set once, when the host is put together.
  void SetRunner(QueueRunner* runner) { runner_ = runner; }
  // Where each call is shown to a watcher; null: nowhere.
  void SetBoard(CallBoard* board) { board_ = board; }

  // [host thread] [CallPlugin alone] The start of a call into `owner`.
  // `timed`: false for a region whose steps are timed each (a load, an
  // unload), so that a step is not counted twice.
  Timing Enter(std::uint64_t owner, CallKind kind, const char* name, bool timed) {
    Push(owner);
    return Mark(owner, kind, name, timed);
  }
  // The same for a call that keeps where its costs go, found once by
  // SlotOf, so that a frame's drawables look nothing up.
  Timing Enter(std::uint64_t owner, CallKind kind, Tally* slot) {
    Push(owner);
    if (board_ != nullptr) board_->Enter(owner, kind, nullptr);
    return {slot, Ticks()};
  }
  // [host thread] [CallPlugin alone] The end of that call; true when it was
  // the outermost one, whose caller then calls Settle.
  bool Leave(const Timing& timing) {
    Unmark(timing);
    calling_.pop_back();
    return calling_.empty();
  }
  // [host thread] [CallPlugin alone] [may run queued commands] Once the
  // outermost call has returned: the call and what it queued are one
  // command, whose loads count together. Most calls, every drawable of
  // every frame, neither load nor queue, and cost no more than the look.
  void Settle() {
    if (queued_.empty() && loadedInCommand_.empty()) return;
    BeginCommand();
    RunQueue();
    EndCommand();
  }
  // Where the calls of `kind` (one without a name) into `owner` count.
  Tally* SlotOf(std::uint64_t owner, CallKind kind) { return Slot(owner, kind, nullptr); }

  // [host thread] One command's handling: a `plugin` command typed or given
  // outside any plugin, or an outermost plugin call with the queue it
  // leaves. They nest; the plugins loaded are counted until the outermost
  // one ends, which forgets them.
  void BeginCommand() { ++commandDepth_; }
  void EndCommand() {
    if (--commandDepth_ == 0 && !loadedInCommand_.empty()) loadedInCommand_.clear();
  }

  // Host-owned hooks run as owner 0: their commands need not wait.
  bool InPluginCallback() const {
    return std::any_of(calling_.begin(), calling_.end(), [](std::uint64_t id) { return id != 0; });
  }
  const std::vector<std::uint64_t>& Calling() const { return calling_; }

  // [host thread] [from inside a plugin call] Runs once the outermost call
  // has returned.
  void Queue(QueuedCommand command) { queued_.push_back(std::move(command)); }
  // Counted before a load can fail: an onLoad that throws has run its code.
  void NoteLoad(std::string name) { loadedInCommand_.push_back(std::move(name)); }
  const std::vector<std::string>& LoadedInCommand() const { return loadedInCommand_; }

  // [host thread] A console line's result, owned by whoever runs the line
  // (Host::Execute), from BeginLine to EndLine: a queued command that fails
  // meanwhile fails that line, and the lines around it.
  void BeginLine(LineResult* line) {
    line->outer = line_;
    line_ = line;
  }
  void EndLine(const LineResult* line) { line_ = line->outer; }

  // A step of a call already entered (a load's factory, its onLoad), shown
  // to the watcher and timed as a call of its own.
  Timing Mark(std::uint64_t owner, CallKind kind, const char* name, bool timed = true) {
    if (board_ != nullptr) board_->Enter(owner, kind, name);
    if (!timed) return {&untimed_, 0};
    // The last call's slot, found here without a call: a frame's timers of
    // one plugin take this way. Calls that have names never leave a last
    // slot.
    Tally* slot = lastSlot_.owner == owner && lastSlot_.kind == kind ? lastSlot_.slot : Slot(owner, kind, name);
    return {slot, Ticks()};
  }
  void Unmark(const Timing& timing) {
    if (board_ != nullptr) board_->Leave();
    const std::uint64_t ticks = Ticks() - timing.start;
    Tally& tally = *timing.slot;
    ++tally.calls;
    tally.ticks += ticks;
    tally.worst = std::max(tally.worst, ticks);
  }

  // The plugin `owner` is, by its NAME: its calls' costs go on from those
  // of its earlier loads.
  void NameOwner(std::uint64_t owner, const std::string& name);
  // What the calls have cost, by plugin in the order they were first
  // loaded, then by kind of call.
  std::vector<CallCost> Costs() const;
  void ResetCosts();

  bool Closing() const { return closing_; }
  // From now on nothing queued runs; returns what was waiting.
  std::vector<QueuedCommand> StartClosing() {
    closing_ = true;
    return std::exchange(queued_, {});
  }

 private:
  void Push(std::uint64_t owner) { calling_.push_back(owner); }
  void RunQueue();

  using Clock = std::chrono::steady_clock;
  // One plugin's costs, kept by its NAME across its loads.
  struct PluginCosts {
    std::uint64_t owner = 0;  // its current load; 0 while unloaded
    std::string name;
    std::deque<Tally> calls;
  };
  // A monotonic count: the processor's time-stamp counter where there is
  // one, a few instructions where a system clock costs a hundred on every
  // drawable; nanoseconds elsewhere. Converted to time only when reported.
  static std::uint64_t Ticks() {
#if defined(__x86_64__) || defined(_M_X64)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
#endif
  }
  // Never null: the calls that count nowhere (the host's own hooks, a
  // plugin that is gone) count in untimed_, which is never reported.
  Tally* Slot(std::uint64_t owner, CallKind kind, const char* name);

  QueueRunner* runner_ = nullptr;
  CallBoard* board_ = nullptr;
  // Few plugins, and few kinds of call each: found by walking, no hashing.
  // A deque, so that a slot stays where it is while others are added.
  std::deque<PluginCosts> costs_;
  Tally untimed_;
  // The last call's slot, which the next call of a frame mostly is again.
  struct LastSlot {
    std::uint64_t owner;
    CallKind kind;
    Tally* slot;
  } lastSlot_{0, CallKind::None, &untimed_};
  // Where Ticks and the steady clock stood together, for the rate between
  // them.
  Clock::time_point clockStart_ = Clock::now();
  std::uint64_t ticksStart_ = Ticks();
  std::vector<std::uint64_t> calling_;
  std::vector<QueuedCommand> queued_;
  bool runningQueue_ = false;
  LineResult* line_ = nullptr;
  std::vector<std::string> loadedInCommand_;
  std::size_t commandDepth_ = 0;
  bool closing_ = false;
};

// Marks one step of a plugin call already made (CallPlugin): a load's
// factory, its onLoad.
class CallStep {
 public:
  CallStep(PluginCalls& calls, std::uint64_t owner, CallKind kind)
      : calls_(calls), timing_(calls_.Mark(owner, kind, nullptr)) {}
  ~CallStep() { calls_.Unmark(timing_); }
  CallStep(const CallStep&) = delete;
  CallStep& operator=(const CallStep&) = delete;

 private:
  PluginCalls& calls_;
  PluginCalls::Timing timing_;
};

}  // namespace hostrt::detail
