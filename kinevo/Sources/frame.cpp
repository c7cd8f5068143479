/*
 * Takes one request line from a descriptor to one result line on another. The bytes are read up to
 * a line feed, made valid UTF-8, then parsed; the resulting request and a newly made platform go
 * to dispatch, whose answer is written out. A failure before dispatch still writes an error line
 * but ends with status 1, while an action that fails is an answered request and ends with 0.
 */
#include "frame.h"

#include <unistd.h>

#include <cerrno>

#include "app_launcher.h"
#include "apple_script.h"
#include "actions.h"
#include "screenshot.h"
#include "unicode.h"

namespace kinevo {

RequestLine read_request_line(int fd) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NoInput{};
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    auto lf = chunk.find('\n');
    bytes.append(chunk.substr(0, lf));
    // Checked after the append, so the buffer can pass the limit by at most one chunk. A carriage
    // return still counts here because it is dropped later.
    if (bytes.size() > kMaxRequestBytes) return TooLarge{};
    if (lf != std::string_view::npos) {
      // From a file, give back what was read past the line feed; a pipe
      // can't take it back, and its writer sends one line anyway.
      if (off_t extra = static_cast<off_t>(chunk.size() - lf - 1); extra > 0) (void)::lseek(fd, -extra, SEEK_CUR);
      if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      return bytes;
    }
  }
  // No bytes before the end of input means no request. A lone line feed instead returns an empty
  // string above, which goes on to the parser and fails there.
  if (bytes.empty()) return NoInput{};
  return bytes;
}

ActionResponse dispatch(const ActionRequest& request, Platform& platform) {
  using Handler = std::function<ActionResponse()>;
  const std::string& a = request.action;
  const auto& p = request.params;
  Handler handler;
  if (a == "screenshot") handler = [&] { return handleScreenshot(platform); };
  else if (a == "click") handler = [&] { return handleClick(request, platform); };
  else if (a == "right_click") handler = [&] { return handleRightClick(request, platform); };
  else if (a == "type") handler = [&] { return handleType(request, platform); };
  else if (a == "press") handler = [&] { return handlePress(p, platform); };
  else if (a == "press_combination") handler = [&] { return handlePressCombination(p, platform); };
  else if (a == "scroll") handler = [&] { return handleScroll(p, platform); };
  else if (a == "drag") handler = [&] { return handleDrag(p, platform); };
  else if (a == "move") handler = [&] { return handleMove(request, platform); };
  else if (a == "open_app") handler = [&] { return handleOpenApp(p, platform); };
  else if (a == "run_applescript") handler = [&] { return handleAppleScript(p, platform); };
  else if (a == "check_permissions") {
    bool screen = platform.can_capture_screen();
    bool accessibility = platform.is_accessibility_trusted();
    return ActionResponse::success({{"accessibility", accessibility}, {"screenRecording", screen}});
  } else {
    return ActionResponse::failure("Unknown action: " + a);
  }
  // Choosing the handler first and running it after this check gives an unknown name its own error
  // even when the platform can't act.
  if (auto reason = platform.unavailable_reason()) return ActionResponse::failure(*reason);
  return handler();
}

void writeResponse(const ActionResponse& response, int fd) {
  std::string line = response.to_line() + "\n";
  std::string_view rest = line;
  // A write may take just part of the line, so the part taken is cut off the front and the rest is
  // tried again.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader is gone; nobody is left to tell
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

int run_kinevo(int in_fd, int out_fd, const std::function<std::unique_ptr<Platform>()>& make_platform) {
  RequestLine line = read_request_line(in_fd);
  if (std::holds_alternative<NoInput>(line)) {
    writeResponse(ActionResponse::failure("No input received on stdin"), out_fd);
    return 1;
  }
  if (std::holds_alternative<TooLarge>(line)) {
    writeResponse(ActionResponse::failure("Invalid request JSON: the request line is longer than " +
                                          std::to_string(kMaxRequestBytes) + " bytes"),
                  out_fd);
    return 1;
  }
  // Decoding comes before parsing so that a stray byte inside a string becomes U+FFFD and the
  // request still parses.
  std::string text = unicode::decode_utf8_lossy(std::get<std::string>(line));
  auto request = ActionRequest::from_json_text(text);
  if (!request) {
    writeResponse(ActionResponse::failure("Invalid request JSON: " + request.error()), out_fd);
    return 1;
  }
  std::unique_ptr<Platform> platform = make_platform();
  writeResponse(dispatch(*request, *platform), out_fd);
  return 0;
}

}  // namespace kinevo
