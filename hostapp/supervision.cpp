#include "supervision.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace hostapp {
namespace {

void AppendNumber(std::string* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool ReadNumber(std::string_view bytes, std::size_t at, std::uint32_t* value) {
  if (at + 4 > bytes.size()) return false;
  *value = 0;
  for (int i = 0; i < 4; ++i) *value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return true;
}

std::string Id(std::uint64_t id) { return std::to_string(id); }

}  // namespace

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

std::vector<Message> TakeMessages(std::string* bytes) {
  std::vector<Message> messages;
  std::size_t at = 0;
  std::uint32_t size = 0;
  while (ReadNumber(*bytes, at, &size) && at + 4 + size <= bytes->size() && size > 0) {
    const std::string_view body(bytes->data() + at + 4, size);
    Message message{static_cast<Tag>(body[0]), {}};
    std::size_t field = 1;
    std::uint32_t length = 0;
    while (ReadNumber(body, field, &length) && field + 4 + length <= body.size()) {
      message.fields.emplace_back(body.substr(field + 4, length));
      field += 4 + length;
    }
    messages.push_back(std::move(message));
    at += 4 + size;
  }
  bytes->erase(0, at);
  return messages;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

SharedBoard::SharedBoard() {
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

void ChildLink::Send(Tag tag, const std::vector<std::string_view>& fields) {
  // A supervisor that is gone cannot be told; the host goes on.
  WriteAll(fds_.events, Frame(tag, fields));
}

void ChildLink::ActionStarting(std::size_t index) { Send(Tag::Action, {std::to_string(index)}); }

void ChildLink::WindowPlaced(const WindowPlace& place) {
  Send(Tag::WindowPlaced, {std::to_string(place.x), std::to_string(place.y), std::to_string(place.width),
                           std::to_string(place.height)});
}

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
