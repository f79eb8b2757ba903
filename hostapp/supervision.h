// What the supervisor and the host it runs in a child process say to each
// other. The child tells, as things happen, what the supervisor needs to
// bring the host back after the child died: the plugins it opened and
// loaded, the variables' values, the action it is running. The supervisor
// hands a new child the state to start from. Both go as messages of a tag
// and byte-string fields, so that any path or value survives the trip.
//
// Which plugin call the child is in goes another way, through the shared
// CallBoard (hostrt/call_board.h), which costs a frame no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/call_board.h"
#include "hostrt/host.h"

namespace hostapp {

// The private option that makes tickwell-host the supervised child; its
// value is the descriptors below, comma-separated. It is not in the usage
// text: nobody types it.
inline constexpr std::string_view kChildOption = "--supervised-child";

struct ChildFds {
  int events = -1;  // child -> supervisor messages (write end)
  int report = -1;  // the crash handler's report (write end)
  int board = -1;   // the CallBoard's shared memory
  int state = -1;   // the state to start from (read to its end)
};

// The child's messages.
enum class Tag : char {
  Opening = 'O',         // id, name, path
  Loaded = 'L',          // id
  Gone = 'G',            // id
  VariableSet = 'V',     // name, value
  VariableRemoved = 'R',  // name
  Action = 'A',          // the index of the action starting
  // The state a new child starts from.
  Plugin = 'P',          // a module to load, in order
  Restore = 'S',         // name, value: a variable to make before the plugins load
  ResumeAt = 'N',        // the action to start at
  WatchLeftOut = 'W',    // name, path: a plugin left out, to load at its next build
  Shown = 'C',           // a line of the report, for the live window's console
};

struct Message {
  Tag tag;
  std::vector<std::string> fields;
};

std::string Frame(Tag tag, const std::vector<std::string_view>& fields);
// Takes the whole messages at the front of `bytes` off it; a cut one stays.
std::vector<Message> TakeMessages(std::string* bytes);
// Writes all of `bytes`, through interrupted and partial writes; false if
// the descriptor failed.
bool WriteAll(int fd, std::string_view bytes);

// The shared page: a CallBoard in a memory file both processes map.
class SharedBoard {
 public:
  // Makes a new one (the supervisor).
  SharedBoard();
  // Maps the one behind `fd` (the child).
  explicit SharedBoard(int fd);
  ~SharedBoard();
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;
  hostrt::CallBoard* Board() const { return board_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ownsFd_ = false;
  hostrt::CallBoard* board_ = nullptr;
};

// Where a supervised child starts from.
struct StartState {
  bool restarted = false;
  std::vector<std::string> plugins;
  std::vector<std::pair<std::string, std::string>> variables;
  std::size_t resumeAt = 0;
  std::vector<std::pair<std::string, std::string>> watchLeftOut;  // name, path
  std::vector<std::string> shown;
};

// The child's end: the board its host writes, the events it tells.
class ChildLink final : public hostrt::HostEvents {
 public:
  explicit ChildLink(const ChildFds& fds);
  hostrt::CallBoard* Board() const { return board_.Board(); }
  const StartState& State() const { return state_; }
  void ActionStarting(std::size_t index);

  void PluginOpening(std::uint64_t id, const std::string& name, const std::string& path) override;
  void PluginLoaded(std::uint64_t id) override;
  void PluginGone(std::uint64_t id) override;
  void VariableSet(const std::string& name, const std::string& value) override;
  void VariableRemoved(const std::string& name) override;

 private:
  void Send(Tag tag, const std::vector<std::string_view>& fields);
  ChildFds fds_;
  SharedBoard board_;
  StartState state_;
};

// Takes kChildOption and its value out of `args`; false when it is not
// there (or its value is not four descriptors).
bool TakeChildOption(std::vector<std::string>* args, ChildFds* fds);

}  // namespace hostapp
