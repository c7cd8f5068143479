/*
 * Answers every desktop action, whatever its name or params, with one fixed error result instead
 * of failing to link.
 */
#include "cua_actions/dispatch.h"

#include "protocol/protocol.h"

namespace nalvo::cua_actions {

nlohmann::json dispatch(const std::string& action, const nlohmann::json& /*params*/) {
  (void)action;
  return protocol::error_result("Desktop actions are not available on this platform: "
                                "this build has no desktop backend");
}

}  // namespace nalvo::cua_actions
