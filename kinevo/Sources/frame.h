// kinevo's frame: one request line in, one action, one result line out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "desktop/platform.h"
#include "types.h"

namespace kinevo {

// A request line longer than this is refused unread: no action needs more.
inline constexpr std::size_t kMaxRequestBytes = 8u << 20;

struct NoInput {};
struct TooLarge {};
// The bytes of the first line without its line feed, or why there is none.
using RequestLine = std::variant<std::string, NoInput, TooLarge>;

// Reads up to the first line feed or the end of the input, and no further
// than that read needs: a caller may keep its end open after the line feed.
RequestLine read_request_line(int fd);

// The handler of the named action, compared exactly. Every action that would
// act on the desktop is refused when the platform can't act; check_permissions
// is answered here, and so is an unknown name.
ActionResponse dispatch(const ActionRequest& request, Platform& platform);

// The result as one compact line with sorted keys and a line feed.
void writeResponse(const ActionResponse& response, int fd);

// The whole run: the exit status (0 once dispatched, 1 when no request could
// be read). The platform is made only when an action is dispatched.
int run_kinevo(int in_fd, int out_fd, const std::function<std::unique_ptr<Platform>()>& make_platform);

}  // namespace kinevo
