/*
 * Writes a crash report to a pipe from inside the dying process, and on the reading side parses
 * that text and puts it into words. InstallFaultFilter leaves the pipe and the main thread's id in
 * globals, as the filter is handed nothing but the exception. The filter sends each line through
 * Line as soon as it is made, so what was written before a second failure still arrives.
 * ParseFaultReport matches the keys the filter and StackRequestReport write, so a key has to
 * change in all three together.
 */
#include "windows_fault.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace hostapp {
namespace {

// The parser searches for this exact text, digit included, so a report that begins with another
// digit is not found.
constexpr const char* kBegin = "TICKWELL-FAULT-BEGIN 1";
constexpr const char* kEnd = "TICKWELL-FAULT-END";
// A runaway recursion has more; its innermost frames are the ones that
// tell, and the stack left to the filter is small.
constexpr int kMaxFrames = 64;
// Left on the host's thread for the filter once its stack has overflowed.
constexpr ULONG kStackGuarantee = 64 * 1024;

HANDLE gReport = nullptr;
DWORD gMainThread = 0;
// Set by the first thread to fault and not cleared again.
volatile LONG gReporting = 0;

// One line of the report, made on the stack and written whole.
class Line {
 public:
  // Text that does not fit is dropped without notice. One byte stays free for the newline Write
  // adds, so 1199 bytes of text fit in the 1200, and a very long module path loses its end, not
  // its line break.
  void Add(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && size_ + 1 < sizeof text_; ++i) text_[size_++] = text[i];
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void AddHex(unsigned long long value) {
    char digits[2 + 16];
    std::size_t at = sizeof digits;
    // Digits are filled in from the end of the buffer. The loop runs at least once, so zero gives
    // "0x0", and a full 64-bit value takes 16 digits, which with the prefix fills the buffer
    // exactly.
    do {
      digits[--at] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    digits[--at] = 'x';
    digits[--at] = '0';
    Add(digits + at, sizeof digits - at);
  }
  void Write() {
    text_[size_++] = '\n';
    DWORD written = 0;
    WriteFile(gReport, text_, static_cast<DWORD>(size_), &written, nullptr);
    size_ = 0;
  }

 private:
  char text_[1200];
  std::size_t size_ = 0;
};

void WriteWord(const char* key, unsigned long long value) {
  Line line;
  line.Add(key);
  line.Add(" ");
  line.AddHex(value);
  line.Write();
}

void WriteFlag(const char* key, bool on) {
  Line line;
  line.Add(key);
  line.Add(on ? " 1" : " 0");
  line.Write();
}

void WriteFrame(DWORD64 address) {
  Line line;
  line.Add("frame ");
  line.AddHex(address);
  HMODULE module = nullptr;
  // The lookup leaves the module's reference count alone, so there is no handle to release. A
  // module's handle is its base address: 0x7ffa1c2b1139 in a module loaded at 0x7ffa1c2b0000 gives
  // the offset 0x1139.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module) &&
      module != nullptr) {
    line.Add(" ");
    line.AddHex(address - reinterpret_cast<DWORD64>(module));
    wchar_t wide[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(module, wide, MAX_PATH * 2);
    // A length equal to the buffer size means the path was cut; the line then keeps its offset but
    // goes without a path.
    if (length > 0 && length < MAX_PATH * 2) {
      // A UTF-16 unit needs at most three bytes in UTF-8, so a path that passed the length check
      // fits.
      char utf8[MAX_PATH * 2 * 3];
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8, sizeof utf8,
                                           nullptr, nullptr);
      if (size > 0) {
        line.Add(" ");
        line.Add(utf8, static_cast<std::size_t>(size));
      }
    }
  }
  line.Write();
}

#if defined(__x86_64__)
// Whether eight bytes can be read at this address: inside the thread's stack limits and aligned.
// With `high` at 0x1000, 0xff8 passes and 0x1000 does not.
bool OnThisStack(DWORD64 at, ULONG_PTR low, ULONG_PTR high) {
  return at >= low && at + 8 <= high && at % 8 == 0;
}

// The faulting instruction, then each caller's return address, unwound
// from the exception's context by the modules' unwind tables.
void WriteFrames(const CONTEXT& faulting) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  // A copy, because each unwinding step overwrites the registers with the caller's.
  CONTEXT context = faulting;
  for (int i = 0; i < kMaxFrames; ++i) {
    WriteFrame(context.Rip);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function != nullptr) {
      PVOID handlerData = nullptr;
      DWORD64 establisher = 0;
      // Runs no exception handlers; it only moves `context` on to the caller, whose Rip the next
      // round writes.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                       &establisher, nullptr);
    } else {
      // A function without unwind data (a leaf, or no code at all, as
      // after a call through a null pointer): its return address is on top.
      if (!OnThisStack(context.Rsp, low, high)) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += 8;
    }
    // A damaged stack can yield any register values, so the walk ends once the stack pointer
    // leaves this thread's stack, before anything is read through it.
    if (context.Rip == 0 || !OnThisStack(context.Rsp, low, high)) break;
  }
}
#else
// Elsewhere the report has no frame lines, only the address of the faulting instruction.
void WriteFrames(const CONTEXT& /*faulting*/) {}
#endif

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  // A second thread's fault waits: the first one's report ends the process.
  if (InterlockedCompareExchange(&gReporting, 1, 0) != 0) Sleep(INFINITE);
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  Line begin;
  begin.Add(kBegin);
  begin.Write();
  WriteWord("code", record.ExceptionCode);
  WriteWord("address", reinterpret_cast<DWORD64>(record.ExceptionAddress));
  // For these two codes the first parameter is the kind of access (0 read, 1 write, 8 execute) and
  // the second the address that was touched.
  if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
       record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      record.NumberParameters >= 2) {
    Line access;
    access.Add("access ");
    access.Add(record.ExceptionInformation[0] == 0   ? "read"
               : record.ExceptionInformation[0] == 8 ? "execute"
                                                     : "write");
    access.Add(" ");
    access.AddHex(record.ExceptionInformation[1]);
    access.Write();
  }
  WriteFlag("main-thread", GetCurrentThreadId() == gMainThread);
  WriteFlag("stack-request", false);
  if (pointers->ContextRecord != nullptr) {
    WriteFrames(*pointers->ContextRecord);
  } else {
    // Without a context there is nothing to unwind, so the faulting instruction is the only frame.
    WriteFrame(reinterpret_cast<DWORD64>(record.ExceptionAddress));
  }
  Line end;
  end.Add(kEnd);
  end.Write();
  // The process ends with the exception's code, as it would have without
  // the filter, and without the system's crash dialog or debugger.
  return EXCEPTION_EXECUTE_HANDLER;
}

