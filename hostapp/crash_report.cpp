#include "crash_report.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TICKWELL_CRASH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TICKWELL_CRASH_ASAN 1
#endif
#endif

#ifdef TICKWELL_CRASH_ASAN
// The sanitizers end a process with _exit(1) unless told to abort; aborting
// runs our SIGABRT handler, so a fault the sanitizer reports still gets its
// raw report. Only a program that installs the handlers links this file;
// ASAN_OPTIONS and UBSAN_OPTIONS still override it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "abort_on_error=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "abort_on_error=1";
}
#endif

namespace hostapp {

namespace {

// -- The child's side: system calls only from here to the supervisor's side.

constexpr const char kBeginMarker[] = "TICKWELL-CRASH-BEGIN";
constexpr const char kEndMarker[] = "TICKWELL-CRASH-END";
constexpr int kFormatVersion = 1;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// The frames written after the pc. A stack overflow has many thousands: its
// innermost say where it ran out, and the outermost (kOutermostFrames) which
// call started it.
constexpr int kMaxFrames = 128;
// Room for the handler's own frames before the faulting one: under a
// sanitizer, its report and abort sit between them.
constexpr int kMaxWalk = kMaxFrames + 96;
constexpr int kOutermostFrames = 32;
// A corrupt stack could lead the walk round in circles.
constexpr long kWalkLimit = 1000 * 1000;
// The handler, libgcc's unwinder and, under a sanitizer, its whole report run
// on this stack.
constexpr std::size_t kAltStackSize = 256 * 1024;

std::atomic<int> gReportFd{-1};
// The thread writing a report, 0 when none is. A fault on another thread
// meanwhile waits: the one report ends the process.
std::atomic<int> gWriter{0};

// Under a sanitizer: its handlers for the signals it handles itself, run
// after ours has noted the fault.
struct sigaction gSanitizerHandler[NSIG];
bool gHandOver[NSIG];

struct Fault {
  int signal = 0;
  int code = 0;
  std::uint64_t address = 0;
  bool hasAddress = false;
  std::uint64_t pc = 0;
  bool hasPc = false;
  std::uint64_t sp = 0;
  bool hasSp = false;
  int tid = 0;
  bool stackRequest = false;
};

// A fault handed to the sanitizer, whose abort writes its report.
Fault gNoted;
std::atomic<bool> gHasNoted{false};

struct Walk {
  std::uintptr_t frames[kMaxWalk];
  // The frames past kMaxWalk, the last kOutermostFrames of them.
  std::uintptr_t outermost[kOutermostFrames];
  long total;
  std::uintptr_t At(long index) const {
    return index < kMaxWalk ? frames[index] : outermost[(index - kMaxWalk) % kOutermostFrames];
  }
};
Walk gWalk;
char gMapsBuffer[4096];

int Gettid() { return static_cast<int>(syscall(SYS_gettid)); }

bool CarriesAddress(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
}

Fault FaultOf(int signal, const siginfo_t* info, const void* context, bool stackRequest) {
  Fault fault;
  fault.signal = signal;
  fault.code = info != nullptr ? info->si_code : 0;
  // A signal sent with kill or raise (si_code <= 0) has the sender in place
  // of an address.
  if (info != nullptr && info->si_code > 0 && CarriesAddress(signal)) {
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault.hasAddress = true;
  }
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc != nullptr) {
#if defined(__x86_64__)
    fault.pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    fault.sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    fault.hasPc = fault.hasSp = true;
#elif defined(__aarch64__)
    fault.pc = uc->uc_mcontext.pc;
    fault.sp = uc->uc_mcontext.sp;
    fault.hasPc = fault.hasSp = true;
#endif
  }
  fault.tid = Gettid();
  fault.stackRequest = stackRequest;
  return fault;
}

// Lines assembled in a small buffer and written whole where they fit, so a
// report cut by death mostly ends at a line's end.
class ReportWriter {
 public:
  explicit ReportWriter(int fd) : fd_(fd) {}
  ~ReportWriter() { Flush(); }
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  ReportWriter& Text(const char* text) { return Bytes(text, std::strlen(text)); }
  ReportWriter& Bytes(const char* bytes, std::size_t size) {
    if (size > sizeof(buffer_) - used_) Flush();
    if (size > sizeof(buffer_)) return Raw(bytes, size);
    std::memcpy(buffer_ + used_, bytes, size);
    used_ += size;
    return *this;
  }
  ReportWriter& Decimal(long long value) {
    char digits[24];
    int n = 0;
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    return Reversed(digits, n);
  }
  ReportWriter& Hex(std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    digits[n++] = 'x';
    digits[n++] = '0';
    return Reversed(digits, n);
  }
  ReportWriter& EndLine() {
    Bytes("\n", 1);
    return *this;
  }
  void Flush() {
    Raw(buffer_, used_);
    used_ = 0;
  }

