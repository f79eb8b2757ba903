// The canvas handed to a drawable: each call is recorded by the frame, traced
// and passed to the backend that draws.
#include "state.h"

using pluginsdk::detail::CanvasState;

CanvasWrapper::CanvasWrapper(std::shared_ptr<CanvasState> state) : state_(std::move(state)) {}

void CanvasWrapper::SetPosition(Vector2F position) {
  if (!state_ || !state_->live) return;
  state_->position = position;
  hostrt::CanvasCall& call = state_->host->Record(hostrt::CanvasCall::Op::SetPosition);
  call.position = position;
  state_->host->TraceCanvas(call);
}

void CanvasWrapper::SetColor(LinearColor color) {
  if (!state_ || !state_->live) return;
  state_->color = color;
  hostrt::CanvasCall& call = state_->host->Record(hostrt::CanvasCall::Op::SetColor);
  call.color = color;
  state_->host->TraceCanvas(call);
}

void CanvasWrapper::FillBox(Vector2 size) {
  if (!state_ || !state_->live) return;
  hostrt::Host::Impl& host = *state_->host;
  hostrt::CanvasCall& call = host.Record(hostrt::CanvasCall::Op::FillBox);
  call.size = size;
  host.TraceCanvas(call);
  host.backend->FillBox(state_->position, size, state_->color);
}

Vector2F CanvasWrapper::GetStringSize(std::string text, float xScale, float yScale) {
  if (!state_ || !state_->live) return {};
  hostrt::Host::Impl& host = *state_->host;
  const Vector2F result = host.backend->MeasureText(text, xScale, yScale);
  hostrt::CanvasCall& call = host.Record(hostrt::CanvasCall::Op::GetStringSize);
  call.text = std::move(text);
  call.xScale = xScale;
  call.yScale = yScale;
  call.result = result;
  host.TraceCanvas(call);
  return result;
}

void CanvasWrapper::DrawString(std::string text, float xScale, float yScale, bool dropShadow, bool wrapText) {
  if (!state_ || !state_->live) return;
  hostrt::Host::Impl& host = *state_->host;
  host.backend->DrawText(state_->position, text, xScale, yScale, state_->color, dropShadow, wrapText);
  hostrt::CanvasCall& call = host.Record(hostrt::CanvasCall::Op::DrawString);
  call.text = std::move(text);
  call.xScale = xScale;
  call.yScale = yScale;
  call.dropShadow = dropShadow;
  call.wrap = wrapText;
  host.TraceCanvas(call);
}
