#include "main/forward.h"

namespace nalvo::main {

Result<std::string> build_request_line(const std::string& method, const nlohmann::json& params) {
  // nlohmann's object keeps its keys in a std::map, so every depth is written
  // in ascending byte order.
  try {
    nlohmann::json req = {{"method", method}, {"params", params}};
    return req.dump();
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

void queue_request(AppState& state, std::string line, std::shared_ptr<shell::Responder> responder) {
  state.sidecar_tx.async_send(std::move(line), [responder](Status s) {
    if (s.ok())
      responder->resolve(nullptr);
    else
      responder->reject(s.error(), shell::ErrorKind::ChannelClosed);  // its one failure
  });
}

}  // namespace nalvo::main
