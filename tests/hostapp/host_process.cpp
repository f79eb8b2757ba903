#include "host_process.h"

#include <stb_image.h>

#include <stdexcept>

namespace hostapp_test {

HostRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::string& input, bool xvfb) {
  std::vector<std::string> words;
  if (xvfb) words = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  return testsupport::RunProgram(words, cwd, input);
}

HostRun RunHost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const std::string& input) {
  return RunProgram(TICKWELL_HOST, args, cwd, input);
}

std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    files.push_back(std::filesystem::relative(item.path(), folder).string());
  }
  return files;
}

namespace {

// Just enough JSON for the trace: one flat object per line whose values are
// strings, numbers, booleans or arrays of numbers.
class LineParser {
 public:
  explicit LineParser(const std::string& line) : text_(line) {}

  Event Parse() {
    Event event;
    Expect('{');
    while (Peek() != '}') {
      const std::string key = String();
      Expect(':');
      event[key] = Value();
      if (Peek() == ',') ++at_;
    }
    return event;
  }

 private:
  char Peek() {
    if (at_ >= text_.size()) throw std::runtime_error("trace line ends early: " + text_);
    return text_[at_];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("trace line lacks '") + c + "': " + text_);
    ++at_;
  }
  std::string Value() {
    if (Peek() == '"') return String();
    const std::size_t start = at_;
    if (Peek() == '[') {
      at_ = text_.find(']', at_);
      if (at_ == std::string::npos) throw std::runtime_error("unclosed array: " + text_);
      ++at_;
      return text_.substr(start + 1, at_ - start - 2);
    }
    while (Peek() != ',' && Peek() != '}') ++at_;
    return text_.substr(start, at_ - start);
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (Peek() != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      c = text_[at_++];
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          // Each byte of the text travels as one code point below 0x100.
          const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
          if (code > 0xFF) throw std::runtime_error("code point above a byte: " + text_);
          out.push_back(static_cast<char>(code));
          at_ += 4;
          break;
        }
        default:
          out.push_back(c);
      }
    }
    ++at_;
    return out;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<Event> ReadTrace(const std::filesystem::path& file) {
  std::vector<Event> events;
  for (const std::string& line : Lines(ReadBytes(file))) events.push_back(LineParser(line).Parse());
  return events;
}

std::vector<Event> CanvasCalls(const std::vector<Event>& trace, int frame) {
  std::vector<Event> calls;
  for (const Event& event : trace) {
    if (event.at("event") == "canvas" && event.at("frame") == std::to_string(frame)) calls.push_back(event);
  }
  return calls;
}

std::vector<std::string> Ops(const std::vector<Event>& calls) {
  std::vector<std::string> ops;
  for (const Event& call : calls) ops.push_back(call.at("op"));
  return ops;
}

Image ReadPng(const std::filesystem::path& file) {
  Image image;
  int channels = 0;
  unsigned char* pixels = stbi_load(file.c_str(), &image.width, &image.height, &channels, 4);
  if (pixels == nullptr) throw std::runtime_error("cannot read the PNG " + file.string());
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace hostapp_test
