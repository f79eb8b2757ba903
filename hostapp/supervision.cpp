/*
 * Carries messages between the supervisor and the child it watches, and holds the memory both
 * share. A message travels as a length-prefixed frame: Frame builds it, WriteAll pushes it into a
 * pipe, and TakeMessages cuts whole frames out of whatever bytes have arrived so far. The same
 * framing serves both directions, with the start state going to the child under lower-case tags
 * and the ChildLink calls sending the child's progress back through Send. SharedBoard maps one
 * CallBoard that both processes see, inherited through fork on POSIX and through a mapping handle
 * on Windows.
 */
#include "supervision.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace hostapp {
namespace {

// Lowest byte first, whatever the machine's own order: 300 becomes 2c 01 00 00. ReadNumber relies
// on this order.
void AppendNumber(std::string* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Returns false and leaves `value` alone when fewer than four bytes remain at `at`, which is how
// the loops in TakeMessages notice the end of their input.
bool ReadNumber(std::string_view bytes, std::size_t at, std::uint32_t* value) {
  if (at + 4 > bytes.size()) return false;
  *value = 0;
  // The cast through unsigned char matters where char is signed: without it a byte such as 0x80
  // would be sign-extended and set all the higher bits.
  for (int i = 0; i < 4; ++i) *value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return true;
}

std::string Id(std::uint64_t id) { return std::to_string(id); }

// The start state's messages: the supervisor's, never the child's, so their
// tags are lower case.
enum class StateTag : char {
  Restarted = 'r',
  Plugin = 'p',       // path
  Variable = 'v',     // name, value
  ResumeAt = 'a',     // the action index
  WatchLeftOut = 'w', // name, path
  Shown = 's',        // a line
  Window = 'x',       // x, y, width, height
};

// Lets Frame serve both sets of tags; DecodeStartState casts back.
Tag AsTag(StateTag tag) { return static_cast<Tag>(tag); }

// Accepts text only if stoi used all of it, so "12x" fails although stoi alone would give 12.
// Empty text and numbers outside int make stoi throw, which also ends as false.
bool ToInt(const std::string& text, int* value) {
  try {
    std::size_t used = 0;
    *value = std::stoi(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The layout is a body size, a tag byte, then a length and the bytes for each field. Tag 'v' with
// "a" and "bc" has a body of 1 + (4 + 1) + (4 + 2) = 12 bytes, so the frame is 16 bytes long. The
// size counts the body without its own four bytes. Fields may hold arbitrary bytes, since nothing
// is escaped or terminated.
std::string Frame(Tag tag, const std::vector<std::string_view>& fields) {
  std::string body(1, static_cast<char>(tag));
  for (const std::string_view field : fields) {
    AppendNumber(&body, static_cast<std::uint32_t>(field.size()));
    body.append(field);
  }
  std::string framed;
  AppendNumber(&framed, static_cast<std::uint32_t>(body.size()));
  return framed + body;
}

// Removes the complete frames from the front of `bytes` and leaves an unfinished one there, so a
// caller can append more input and call again. With a 16-byte frame followed by 3 stray bytes, it
// returns one message and keeps the 3. A size of zero also stops the loop, because a body needs at
// least its tag.
std::vector<Message> TakeMessages(std::string* bytes) {
  std::vector<Message> messages;
  std::size_t at = 0;
  std::uint32_t size = 0;
  while (ReadNumber(*bytes, at, &size) && at + 4 + size <= bytes->size() && size > 0) {
    const std::string_view body(bytes->data() + at + 4, size);
    Message message{static_cast<Tag>(body[0]), {}};
    std::size_t field = 1;
    std::uint32_t length = 0;
    // A field length that runs past the body ends the fields, but the message is still delivered
    // with those read so far. Readers must therefore check the number of fields.
    while (ReadNumber(body, field, &length) && field + 4 + length <= body.size()) {
      message.fields.emplace_back(body.substr(field + 4, length));
      field += 4 + length;
    }
    messages.push_back(std::move(message));
    at += 4 + size;
  }
  // Erased only after the loop, because `body` is a view into these bytes.
  bytes->erase(0, at);
  return messages;
}

std::string EncodeStartState(const StartState& state) {
  std::string bytes;
  if (state.restarted) bytes += Frame(AsTag(StateTag::Restarted), {});
  for (const std::string& path : state.plugins) bytes += Frame(AsTag(StateTag::Plugin), {path});
  for (const auto& [name, value] : state.variables) bytes += Frame(AsTag(StateTag::Variable), {name, value});
  bytes += Frame(AsTag(StateTag::ResumeAt), {std::to_string(state.resumeAt)});
  for (const auto& [name, path] : state.watchLeftOut) bytes += Frame(AsTag(StateTag::WatchLeftOut), {name, path});
  for (const std::string& line : state.shown) bytes += Frame(AsTag(StateTag::Shown), {line});
  if (state.window) {
    const WindowPlace& place = *state.window;
    bytes += Frame(AsTag(StateTag::Window), {std::to_string(place.x), std::to_string(place.y),
                                             std::to_string(place.width), std::to_string(place.height)});
  }
  return bytes;
}

// Starts from a default StartState, so whatever is not in the bytes keeps its default. Messages
// with an unknown tag or the wrong number of fields are skipped without failing the decoding.
bool DecodeStartState(std::string bytes, StartState* state) {
  *state = StartState();
  for (Message& message : TakeMessages(&bytes)) {
    auto& f = message.fields;
    switch (static_cast<StateTag>(message.tag)) {
      case StateTag::Restarted:
        state->restarted = true;
        break;
      case StateTag::Plugin:
        if (f.size() == 1) state->plugins.push_back(std::move(f[0]));
        break;
      case StateTag::Variable:
        if (f.size() == 2) state->variables.emplace_back(std::move(f[0]), std::move(f[1]));
        break;
      case StateTag::ResumeAt: {
        int at = 0;
        // Text that is negative, not a number or too large for an int leaves resumeAt at its
        // default.
        if (f.size() == 1 && ToInt(f[0], &at) && at >= 0) state->resumeAt = static_cast<std::size_t>(at);
        break;
      }
      case StateTag::WatchLeftOut:
        if (f.size() == 2) state->watchLeftOut.emplace_back(std::move(f[0]), std::move(f[1]));
        break;
      case StateTag::Shown:
        if (f.size() == 1) state->shown.push_back(std::move(f[0]));
        break;
      case StateTag::Window: {
        // Parsed into a local first, so that a window with one bad number is dropped whole instead
        // of being half filled in.
        WindowPlace place{};
        if (f.size() == 4 && ToInt(f[0], &place.x) && ToInt(f[1], &place.y) && ToInt(f[2], &place.width) &&
            ToInt(f[3], &place.height)) {
          state->window = place;
        }
        break;
      }
    }
  }
  // Bytes left over mean that the last frame was incomplete.
  return bytes.empty();
}

#if defined(_WIN32)

bool WriteAll(PipeEnd to, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    // WriteFile takes a 32-bit count, so larger input goes out in pieces of at most 0x10000000
    // bytes.
    const DWORD size = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(to, bytes.data(), size, &put, nullptr) || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

PipeEnd StandardError() { return GetStdHandle(STD_ERROR_HANDLE); }

SharedBoard::SharedBoard() {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  // Backed by the paging file, not a file on disk, and inheritable so that the started child can
  // use the same handle value from its command line.
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(hostrt::CallBoard), nullptr);
  void* memory = mapping_ != nullptr ? MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(hostrt::CallBoard))
                                     : nullptr;
  if (memory == nullptr) {
    // Read before CloseHandle, which may change the last error. The handle is closed here because
    // a constructor that throws never reaches the destructor.
    const DWORD failure = GetLastError();
    if (mapping_ != nullptr) CloseHandle(mapping_);
    throw std::runtime_error("cannot map the shared call board: error " + std::to_string(failure));
  }
  board_ = new (memory) hostrt::CallBoard();
}

// Takes ownership of the inherited handle, which the destructor closes.
SharedBoard::SharedBoard(void* mapping) : mapping_(mapping) {
  // A plugin's child process has no business with it.
  SetHandleInformation(mapping_, HANDLE_FLAG_INHERIT, 0);
  void* memory = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(hostrt::CallBoard));
  if (memory == nullptr) {
    throw std::runtime_error("cannot map the supervisor's call board: error " + std::to_string(GetLastError()));
  }
  // The supervisor made it; this side only uses it.
  board_ = static_cast<hostrt::CallBoard*>(memory);
}

// Ends only this process's view. The CallBoard's destructor is not run, as the other process may
// still be using the object.
SharedBoard::~SharedBoard() {
  if (board_ != nullptr) UnmapViewOfFile(board_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

ChildLink::ChildLink(const ChildFds& fds, hostrt::CallBoard* board, StartState state)
    : fds_(fds), board_(board), state_(std::move(state)) {
  // The pipes are the host's own, not a plugin's child process's to inherit.
  for (PipeEnd end : {fds_.events, fds_.report}) SetHandleInformation(end, HANDLE_FLAG_INHERIT, 0);
}

#else

bool WriteAll(PipeEnd to, std::string_view bytes) {
  // A pipe may take only part of the bytes, so the loop goes on with the rest. A signal that
  // interrupts the write before anything is written causes a retry, not a failure.
  while (!bytes.empty()) {
    const ssize_t put = write(to, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

PipeEnd StandardError() { return STDERR_FILENO; }

SharedBoard::SharedBoard() {
  // MAP_SHARED is what lets the supervisor see the child's writes after fork; a private mapping
  // would give each process its own copy. The board must therefore exist before the fork.
  void* memory = mmap(nullptr, sizeof(hostrt::CallBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::runtime_error(std::string("cannot map the shared call board: ") + std::strerror(errno));
  }
  board_ = new (memory) hostrt::CallBoard();
}

SharedBoard::~SharedBoard() {
  if (board_ != nullptr) munmap(board_, sizeof(hostrt::CallBoard));
}

ChildLink::ChildLink(const ChildFds& fds, hostrt::CallBoard* board, StartState state)
    : fds_(fds), board_(board), state_(std::move(state)) {
  // The descriptors are the host's own, not a plugin's to inherit.
  for (const int fd : {fds_.events, fds_.report}) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

#endif

// Waits while the pipe is full, so the child's progress depends on the supervisor reading
// regularly.
void ChildLink::Send(Tag tag, const std::vector<std::string_view>& fields) {
  // A supervisor that is gone cannot be told; the host goes on.
  WriteAll(fds_.events, Frame(tag, fields));
}

void ChildLink::ActionStarting(std::size_t index) { Send(Tag::Action, {std::to_string(index)}); }

void ChildLink::WindowPlaced(const WindowPlace& place) {
  Send(Tag::WindowPlaced, {std::to_string(place.x), std::to_string(place.y), std::to_string(place.width),
                           std::to_string(place.height)});
}

// Of the three plugin messages only this one carries the name and path; PluginLoaded and
// PluginGone send just the id, so the receiver has to remember what it stood for.
void ChildLink::PluginOpening(std::uint64_t id, const std::string& name, const std::string& path) {
  Send(Tag::Opening, {Id(id), name, path});
}
void ChildLink::PluginLoaded(std::uint64_t id) { Send(Tag::Loaded, {Id(id)}); }
void ChildLink::PluginGone(std::uint64_t id) { Send(Tag::Gone, {Id(id)}); }
void ChildLink::VariableSet(const std::string& name, const std::string& value) {
  Send(Tag::VariableSet, {name, value});
}
void ChildLink::VariableRemoved(const std::string& name) { Send(Tag::VariableRemoved, {name}); }

}  // namespace hostapp
