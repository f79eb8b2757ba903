// The trace's vocabulary: every event the host writes, one JSON object per
// line, with its fields in this order (hostrt/json_line.h says how texts and
// numbers are written). Each function returns one finished line; a caller
// builds it only while the trace is on (Trace::On()), so a run without a
// trace pays nothing for it.
//
//   console   "text"                     a console line, as it is written
//   exec      "text"                     a line run as console input, before it runs
//   file      "op":"load", "path"        a cfg file, before it is read
//   register  "name", "default", "description", "searchable", "hasMin",
//             "min", "hasMax", "max", "save"
//                                        a registerCvar call, with all it was
//                                        given, before the host acts on it
//   cvar      "name", "type", "old", "value"
//                                        a variable set ("type" names the
//                                        setValue overload), before its hooks
//   timer     "frame"                    a timer, as it fires
//   canvas    "frame", "op", then the op's own fields (see CanvasEvent)
//   plugin    "op":"load", "path", "name" | "op":"unload", "path" |
//             "op":"refuse", "path", "error"
//   threw     "plugin", "call", "error"  a plugin call that threw, each time:
//                                        the console line of a repeat is
//                                        folded into a count
//   crash     "plugin", "call", "reason", "frames" [{"module", "offset"}]
//                                        the last event of a host process
//                                        that a plugin crashed or hung:
//                                        tickwell-host's supervisor writes
//                                        it after the process died
//                                        (hostapp/supervisor.cpp)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "hostrt/host.h"

namespace hostrt::detail {

struct CvarRegistration;

// Where the trace's lines go: one for the host, its sink set by whoever
// drives the host, written by every part that sees an event.
class Trace {
 public:
  bool On() const { return static_cast<bool>(sink_); }
  void Write(const std::string& jsonLine) const {
    if (sink_) sink_(jsonLine);
  }
  void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

 private:
  std::function<void(const std::string&)> sink_;
};

std::string ConsoleEvent(std::string_view text);
std::string ExecEvent(std::string_view text);
std::string FileLoadEvent(std::string_view path);
std::string RegisterEvent(const CvarRegistration& registration);
std::string CvarEvent(std::string_view name, std::string_view type, std::string_view oldValue,
                      std::string_view value);
std::string TimerEvent(std::uint64_t frame);
// The op's fields: GetStringSize "text", "sx", "sy", "result" [x, y];
// SetPosition "x", "y"; SetColor "r", "g", "b", "a"; FillBox "w", "h";
// DrawString "text", "sx", "sy", "shadow", "wrap".
std::string CanvasEvent(const CanvasCall& call);
std::string PluginLoadEvent(std::string_view path, std::string_view name);
std::string PluginUnloadEvent(std::string_view path);
std::string PluginRefuseEvent(std::string_view path, std::string_view error);
std::string ThrewEvent(std::string_view plugin, std::string_view call, std::string_view error);

}  // namespace hostrt::detail