std::string Hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

// Takes "0x" and 1 to 16 lowercase digits, as AddHex and Hex write them, so the value cannot
// overflow: "0x1139" goes 1, 17, 275, 4409. A wrong prefix or length leaves `*value` untouched,
// which the frame lines in ParseFaultReport rely on.
bool ReadHex(std::string_view text, std::uint64_t* value) {
  if (text.substr(0, 2) != "0x" || text.size() == 2 || text.size() > 18) return false;
  *value = 0;
  for (const char c : text.substr(2)) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<std::uint64_t>(digit);
  }
  return true;
}

// "key rest" -> key, rest.
std::string_view Word(std::string_view* line) {
  // Without a blank the whole text is the word and nothing is left; the next call then gives an
  // empty word, which ReadHex refuses.
  const std::size_t blank = line->find(' ');
  const std::string_view word = line->substr(0, blank);
  line->remove_prefix(blank == std::string_view::npos ? line->size() : blank + 1);
  return word;
}

}  // namespace

void InstallFaultFilter(void* reportPipe) {
  gReport = reportPipe;
  gMainThread = GetCurrentThreadId();
  // The call below writes the previous guarantee back into this variable, so it cannot be the
  // constant itself. The guarantee holds for the calling thread alone.
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandledException);
}

bool ParseFaultReport(std::string_view bytes, FaultReport* report) {
  const std::size_t begin = bytes.rfind(kBegin);
  if (begin == std::string_view::npos) return false;
  *report = FaultReport();
  bool coded = false;
  std::string_view rest = bytes.substr(begin);
  // This takes the marker only up to its blank. The "1" left over reads as a line with an unknown
  // key and is skipped, as are other keys not known here.
  Word(&rest);  // the marker
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    // A line without its newline is dropped, since half a number would still parse: "0x7ffa" for
    // "0x7ffa1c2b1139".
    if (newline == std::string_view::npos) break;  // cut
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (line == kEnd) break;
    const std::string_view key = Word(&line);
    std::uint64_t value = 0;
    if (key == "code" && ReadHex(line, &value)) {
      report->code = static_cast<std::uint32_t>(value);
      coded = true;
    } else if (key == "address" && ReadHex(line, &value)) {
      report->address = value;
    } else if (key == "access") {
      const std::string_view kind = Word(&line);
      if (ReadHex(line, &value)) {
        report->access = std::string(kind);
        report->accessAddress = value;
      }
    } else if (key == "main-thread") {
      report->mainThread = line == "1";
    } else if (key == "stack-request") {
      report->stackRequest = line == "1";
    } else if (key == "frame") {
      FaultFrame frame;
      if (!ReadHex(Word(&line), &frame.address)) continue;
      // Stays the address when the line has no offset. What follows the offset is taken whole as
      // the path, so a path with blanks in it survives.
      frame.offset = frame.address;
      if (ReadHex(Word(&line), &frame.offset)) frame.modulePath = std::string(line);
      report->frames.push_back(std::move(frame));
    }
  }
  // A report cut before its code line counts as none, unless it is a stack request.
  return coded || report->stackRequest;
}

