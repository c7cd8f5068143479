// The desktop actions as the engine host calls them: one request, one result.
//
// dispatch(action, params) performs the named desktop action with its params
// (any JSON value; a value that is not an object has no members) and returns
// the result object {"ok":bool, "error":text | "data":object}, keys sorted.
// It never throws and never ends the program: every failure, an unknown or
// empty action name included, is a result with "ok" false. It blocks the
// calling thread for the whole action (pauses, child processes, capture), so
// call it on a blocking worker thread; several calls may run at once.
//
// Windows performs the actions on the desktop; elsewhere every call answers
// "ok" false, since this program has no desktop backend there.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nalvo::cua_actions {

nlohmann::json dispatch(const std::string& action, const nlohmann::json& params);

}  // namespace nalvo::cua_actions
