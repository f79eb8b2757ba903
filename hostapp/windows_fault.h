// What a supervised child on Windows writes when a plugin kills it, and how
// the supervisor reads it back. The Windows counterpart of crash_report.h,
// smaller: symbols stay as module and offset.
//
// The child's unhandled-exception filter runs in a process that is already
// broken (a bad pointer, perhaps no stack left), so it allocates nothing and
// takes no lock of the C runtime: it formats each line in a small buffer on
// its stack and writes it to the report pipe. It walks the faulting
// thread's stack from the exception's own context with the system's unwind
// tables (RtlVirtualUnwind), and names each address's module with
// GetModuleHandleEx(FROM_ADDRESS) and GetModuleFileName. The filter then
// lets the process end with the exception's code as its exit code.
//
// The report is text, one "key value" line each, between markers; whole
// lines before a cut still read:
//
//   TICKWELL-FAULT-BEGIN 1
//   code 0xc0000005
//   address 0x7ffa1c2b1139      the faulting instruction
//   access write 0x0            access violations: read, write or execute, and the address
//   main-thread 1               0 on a thread the host did not start
//   stack-request 0             1 for the supervisor's answer to a hang
//   frame 0x7ffa1c2b1139 0x1139 Z:\tmp\x\Faulty.dll
//   frame ...                   address, offset in its module, the module's path (none where
//                               no module holds the address); the instruction, then return
//                               addresses, outermost last
//   TICKWELL-FAULT-END
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostapp {

// -- The child's side ---------------------------------------------------------

// Installs the process's unhandled-exception filter, writing its report to
// `reportPipe` (a HANDLE the caller keeps open), and turns off the system's
// crash dialog and debugger. Call it once, early, on the thread that runs
// the plugins: that thread is the report's main thread.
void InstallFaultFilter(void* reportPipe);

// -- The supervisor's side ----------------------------------------------------

struct FaultFrame {
  std::uint64_t address = 0;
  std::uint64_t offset = 0;  // in its module; the address where no module holds it
  std::string modulePath;    // UTF-8; empty where no module holds the address
};

struct FaultReport {
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  std::string access;  // "read", "write", "execute"; empty when the exception has none
  std::uint64_t accessAddress = 0;
  bool mainThread = false;
  bool stackRequest = false;
  std::vector<FaultFrame> frames;
};

// The last report in `bytes`, as far as it got past its code line (a stack
// request has no code); false when there is none.
bool ParseFaultReport(std::string_view bytes, FaultReport* report);

// A report of where a hung thread is, as the supervisor found it: the same
// text as the child's, one frame.
std::string StackRequestReport(const FaultFrame& frame);

// The exception in words: "EXCEPTION_ACCESS_VIOLATION (0xc0000005) at address
// 0x0", "EXCEPTION_INT_DIVIDE_BY_ZERO (0xc0000094)", "exception 0xe0000001".
std::string FaultReason(const FaultReport& report);
// "EXCEPTION_ACCESS_VIOLATION (0xc0000005)": an exit code that is an
// exception's, for a child that wrote no report.
std::string ExceptionWords(std::uint32_t code);
// Whether a process's exit code is an exception's that ended it.
bool IsExceptionExit(std::uint32_t code);

// One line of a backtrace: "  #0 Faulty.dll+0x1139", or "  #3 0x7ffa1c2b1139"
// where no module holds the address.
std::string FaultFrameLine(const FaultFrame& frame, int index);

}  // namespace hostapp
