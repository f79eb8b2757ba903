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

std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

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

SharedBoard::SharedBoard() : ownsFd_(true) {
  fd_ = memfd_create("tickwell-call-board", MFD_CLOEXEC);
  if (fd_ < 0 || ftruncate(fd_, sizeof(hostrt::CallBoard)) != 0) {
    throw std::runtime_error(std::string("cannot make the shared call board: ") + std::strerror(errno));
  }
  void* memory = mmap(nullptr, sizeof(hostrt::CallBoard), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (memory == MAP_FAILED) {
    throw std::runtime_error(std::string("cannot map the shared call board: ") + std::strerror(errno));
  }
  board_ = new (memory) hostrt::CallBoard();
}

SharedBoard::SharedBoard(int fd) : fd_(fd) {
  void* memory = mmap(nullptr, sizeof(hostrt::CallBoard), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (memory == MAP_FAILED) {
    throw std::runtime_error(std::string("cannot map the shared call board: ") + std::strerror(errno));
  }
  // The supervisor made it; the memory file starts zeroed, which is an
  // empty board.
  board_ = static_cast<hostrt::CallBoard*>(memory);
}

SharedBoard::~SharedBoard() {
  if (board_ != nullptr) munmap(board_, sizeof(hostrt::CallBoard));
  if (fd_ >= 0) close(fd_);
}

ChildLink::ChildLink(const ChildFds& fds) : fds_(fds), board_(fds.board) {
  // The descriptors are the host's own, not a plugin's to inherit.
  for (const int fd : {fds_.events, fds_.report}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::string bytes = ReadToEnd(fds_.state);
  close(fds_.state);
  for (Message& message : TakeMessages(&bytes)) {
    state_.restarted = true;
    auto& f = message.fields;
    switch (message.tag) {
      case Tag::Plugin:
        if (f.size() == 1) state_.plugins.push_back(std::move(f[0]));
        break;
      case Tag::Restore:
        if (f.size() == 2) state_.variables.emplace_back(std::move(f[0]), std::move(f[1]));
        break;
      case Tag::ResumeAt:
        if (f.size() == 1) state_.resumeAt = std::stoul(f[0]);
        break;
      case Tag::WatchLeftOut:
        if (f.size() == 2) state_.watchLeftOut.emplace_back(std::move(f[0]), std::move(f[1]));
        break;
      case Tag::Shown:
        if (f.size() == 1) state_.shown.push_back(std::move(f[0]));
        break;
      default:
        break;
    }
  }
}

void ChildLink::Send(Tag tag, const std::vector<std::string_view>& fields) {
  // A supervisor that is gone cannot be told; the host goes on.
  WriteAll(fds_.events, Frame(tag, fields));
}

void ChildLink::ActionStarting(std::size_t index) { Send(Tag::Action, {std::to_string(index)}); }

void ChildLink::PluginOpening(std::uint64_t id, const std::string& name, const std::string& path) {
  Send(Tag::Opening, {Id(id), name, path});
}
void ChildLink::PluginLoaded(std::uint64_t id) { Send(Tag::Loaded, {Id(id)}); }
void ChildLink::PluginGone(std::uint64_t id) { Send(Tag::Gone, {Id(id)}); }
void ChildLink::VariableSet(const std::string& name, const std::string& value) {
  Send(Tag::VariableSet, {name, value});
}
void ChildLink::VariableRemoved(const std::string& name) { Send(Tag::VariableRemoved, {name}); }

bool TakeChildOption(std::vector<std::string>* args, ChildFds* fds) {
  for (auto it = args->begin(); it != args->end(); ++it) {
    if (*it != kChildOption || it + 1 == args->end()) continue;
    int values[4];
    std::size_t at = 0;
    const std::string& text = *(it + 1);
    for (int& value : values) {
      const std::size_t comma = text.find(',', at);
      try {
        value = std::stoi(text.substr(at, comma - at));
      } catch (const std::exception&) {
        return false;
      }
      at = comma == std::string::npos ? text.size() : comma + 1;
    }
    *fds = {values[0], values[1], values[2], values[3]};
    args->erase(it, it + 2);
    return true;
  }
  return false;
}

}  // namespace hostapp