 private:
  ReportWriter& Reversed(const char* digits, int n) {
    char text[24];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    return Bytes(text, static_cast<std::size_t>(n));
  }
  ReportWriter& Raw(const char* bytes, std::size_t size) {
    while (size > 0 && fd_ >= 0) {
      const ssize_t n = write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      // The supervisor is gone, or the pipe broke: nobody reads the rest.
      if (n <= 0) {
        fd_ = -1;
        break;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return *this;
  }

  int fd_;
  char buffer_[1024];
  std::size_t used_ = 0;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  if (walk->total >= kWalkLimit) return _URC_END_OF_STACK;
  const std::uintptr_t ip = _Unwind_GetIP(context);
  if (walk->total < kMaxWalk) {
    walk->frames[walk->total] = ip;
  } else {
    walk->outermost[(walk->total - kMaxWalk) % kOutermostFrames] = ip;
  }
  ++walk->total;
  return _URC_NO_REASON;
}

// libgcc's unwinder, the one C++ exceptions use, is loaded with every C++
// program; it reads the unwind tables and passes through the signal frame
// to the faulting thread's own frames. Its first call does one-time set-up
// (a pthread_once, the lazy binding), which InstallCrashHandlers does.
// It takes no lock of its own, only the dynamic loader's while it looks up
// a module (dl_iterate_phdr): a fault while another thread holds that lock
// (in the middle of a dlopen) waits for it.
void WalkStack() {
  gWalk.total = 0;
  _Unwind_Backtrace(&CollectFrame, &gWalk);
}

void WriteFrames(ReportWriter& out, const Fault& fault) {
  WalkStack();
  long first = 0;
  if (fault.hasPc) {
    out.Text("frame ").Hex(fault.pc).EndLine();
    out.Flush();
    // The walk starts in this handler; the thread's own frames start after
    // the pc, where the unwinder came through the signal frame.
    first = -1;
    for (long i = 0; i < gWalk.total && i < kMaxWalk; ++i) {
      if (gWalk.frames[i] == fault.pc) {
        first = i + 1;
        break;
      }
    }
    // It never got there (no unwind tables on the way): the pc alone.
    if (first < 0) return;
  }
  // The outermost frame (_start's) returns to nowhere.
  const long total = gWalk.total > 0 && gWalk.At(gWalk.total - 1) == 0 ? gWalk.total - 1 : gWalk.total;
  const long innerEnd = total < first + kMaxFrames ? total : first + kMaxFrames;
  for (long i = first; i < innerEnd; ++i) out.Text("frame ").Hex(gWalk.At(i)).EndLine();
  const long outerStart = total - kOutermostFrames > innerEnd ? total - kOutermostFrames : innerEnd;
  if (outerStart > innerEnd) out.Text("skipped ").Decimal(outerStart - innerEnd).EndLine();
  for (long i = outerStart; i < total; ++i) out.Text("frame ").Hex(gWalk.At(i)).EndLine();
}

void WriteMaps(ReportWriter& out) {
  out.Text("maps").EndLine();
  out.Flush();
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    bool endsLine = true;
    for (;;) {
      const ssize_t n = read(fd, gMapsBuffer, sizeof(gMapsBuffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.Bytes(gMapsBuffer, static_cast<std::size_t>(n));
      endsLine = gMapsBuffer[n - 1] == '\n';
    }
    close(fd);
    if (!endsLine) out.EndLine();
  }
  out.Text("end-maps").EndLine();
}

void WriteReport(const Fault& fault) {
  const int fd = gReportFd.load();
  if (fd < 0) return;
  ReportWriter out(fd);
  out.Text(kBeginMarker).Text(" ").Decimal(kFormatVersion).EndLine();
  out.Text("signal ").Decimal(fault.signal).EndLine();
  out.Text("code ").Decimal(fault.code).EndLine();
  if (fault.hasAddress) out.Text("address ").Hex(fault.address).EndLine();
  if (fault.hasPc) out.Text("pc ").Hex(fault.pc).EndLine();
  if (fault.hasSp) out.Text("sp ").Hex(fault.sp).EndLine();
  const int pid = getpid();
  out.Text("pid ").Decimal(pid).EndLine();
  out.Text("tid ").Decimal(fault.tid).EndLine();
  out.Text("main-thread ").Decimal(fault.tid == pid ? 1 : 0).EndLine();
  out.Text("stack-request ").Decimal(fault.stackRequest ? 1 : 0).EndLine();
  out.Flush();
  WriteFrames(out, fault);
  out.Flush();
  WriteMaps(out);
  out.Text(kEndMarker).EndLine();
}

// Waits while another thread writes its report; true when this thread is the
// one writing already (a fault in the writing, or the abort that ends a
// sanitizer's report of a fault noted here).
bool TakeWriter(int tid) {
  for (;;) {
    int owner = 0;
    if (gWriter.compare_exchange_strong(owner, tid)) return false;
    if (owner == tid) return true;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void DieOf(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // Only if the signal could not kill it.
  _exit(128 + signal);
}

extern "C" void OnFault(int signal, siginfo_t* info, void* context) {
  const int tid = Gettid();
  if (TakeWriter(tid)) {
    if (signal == SIGABRT && gHasNoted.exchange(false) && gNoted.tid == tid) WriteReport(gNoted);
    DieOf(signal);
  }
  if (signal > 0 && signal < NSIG && gHandOver[signal]) {
    gNoted = FaultOf(signal, info, context, false);
    gHasNoted.store(true);
    const struct sigaction& theirs = gSanitizerHandler[signal];
    if ((theirs.sa_flags & SA_SIGINFO) != 0) {
      theirs.sa_sigaction(signal, info, context);
    } else {
      theirs.sa_handler(signal);
    }
    // It came back without ending the process: the report is ours to write.
    if (!gHasNoted.exchange(false)) DieOf(signal);
  }
  WriteReport(FaultOf(signal, info, context, false));
  DieOf(signal);
}

extern "C" void OnStackRequest(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const int tid = Gettid();
  if (!TakeWriter(tid)) {
    WriteReport(FaultOf(signal, info, context, true));
    gWriter.store(0);
  }
  errno = savedErrno;
}

// The main thread's stays for the life of the process: a plugin's static
// destructors at exit can still overflow it.
void* MapAltStack() {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
  void* memory =
      mmap(nullptr, kAltStackSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // A handler that runs out of its stack faults here rather than writing
  // over whatever lies below.
  mprotect(memory, guard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + guard;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAltStackSize + guard);
    return nullptr;
  }
  return memory;
}

struct ThreadAltStack {
  void* memory = nullptr;
  bool permanent = false;
  ~ThreadAltStack() {
    if (memory == nullptr || permanent) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    const long page = sysconf(_SC_PAGESIZE);
    munmap(memory, kAltStackSize + (page > 0 ? static_cast<std::size_t>(page) : 4096));
  }
};
thread_local ThreadAltStack tAltStack;

void Install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // A report of a fault is not interrupted by a request for the stack.
  if (signal != kStackRequestSignal) sigaddset(&action.sa_mask, kStackRequestSignal);
  struct sigaction previous {};
  sigaction(signal, &action, &previous);
#ifdef TICKWELL_CRASH_ASAN
  // The sanitizer's own handler (handle_segv, handle_sigbus, handle_sigfpe)
  // explains a memory fault far better than a raw report: it runs first.
  const bool theirs = (previous.sa_flags & SA_SIGINFO) != 0
                          ? previous.sa_sigaction != nullptr && previous.sa_sigaction != handler
                          : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (theirs && !gHandOver[signal]) {
    gSanitizerHandler[signal] = previous;
    gHandOver[signal] = true;
  }
#endif
}

}  // namespace

void UseAlternateStackOnThisThread() {
  if (tAltStack.memory != nullptr) return;
  tAltStack.memory = MapAltStack();
}

void InstallCrashHandlers(int reportFd) {
  gReportFd.store(reportFd);
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (tAltStack.memory == nullptr) {
    tAltStack.memory = MapAltStack();
    tAltStack.permanent = true;
  }
  // The unwinder's one-time set-up, now rather than in a handler.
  WalkStack();
  for (int signal : kFaultSignals) Install(signal, &OnFault);
  Install(kStackRequestSignal, &OnStackRequest);
}

// -- The supervisor's side ------------------------------------------------------

namespace {

bool ReadNumber(std::string_view text, std::uint64_t* value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    text.remove_prefix(2);
    base = 16;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ReadInt(std::string_view text, int* value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  if (!ReadNumber(text, &magnitude) || magnitude > 0x7fffffffULL) return false;
  *value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
  return true;
}

// One report from just after its begin line; whole lines only.
bool ParseFrom(std::string_view rest, CrashReport* out) {
  CrashReport report;
  bool haveSignal = false;
  bool inMaps = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(start, end - start);
    start = end + 1;
    if (inMaps) {
      if (line == "end-maps") {
        inMaps = false;
      } else {
        report.maps.append(line.data(), line.size()).push_back('\n');
      }
      continue;
    }
    if (line == kEndMarker) {
      report.complete = true;
      break;
    }
    if (line == "maps") {
      inMaps = true;
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    std::uint64_t number = 0;
    int small = 0;
    bool ok = true;
    if (key == "signal") {
      ok = ReadInt(value, &report.signal);
      haveSignal = ok;
    } else if (key == "code") {
      ok = ReadInt(value, &report.code);
    } else if (key == "address") {
      ok = report.hasFaultAddress = ReadNumber(value, &report.faultAddress);
    } else if (key == "sp") {
      ok = report.hasStackPointer = ReadNumber(value, &report.stackPointer);
    } else if (key == "pid") {
      ok = ReadInt(value, &report.pid);
    } else if (key == "tid") {
      ok = ReadInt(value, &report.tid);
    } else if (key == "main-thread") {
      ok = ReadInt(value, &small);
      report.mainThread = small != 0;
    } else if (key == "stack-request") {
      ok = ReadInt(value, &small);
      report.stackRequest = small != 0;
    } else if (key == "skipped") {
      ok = ReadInt(value, &report.skippedFrames);
      report.skippedAfter = report.frames.size();
    } else if (key == "frame") {
      ok = ReadNumber(value, &number);
      if (ok) report.frames.push_back(number);
    }
    // A line that does not read is not the report's any more.
    if (!ok) break;
  }
  if (!haveSignal) return false;
  *out = std::move(report);
  return true;
}

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
  unsigned devMajor = 0;
  unsigned devMinor = 0;
  std::uint64_t inode = 0;
  std::string perms;
  std::string path;
  bool deleted = false;
};

std::vector<Mapping> ReadMaps(const std::string& maps) {
  std::vector<Mapping> mappings;
  std::size_t start = 0;
  while (start < maps.size()) {
    std::size_t end = maps.find('\n', start);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(start, end - start);
    start = end + 1;
    Mapping m;
    unsigned long long from = 0, to = 0, offset = 0, inode = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &from, &to, perms, &offset, &m.devMajor,
                    &m.devMinor, &inode, &pathAt) < 7) {
      continue;
    }
    m.start = from;
    m.end = to;
    m.offset = offset;
    m.inode = inode;
    m.perms = perms;
    m.path = line.substr(static_cast<std::size_t>(pathAt));
    constexpr std::string_view kDeleted = " (deleted)";
    if (m.path.size() >= kDeleted.size() &&
        m.path.compare(m.path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      m.path.resize(m.path.size() - kDeleted.size());
      m.deleted = true;
    }
    mappings.push_back(std::move(m));
  }
  return mappings;
}

const Mapping* MappingAt(const std::vector<Mapping>& mappings, std::uint64_t address) {
  for (const Mapping& m : mappings) {
    if (address >= m.start && address < m.end) return &m;
  }
  return nullptr;
}

// Where the file holding `m` was loaded: its mapping at file offset 0 nearest
// below (one file can be loaded twice).
std::uint64_t LoadBase(const std::vector<Mapping>& mappings, const Mapping& m) {
  std::uint64_t base = m.start - m.offset;
  bool found = false;
  for (const Mapping& other : mappings) {
    if (other.offset != 0 || other.path != m.path || other.inode != m.inode || other.start > m.start)
      continue;
    if (!found || other.start > base) base = other.start;
    found = true;
  }
  return base;
}

// The file at the path is still the one that was mapped, as far as can be
// told: where the device numbers agree (not across an overlay), the inode too.
bool SameFileAsMapped(const Mapping& m) {
  if (m.deleted) return false;
  struct stat st {};
  if (stat(m.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (major(st.st_dev) == m.devMajor && minor(st.st_dev) == m.devMinor) return st.st_ino == m.inode;
  return true;
}

// Separate debug files are not looked for: the modules we build carry their
// own, and a search could go to the network (debuginfod) while a crash is
// being reported. Without them a system library still names its exported
// functions from its dynamic symbols.
int NoSeparateDebuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                        char**) {
  return -1;
}

std::string Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SourceText(const char* file, Dwarf_Word line) {
  return FileName(file) + ":" + std::to_string(line);
}

// The name of a function's DIE, an inlined one's through its abstract
// origin: the linkage name demangled, which says whose member it is, else
// the plain name.
std::string DieFunctionName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (const int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (dwarf_attr_integrate(die, name, &attribute) != nullptr) {
      if (const char* text = dwarf_formstring(&attribute)) return Demangled(text);
    }
  }
  if (dwarf_attr_integrate(die, DW_AT_name, &attribute) != nullptr) {
    if (const char* text = dwarf_formstring(&attribute)) return text;
  }
  return {};
}

// An optimised build inlines functions into their callers: the functions
// inlined at `lookup`, innermost first, each a frame of its own at the same
// address (as `addr2line -i` shows them). `outer`, the function the symbol
// table names there, gets the line it called the outermost of them from.
std::vector<CrashFrame> InlinedAt(Dwfl_Module* module, Dwarf_Addr lookup, CrashFrame* outer) {
  std::vector<CrashFrame> inlined;
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(module, lookup, &bias);
  if (cu == nullptr) return inlined;
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes(cu, lookup - bias, &scopes);
  std::unique_ptr<Dwarf_Die, decltype(&std::free)> owned(scopes, &std::free);
  Dwarf_Files* files = nullptr;
  std::size_t fileCount = 0;
  if (dwarf_getsrcfiles(cu, &files, &fileCount) != 0) files = nullptr;
  std::string source = outer->source;
  for (int i = 0; i < count; ++i) {
    Dwarf_Die* scope = &scopes[i];
    if (dwarf_tag(scope) != DW_TAG_inlined_subroutine) {
      if (dwarf_tag(scope) == DW_TAG_subprogram) break;
      continue;
    }
    CrashFrame frame = *outer;
    frame.function = DieFunctionName(scope);
    frame.source = source;
    frame.inlined = true;
    inlined.push_back(std::move(frame));
    // Where it was called from is the line of the frame that holds it.
    source.clear();
    Dwarf_Attribute attribute;
    Dwarf_Word callFile = 0;
    Dwarf_Word callLine = 0;
    if (files != nullptr && dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attribute), &callFile) == 0 &&
        dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attribute), &callLine) == 0 && callLine > 0) {
      if (const char* file = dwarf_filesrc(files, callFile, nullptr, nullptr))
        source = SourceText(file, callLine);
    }
  }
  outer->source = source;
  return inlined;
}

