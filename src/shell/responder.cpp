/*
 * Hands each call's answer to its sink once. An empty sink marks the call as answered, so later
 * answers do nothing and the destructor stays quiet. The answering methods write the text first,
 * then move the sink to a local and clear the member before calling it, so code reached from the
 * sink already finds the call answered.
 */
#include "shell/shell.h"

#include "common/json/writer.h"

namespace nalvo::shell {

namespace {
JsonText dropped_text() {
  JsonText json{{}, ErrorKind::Dropped};
  CompactJsonWriter(json.text).write_string("call dropped without an answer");
  return json;
}
}  // namespace

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}
// A moved-from std::function has an unspecified value, so it is emptied explicitly; otherwise both
// objects might answer.
Responder::Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call about to be overwritten is answered as dropped first, or it would be lost.
    if (sink_) sink_(false, dropped_text());
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}
Responder::~Responder() {
  if (sink_) sink_(false, dropped_text());
}

void Responder::resolve(const Json& value) {
  if (!sink_) return;
  JsonText json;
  append_compact_json(json.text, value);
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(true, std::move(json));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
  if (!sink_) return;
  // Invalid UTF-8 is replaced here; the default handler would throw.
  JsonText json{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(true, std::move(json));
}

void Responder::reject(const std::string& error, ErrorKind kind) {
  if (!sink_) return;
  JsonText json{{}, kind};
  CompactJsonWriter(json.text).write_string(error);
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(false, std::move(json));
}

}  // namespace nalvo::shell
