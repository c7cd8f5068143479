/*
 * Forwards each call to the overload that supplies the real desktop and index.
 */
#include "cua_actions/dispatch.h"

#include "cua_actions/windows/actions.h"

namespace nalvo::cua_actions {

nlohmann::json dispatch(const std::string& action, const nlohmann::json& params) {
  return windows::dispatch(action, params);
}

}  // namespace nalvo::cua_actions