struct DwflDeleter {
  void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGSYS:
      return "SIGSYS";
    default:
      return nullptr;
  }
}

const char* FpeCause(int code) {
  switch (code) {
    case FPE_INTDIV:
      return "integer divide by zero";
    case FPE_INTOVF:
      return "integer overflow";
    case FPE_FLTDIV:
      return "floating-point divide by zero";
    case FPE_FLTOVF:
      return "floating-point overflow";
    case FPE_FLTUND:
      return "floating-point underflow";
    case FPE_FLTRES:
      return "floating-point inexact result";
    case FPE_FLTINV:
      return "floating-point invalid operation";
    default:
      return nullptr;
  }
}

std::string HexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// A fault next to the stack pointer at an address nothing usable is mapped
// at: the thread ran off the end of its stack into the guard gap below it
// (a call or a frame's set-up touches at most a page or two below the
// pointer; a large frame touches above it).
constexpr std::uint64_t kStackReach = 64 * 1024;

bool IsStackOverflow(const CrashReport& report) {
  if (report.signal != SIGSEGV || !report.hasFaultAddress || !report.hasStackPointer) return false;
  const std::uint64_t a = report.faultAddress;
  const std::uint64_t sp = report.stackPointer;
  const std::uint64_t distance = a > sp ? a - sp : sp - a;
  if (distance > kStackReach) return false;
  const std::vector<Mapping> mappings = ReadMaps(report.maps);
  if (mappings.empty()) return false;
  const Mapping* at = MappingAt(mappings, a);
  // The main thread's stack has a gap below it, a thread's a guard page
  // mapped with no access.
  return at == nullptr || at->perms.compare(0, 3, "---") == 0;
}

}  // namespace

