// The calls into plugin code on the stack, and the `plugin` commands that
// wait for them to return: one mechanism, since a command reached inside a
// plugin's code may close the module that code lives in.
//
// Owns: the ids of the plugins whose code is running, innermost last; the
// queue of `plugin` commands reached meanwhile, and how many of them failed
// as they ran; the names of the plugins loaded (or tried) since the
// outermost command began; whether the host is closing.
// Who calls it: every part that calls into a plugin marks the call with a
// PluginCall; the `plugin` command queues, counts its loads and, as the
// QueueRunner, runs the queue.
// When: on the host's thread, at any time. The queue runs as the outermost
// plugin call returns, and never once the host is closing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
class QueueRunner {
 public:
  virtual bool RunQueued(const QueuedCommand& command) = 0;

 protected:
  ~QueueRunner() = default;
};

class PluginCalls {
 public:
  // Set once, when the host is put together.
  void SetRunner(QueueRunner* runner) { runner_ = runner; }
  // Where each call is shown to a watcher; null: nowhere.
  void SetBoard(CallBoard* board) { board_ = board; }

  // A call into a plugin counts as a command of its own while no other is
  // running; it ends with the call, or with the queue the call leaves.
  // Counted here rather than through Begin/EndCommand, which would cost
  // every drawable of every frame.
  void Enter(std::uint64_t owner, CallKind kind, const char* name) {
    calling_.push_back(owner);
    Mark(owner, kind, name);
  }
  void Leave() {
    Unmark();
    calling_.pop_back();
    if (!calling_.empty()) return;
    if (!queued_.empty()) RunQueue();
    if (!loadedInCommand_.empty() && commandDepth_ == 0) loadedInCommand_.clear();
  }
  // One command's handling: a `plugin` command typed or given outside any
  // plugin, or the queue a plugin call leaves, drained. They nest; the
  // plugins loaded are counted until the outermost one ends.
  void BeginCommand() { ++commandDepth_; }
  void EndCommand() {
    if (--commandDepth_ == 0 && !loadedInCommand_.empty()) loadedInCommand_.clear();
  }

  // Host-owned hooks run as owner 0: their commands need not wait.
  bool InPluginCallback() const {
    return std::any_of(calling_.begin(), calling_.end(), [](std::uint64_t id) { return id != 0; });
  }
  const std::vector<std::uint64_t>& Calling() const { return calling_; }

  void Queue(QueuedCommand command) { queued_.push_back(std::move(command)); }
  // Counted before a load can fail: an onLoad that throws has run its code.
  void NoteLoad(std::string name) { loadedInCommand_.push_back(std::move(name)); }
  const std::vector<std::string>& LoadedInCommand() const { return loadedInCommand_; }

  // How many queued commands have failed: Host::Execute compares it before
  // and after its line, whose commands the drains in between ran.
  std::uint64_t QueuedFailures() const { return queuedFailures_; }

  // A step of a call already entered (a load's factory, its onLoad), shown
  // to the watcher as a call of its own.
  void Mark(std::uint64_t owner, CallKind kind, const char* name) {
    if (board_ != nullptr) board_->Enter(owner, kind, name);
  }
  void Unmark() {
    if (board_ != nullptr) board_->Leave();
  }

  bool Closing() const { return closing_; }
  // From now on nothing queued runs; returns what was waiting.
  std::vector<QueuedCommand> StartClosing() {
    closing_ = true;
    return std::exchange(queued_, {});
  }

 private:
  void RunQueue();

  QueueRunner* runner_ = nullptr;
  CallBoard* board_ = nullptr;
  std::vector<std::uint64_t> calling_;
  std::vector<QueuedCommand> queued_;
  bool runningQueue_ = false;
  std::uint64_t queuedFailures_ = 0;
  std::vector<std::string> loadedInCommand_;
  std::size_t commandDepth_ = 0;
  bool closing_ = false;
};

// Marks the scope it lives in as a call into the plugin `owner`. Declare it
// before anything that holds the plugin's function objects: queued commands
// run when it goes, and may close the module those objects' code lives in.
class PluginCall {
 public:
  PluginCall(PluginCalls& calls, std::uint64_t owner, CallKind kind, const char* name = nullptr)
      : calls_(calls) {
    calls_.Enter(owner, kind, name);
  }
  ~PluginCall() { calls_.Leave(); }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  PluginCalls& calls_;
};

// Marks one step of a plugin call already marked by a PluginCall.
class CallStep {
 public:
  CallStep(PluginCalls& calls, std::uint64_t owner, CallKind kind) : calls_(calls) {
    calls_.Mark(owner, kind, nullptr);
  }
  ~CallStep() { calls_.Unmark(); }
  CallStep(const CallStep&) = delete;
  CallStep& operator=(const CallStep&) = delete;

 private:
  PluginCalls& calls_;
};

}  // namespace hostrt::detail