// Writes no code line; the parser accepts the report for its stack-request line instead. The
// offset is written only along with a module path.
std::string StackRequestReport(const FaultFrame& frame) {
  std::string text = std::string(kBegin) + "\nmain-thread 1\nstack-request 1\nframe " + Hex(frame.address);
  if (!frame.modulePath.empty()) text += " " + Hex(frame.offset) + " " + frame.modulePath;
  return text + "\n" + kEnd + "\n";
}

std::string ExceptionWords(std::uint32_t code) {
  struct Named {
    std::uint32_t code;
    const char* name;
  };
  static const Named kNames[] = {
      {0xc0000005, "EXCEPTION_ACCESS_VIOLATION"},
      {0xc000008c, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0x80000003, "EXCEPTION_BREAKPOINT"},
      {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0xc000008d, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xc000008e, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xc000008f, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xc0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xc0000091, "EXCEPTION_FLT_OVERFLOW"},
      {0xc0000092, "EXCEPTION_FLT_STACK_CHECK"},
      {0xc0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {0xc000001d, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xc0000006, "EXCEPTION_IN_PAGE_ERROR"},
      {0xc0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xc0000095, "EXCEPTION_INT_OVERFLOW"},
      {0xc0000026, "EXCEPTION_INVALID_DISPOSITION"},
      {0xc0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xc0000096, "EXCEPTION_PRIV_INSTRUCTION"},
      {0x80000004, "EXCEPTION_SINGLE_STEP"},
      {0xc00000fd, "EXCEPTION_STACK_OVERFLOW"},
      {0xc0000374, "STATUS_HEAP_CORRUPTION"},
      {0xc0000409, "STATUS_STACK_BUFFER_OVERRUN"},
  };
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08x", static_cast<unsigned>(code));
  for (const Named& named : kNames) {
    if (named.code == code) return std::string(named.name) + " (" + code_text + ")";
  }
  return std::string("exception ") + code_text;
}

// The top four bits must be exactly 0xc: 0xc0000409 counts, an exit code of 3 does not.
bool IsExceptionExit(std::uint32_t code) {
  // An error status (0xC...), or the warnings a debugger's instructions
  // raise; exit codes a program chooses are small.
  return (code & 0xf0000000u) == 0xc0000000u || code == 0x80000003u || code == 0x80000004u ||
         code == 0x80000002u;
}

// An access violation reads "EXCEPTION_ACCESS_VIOLATION (0xc0000005) writing address 0x0"; without
// an access line the exception's name and code stand alone.
std::string FaultReason(const FaultReport& report) {
  std::string reason = ExceptionWords(report.code);
  if (report.access.empty()) return reason;
  const std::string doing = report.access == "read"      ? "reading"
                            : report.access == "execute" ? "executing"
                                                         : "writing";
  return reason + " " + doing + " address " + Hex(report.accessAddress);
}

std::string FaultFrameLine(const FaultFrame& frame, int index) {
  std::string line = "  #" + std::to_string(index) + " ";
  if (frame.modulePath.empty()) return line + Hex(frame.address);
  // Either kind of slash ends the directory part; a path with neither is kept whole.
  const std::size_t slash = frame.modulePath.find_last_of("\\/");
  return line + frame.modulePath.substr(slash == std::string::npos ? 0 : slash + 1) + "+" + Hex(frame.offset);
}

}  // namespace hostapp
