#include "shell/shell.h"

namespace nalvo::shell {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}
Responder::Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_(false, Json("call dropped without an answer"));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}
Responder::~Responder() {
  if (sink_) sink_(false, Json("call dropped without an answer"));
}

void Responder::resolve(Json value) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(true, std::move(value));
}

void Responder::reject(std::string error) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(false, Json(std::move(error)));
}

}  // namespace nalvo::shell