bool ParseCrashReport(std::string_view bytes, CrashReport* report) {
  const std::string_view marker = kBeginMarker;
  std::size_t searchEnd = bytes.size();
  while (searchEnd > 0) {
    const std::size_t at = bytes.rfind(marker, searchEnd - 1);
    if (at == std::string_view::npos) break;
    searchEnd = at;
    if (at > 0 && bytes[at - 1] != '\n') continue;
    const std::size_t lineEnd = bytes.find('\n', at);
    if (lineEnd == std::string_view::npos) continue;
    if (ParseFrom(bytes.substr(lineEnd + 1), report)) return true;
  }
  return false;
}

std::vector<CrashFrame> Symbolise(const CrashReport& report) {
  std::vector<CrashFrame> frames;
  const std::vector<Mapping> mappings = ReadMaps(report.maps);

  static const Dwfl_Callbacks callbacks = {
      nullptr,  // find_elf: every module is reported with its file
      &NoSeparateDebuginfo,
      &dwfl_offline_section_address,
      nullptr,
  };
  std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&callbacks));
  if (dwfl) dwfl_report_begin(dwfl.get());

  struct Module {
    std::string path;
    std::uint64_t base = 0;
    Dwfl_Module* dwfl = nullptr;
  };
  std::map<std::pair<std::string, std::uint64_t>, Module> modules;

  for (std::size_t i = 0; i < report.frames.size(); ++i) {
    CrashFrame frame;
    frame.address = report.frames[i];
    frame.offset = frame.address;
    const Mapping* m = MappingAt(mappings, frame.address);
    if (m != nullptr && !m->path.empty()) {
      frame.modulePath = m->path;
      if (m->path[0] == '[') {
        frame.offset = frame.address - m->start;
      } else {
        const std::uint64_t base = LoadBase(mappings, *m);
        auto [it, added] = modules.try_emplace({m->path, base});
        if (added) {
          it->second.path = m->path;
          it->second.base = base;
          if (dwfl && SameFileAsMapped(*m)) {
            it->second.dwfl = dwfl_report_elf(dwfl.get(), m->path.c_str(), m->path.c_str(), -1, base, false);
          }
        }
        // Without the file, the usual first segment at virtual address 0.
        frame.offset = frame.address - base;
      }
    }
    frames.push_back(std::move(frame));
  }
  if (dwfl) dwfl_report_end(dwfl.get(), nullptr, nullptr);

  std::vector<CrashFrame> expanded;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    CrashFrame& frame = frames[i];
    const Mapping* m =
        frame.modulePath.empty() || frame.modulePath[0] == '[' ? nullptr : MappingAt(mappings, frame.address);
    const auto it = m != nullptr ? modules.find({frame.modulePath, LoadBase(mappings, *m)}) : modules.end();
    if (it == modules.end() || it->second.dwfl == nullptr) {
      expanded.push_back(std::move(frame));
      continue;
    }
    Dwfl_Module* module = it->second.dwfl;
    Dwarf_Addr bias = 0;
    if (dwfl_module_getelf(module, &bias) != nullptr) frame.offset = frame.address - bias;
    // A return address is the instruction after the call: one byte back is
    // the call itself, in the caller's line (and function, for a call to a
    // function that never returns at the very end of its caller).
    const Dwarf_Addr lookup = i == 0 ? frame.address : frame.address - 1;
    if (const char* name = dwfl_module_addrname(module, lookup)) frame.function = Demangled(name);
    if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
      int lineNumber = 0;
      const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
      if (file != nullptr && lineNumber > 0) frame.source = SourceText(file, lineNumber);
    }
    for (CrashFrame& inlined : InlinedAt(module, lookup, &frame)) expanded.push_back(std::move(inlined));
    expanded.push_back(std::move(frame));
  }
  return expanded;
}

std::string SignalText(int signal) {
  const char* name = SignalName(signal);
  return name != nullptr ? name : "signal " + std::to_string(signal);
}

std::string CrashReason(const CrashReport& report) {
  std::string reason = SignalText(report.signal);
  if (report.stackRequest) return reason + " (stack request)";
  if ((report.signal == SIGSEGV || report.signal == SIGBUS) && report.hasFaultAddress) {
    reason += " at address " + HexText(report.faultAddress);
    if (IsStackOverflow(report)) reason += " (stack overflow)";
  } else if (report.signal == SIGFPE) {
    if (const char* cause = FpeCause(report.code)) reason += std::string(" (") + cause + ")";
  }
  return reason;
}

std::string FrameLine(const CrashFrame& frame, int index) {
  std::string line = "  #" + std::to_string(index) + " ";
  if (frame.modulePath.empty()) {
    line += HexText(frame.address);
  } else {
    line += FileName(frame.modulePath) + "+" + HexText(frame.offset);
  }
  if (!frame.function.empty()) line += " " + frame.function;
  if (!frame.source.empty()) line += " at " + frame.source;
  if (frame.inlined) line += " (inlined)";
  return line;
}

}  // namespace hostapp
