#include "crash_report.h"
namespace hostapp {
void InstallCrashHandlers(int) {}
bool ParseCrashReport(std::string_view, CrashReport*) { return false; }
std::vector<CrashFrame> Symbolise(const CrashReport&) { return {}; }
std::string CrashReason(const CrashReport&) { return ""; }
std::string FrameLine(const CrashFrame& f, int i) { return "  #" + std::to_string(i) + " " + f.modulePath; }
}
