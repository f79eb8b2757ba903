/*
 * Turns what happens in the host into trace lines. Every event function builds its own JsonLine,
 * appends "event" first and then the other fields in call order, and returns the finished string;
 * nothing is written or kept here, so the caller passes the result on. Canvas events alone take a
 * detour through two helpers, one for the op's name and one for the fields that depend on it.
 */
#include "trace_events.h"

#include "hostrt/json_line.h"
#include "variables.h"

namespace hostrt::detail {
namespace {

// The returned texts are part of the trace format, so renaming one changes what readers of a trace
// must match. They are literals, so the pointer stays valid after the call.
const char* OpName(CanvasCall::Op op) {
  switch (op) {
    case CanvasCall::Op::GetStringSize:
      return "GetStringSize";
    case CanvasCall::Op::SetPosition:
      return "SetPosition";
    case CanvasCall::Op::SetColor:
      return "SetColor";
    case CanvasCall::Op::FillBox:
      return "FillBox";
    case CanvasCall::Op::DrawString:
      return "DrawString";
  }
  // Reached only for a value that no case names; the event then still carries an "op" field.
  return "?";
}

// Appends only what the op uses: a FillBox of 20 by 5 adds "w" 20 and "h" 5, and no position or
// color. An op without a case adds nothing.
void AddCanvasFields(JsonLine& line, const CanvasCall& call) {
  switch (call.op) {
    case CanvasCall::Op::GetStringSize:
      line.Text("text", call.text).Float("sx", call.xScale).Float("sy", call.yScale);
      // The measured size is read from the call, so it must be filled in before the event is
      // built.
      line.FloatPair("result", call.result.X, call.result.Y);
      break;
    case CanvasCall::Op::SetPosition:
      line.Float("x", call.position.X).Float("y", call.position.Y);
      break;
    case CanvasCall::Op::SetColor:
      line.Float("r", call.color.R)
          .Float("g", call.color.G)
          .Float("b", call.color.B)
          .Float("a", call.color.A);
      break;
    case CanvasCall::Op::FillBox:
      line.Integer("w", call.size.X).Integer("h", call.size.Y);
      break;
    case CanvasCall::Op::DrawString:
      line.Text("text", call.text).Float("sx", call.xScale).Float("sy", call.yScale);
      line.Bool("shadow", call.dropShadow).Bool("wrap", call.wrap);
      break;
  }
}

}  // namespace

std::string ConsoleEvent(std::string_view text) {
  return JsonLine().Text("event", "console").Text("text", text).Finish();
}

std::string ExecEvent(std::string_view text) {
  return JsonLine().Text("event", "exec").Text("text", text).Finish();
}

std::string FileLoadEvent(std::string_view path) {
  return JsonLine().Text("event", "file").Text("op", "load").Text("path", path).Finish();
}

// The bounds are written even when their flags are false: a registration left at its defaults
// gives "hasMin" false with "min" 0, so a reader must check the flag before using the number.
std::string RegisterEvent(const CvarRegistration& registration) {
  return JsonLine()
      .Text("event", "register")
      .Text("name", registration.name)
      .Text("default", registration.defaultValue)
      .Text("description", registration.description)
      .Bool("searchable", registration.searchable)
      .Bool("hasMin", registration.hasMin)
      .Float("min", registration.min)
      .Bool("hasMax", registration.hasMax)
      .Float("max", registration.max)
      .Bool("save", registration.save)
      .Finish();
}

// All four parameters have the same type, so the compiler won't catch swapped arguments. The old
// value must still be intact when this runs.
std::string CvarEvent(std::string_view name, std::string_view type, std::string_view oldValue,
                      std::string_view value) {
  return JsonLine()
      .Text("event", "cvar")
      .Text("name", name)
      .Text("type", type)
      .Text("old", oldValue)
      .Text("value", value)
      .Finish();
}

std::string TimerEvent(std::uint64_t frame) {
  // The cast to signed keeps frame numbers up to 2^63 - 1 unchanged.
  return JsonLine().Text("event", "timer").Integer("frame", static_cast<std::int64_t>(frame)).Finish();
}

std::string CanvasEvent(const CanvasCall& call) {
  JsonLine line;
  line.Text("event", "canvas")
      .Integer("frame", static_cast<std::int64_t>(call.frame))
      .Text("op", OpName(call.op));
  // Comes after the shared fields, so that every canvas line starts with the same three.
  AddCanvasFields(line, call);
  return line.Finish();
}

std::string PluginLoadEvent(std::string_view path, std::string_view name) {
  return JsonLine().Text("event", "plugin").Text("op", "load").Text("path", path).Text("name", name).Finish();
}

// Carries no name, so a reader has to pair it with its load event through the path.
std::string PluginUnloadEvent(std::string_view path) {
  return JsonLine().Text("event", "plugin").Text("op", "unload").Text("path", path).Finish();
}

std::string PluginRefuseEvent(std::string_view path, std::string_view error) {
  return JsonLine()
      .Text("event", "plugin")
      .Text("op", "refuse")
      .Text("path", path)
      .Text("error", error)
      .Finish();
}

std::string ThrewEvent(std::string_view plugin, std::string_view call, std::string_view error) {
  return JsonLine().Text("event", "threw").Text("plugin", plugin).Text("call", call).Text("error", error).Finish();
}

}  // namespace hostrt::detail
