// What the supervisor and the host it runs in a child process say to each
// other. The child tells, as things happen, what the supervisor needs to
// bring the host back after the child died: the plugins it opened and
// loaded, the variables' values, the action it is running. The supervisor
// hands a new child the state to start from. Both go as messages of a tag
// and byte-string fields, so that any path or value survives the trip.
//
// Which plugin call the child is in goes another way, through the shared
// CallBoard (hostrt/call_board.h), which costs a frame no system call.
//
// On Linux the child is forked and holds its StartState in memory. On
// Windows it is the program started again: the state goes to it through a
// pipe, in the same framing as the messages (EncodeStartState).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/call_board.h"
#include "hostrt/host.h"
#include "live_window.h"

namespace hostapp {

// One end of a pipe: a descriptor, or on Windows a HANDLE.
#if defined(_WIN32)
using PipeEnd = void*;
inline constexpr PipeEnd kNoPipe = nullptr;
#else
using PipeEnd = int;
inline constexpr PipeEnd kNoPipe = -1;
#endif

// The child's ends of the pipes to the supervisor.
struct ChildFds {
  PipeEnd events = kNoPipe;  // messages
  PipeEnd report = kNoPipe;  // the crash handler's report
};

// The child's messages.
enum class Tag : char {
  Opening = 'O',         // id, name, path
  Loaded = 'L',          // id
  Gone = 'G',            // id
  VariableSet = 'V',     // name, value
  VariableRemoved = 'R',  // name
  Action = 'A',          // the index of the action starting
  WindowPlaced = 'W',    // x, y, width, height: the live window moved
};

struct Message {
  Tag tag;
  std::vector<std::string> fields;
};

std::string Frame(Tag tag, const std::vector<std::string_view>& fields);
// Takes the whole messages at the front of `bytes` off it; a cut one stays.
std::vector<Message> TakeMessages(std::string* bytes);
// Writes all of `bytes`, through interrupted and partial writes; false if
// the pipe or file failed.
bool WriteAll(PipeEnd to, std::string_view bytes);
// This process's standard error.
PipeEnd StandardError();

// The shared page: a CallBoard in memory that the supervisor's children
// share with it. On Linux an anonymous mapping the forked children inherit;
// on Windows a file mapping whose handle the child inherits.
class SharedBoard {
 public:
  // A new board, for the supervisor.
  SharedBoard();
#if defined(_WIN32)
  // The supervisor's board, in the child that inherited `mapping`.
  explicit SharedBoard(void* mapping);
  // The mapping's handle, for a child to inherit.
  void* Mapping() const { return mapping_; }
#endif
  ~SharedBoard();
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;
  hostrt::CallBoard* Board() const { return board_; }

 private:
  hostrt::CallBoard* board_ = nullptr;
#if defined(_WIN32)
  void* mapping_ = nullptr;
#endif
};

// Where a supervised child starts from.
struct StartState {
  bool restarted = false;
  std::vector<std::string> plugins;
  std::vector<std::pair<std::string, std::string>> variables;
  std::size_t resumeAt = 0;
  std::vector<std::pair<std::string, std::string>> watchLeftOut;  // name, path
  std::vector<std::string> shown;
  std::optional<WindowPlace> window;
};

// A StartState as bytes, and back: messages of the same framing. Decoding
// takes what it knows and fails only on bytes that are not whole messages.
std::string EncodeStartState(const StartState& state);
bool DecodeStartState(std::string bytes, StartState* state);

// The child's end: the board its host writes, the events it tells.
class ChildLink final : public hostrt::HostEvents {
 public:
  ChildLink(const ChildFds& fds, hostrt::CallBoard* board, StartState state);
  hostrt::CallBoard* Board() const { return board_; }
  const StartState& State() const { return state_; }
  void ActionStarting(std::size_t index);
  void WindowPlaced(const WindowPlace& place);

  void PluginOpening(std::uint64_t id, const std::string& name, const std::string& path) override;
  void PluginLoaded(std::uint64_t id) override;
  void PluginGone(std::uint64_t id) override;
  void VariableSet(const std::string& name, const std::string& value) override;
  void VariableRemoved(const std::string& name) override;

 private:
  void Send(Tag tag, const std::vector<std::string_view>& fields);
  ChildFds fds_;
  hostrt::CallBoard* board_;
  StartState state_;
};

}  // namespace hostapp
