/*
 * Tests a chat API's settings by sending one small completion request through curl and returning
 * either the model's reply or a message for the settings page. The arguments are trimmed and
 * checked before curl starts, then the output is split into body and HTTP status, and the body is
 * parsed for the reply. Transport errors and HTTP errors are put into one text form and go through
 * the same table of messages. The public entry point adds a limit on error length.
 */
#include "accounts/api_check.h"

#include <vector>

#include "accounts/credential_store.h"
#include "accounts/settings.h"
#include "accounts/text.h"
#include "common/json/outside.h"
#include "common/web_address.h"
#include "platform/curl.h"

namespace nalvo::accounts {
namespace {

constexpr const char* kUnauthorized = "Authentication failed (401). Please check your API key in Settings.";
constexpr const char* kNoServer = "API server not found. Please check your Base URL in Settings.";
// A chat reply of 16 tokens is a few KiB; anything near this is no such reply.
constexpr std::size_t kMaxReplyBytes = 1 << 20;
// Room for what curl writes after the body.
constexpr std::size_t kMaxOutBytes = kMaxReplyBytes + 256;
constexpr std::size_t kMaxErrorBytes = 400;
// curl's exit code for a transfer that went over --max-filesize.
constexpr int kCurlFileTooLarge = 63;
const std::string kTooLarge = "Invalid API response: the reply is larger than " + std::to_string(kMaxReplyBytes) + " bytes";

constexpr const char* kNotAnAddress = "The Base URL is not a valid address. Please check your Base URL in Settings.";
constexpr const char* kHttpsOnly =
    "The Base URL must use https (plain http only for 127.0.0.1, [::1] or localhost). Please check your Base URL in "
    "Settings.";

// The page shows an error in a small notice: the text is cut to a few hundred
// bytes, at a character boundary.
std::string cut_for_page(std::string text) {
  if (text.size() <= kMaxErrorBytes) return text;
  // text[end] is the first byte to be dropped; while it is a UTF-8 continuation byte, the cut
  // would split a character. If a three-byte character fills bytes 399 to 401, end moves from 400
  // to 399. The ellipsis adds three bytes, so the result can be slightly over the limit.
  std::size_t end = kMaxErrorBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\xE2\x80\xA6";
}

}  // namespace

std::string api_test_request_body(const std::string& model) {
  nlohmann::json body = {
      {"max_tokens", 16},
      {"messages", nlohmann::json::array({{{"content", "Reply with OK only."}, {"role", "user"}}})},
      {"model", model},
      {"stream", false},
      {"temperature", 0},
  };
  // rfind with position 0 tests the prefix, so only models whose name does not start with "nalvo-"
  // get this extra field.
  if (model.rfind("nalvo-", 0) != 0) body["chat_template_kwargs"] = {{"enable_thinking", true}};
  // Ill-formed UTF-8 in the model name is replaced; the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Finds the first row whose needle occurs anywhere in the text, so order matters: "API error 503:
// Connection refused" gives the 503 message because the status rows come first. Text that matches
// no row is returned unchanged.
std::string sanitize_api_test_error(const std::string& e) {
  struct Row {
    const char* needle;
    std::string result;
  };
  // Built on the first call and never deleted, so no destructor runs for it at exit.
  static const std::vector<Row>* rows = new std::vector<Row>{
      {"API error 400", "Request error (400). The model may not support this input type. Try a different approach."},
      {"API error 401", kUnauthorized},
      {"API error 402", std::string("Insufficient credits (402). Please top up at ") + kAccountConsoleAddress + "."},
      {"API error 403", "Access denied (403). Please check your API key permissions."},
      {"API error 404", "Model not found (404). Please check your settings."},
      {"API error 429", "Rate limited (429). Please wait a moment and try again."},
      {"API error 500", "Server error (500). Please try again later."},
      {"API error 502", "Server temporarily unavailable (502). Please try again."},
      {"API error 503", "Service overloaded (503). Please try again later."},
      {"Could not resolve host", kNoServer},
      {"Connection refused", "Cannot connect to API server. Please check your network and Base URL in Settings."},
      {"Failed to connect", "Cannot connect to API server. Please check your network and Base URL in Settings."},
      {"Operation timed out", "Request timed out. Please try again."},
      {"timed out", "Request timed out. Please try again."},
  };
  for (const auto& r : *rows)
    if (e.find(r.needle) != std::string::npos) return r.result;
  return e;
}

namespace {

Result<nlohmann::json> run_api_test(const nlohmann::json& args, const ApiTestEnv& env) {
  // An absent argument and one that is not a string are treated alike.
  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = args.find(k);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::string key = trim_ws(text("apiKey").value_or(""));
  std::string base = trim_ws(text("baseUrl").value_or(""));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (key.empty()) return make_error(kUnauthorized);
  if (base.empty()) return make_error(kNoServer);
  // The key travels as a header line: a line break would start a header of the
  // caller's choosing.
  if (key.find_first_of("\r\n") != std::string::npos)
    return make_error("The API key contains a line break. Please check your API key in Settings.");
  auto model_arg = text("model");
  // The default applies only when the argument is absent or not a string.
  std::string model = model_arg ? trim_ws(*model_arg) : std::string("nalvo-brain");
  // The key goes where the rest of the program's tokens go: over https, or in
  // plain http to this machine only. curl gets exactly the address checked.
  std::string address = encode_web_address(base + "/chat/completions");
  // Runs on the full encoded address, the same string that is later handed to curl, so what was
  // checked is what gets contacted.
  switch (check_web_address(address)) {
    case WebAddressCheck::Allowed: break;
    case WebAddressCheck::Invalid: return make_error(kNotAnAddress);
    // Carries its own error kind, which test_api passes on so that callers can tell this case from
    // other failures.
    case WebAddressCheck::NotHttps: return make_error(kHttpsOnly, ErrorKind::InsecureAddress);
  }

  platform::CurlRequest request;
  request.program = env.curl;
  // The header "@-" makes curl read further headers from standard input, which keeps the key out
  // of the argument list. The -d value starts with a brace, so curl takes it literally and not as
  // a file name. The -w text puts the status code on its own line after the body.
  request.options = {"-sS",
                     "--max-filesize",
                     std::to_string(kMaxReplyBytes),
                     "--proto",
                     "=http,https",
                     "-m",
                     "15",
                     "-X",
                     "POST",
                     "-H",
                     "Content-Type: application/json",
                     "-H",
                     "@-",
                     "-d",
                     api_test_request_body(model),
                     "-w",
                     "\n__STATUS__:%{http_code}"};
  request.address = address;
  request.input = "Authorization: Bearer " + key + "\n";
  request.limit_seconds = 15;
  // curl's --max-filesize stops a reply of announced size at once; a reply of
  // unknown size is stopped once curl's output passes the cap.
  request.max_out = kMaxOutBytes;
  auto ran = platform::run_curl(request);
  if (!ran.ok()) return make_error("Failed to run curl: " + ran.error());
  // Checked before the output is split, because output that was stopped at the cap may lack the
  // status line.
  if (ran.value().out_too_large) return make_error(kTooLarge);
  const platform::CurlRun& run = ran.value();

  std::string out = utf8_lossy(run.out);
  std::string err = trim_ws(utf8_lossy(run.err));
  // Covers runs where curl failed without writing even the status line; its error text is then all
  // there is to report.
  if (run.exit_code != 0 && trim_ws(out).empty())
    return make_error(sanitize_api_test_error(err.empty() ? "API test failed" : err));

  const std::string marker = "\n__STATUS__:";
  std::string body = out, status;
  // Searches from the end, so a body that happens to contain the marker does not hide the real
  // one. Without a marker the status stays empty and counts as an error below.
  if (auto at = out.rfind(marker); at != std::string::npos) {
    body = out.substr(0, at);
    status = trim_ws(out.substr(at + marker.size()));
  }
  // A failed connection also ends here: curl writes status 000, and its error text is appended, as
  // in "API error 000: curl: (6) Could not resolve host", which the table maps to the message
  // about the server. For an HTTP error with nothing on standard error, the body is used.
  if (status != "200")
    return make_error(sanitize_api_test_error("API error " + status + ": " + (err.empty() ? body : err)));
  // The status can be 200 although curl gave up on the size, so the body must not be parsed as if
  // it were complete.
  if (run.exit_code == kCurlFileTooLarge) return make_error(kTooLarge);

  nlohmann::json doc;
  try {
    // The depth is checked before the parser builds the document.
    if (!json_depth_within(body)) return make_error("Invalid API response: the reply nests too deeply");
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return make_error(std::string("Invalid API response: ") + e.what());
  }
  // A reply in an unfamiliar shape still counts as success and shows "OK"; the status has already
  // shown that the request was accepted.
  std::string reply = "OK";
  if (doc.is_object()) {
    auto ch = doc.find("choices");
    if (ch != doc.end() && ch->is_array() && !ch->empty() && (*ch)[0].is_object()) {
      const auto& first = (*ch)[0];
      auto msg = first.find("message");
      auto txt = first.find("text");
      // The chat form, message.content, is preferred and the plain "text" member is the fallback.
      // For example, {"choices":[{"message":{"content":"Hi"}}]} gives "Hi".
      if (msg != first.end() && msg->is_object() && msg->contains("content") && (*msg)["content"].is_string())
        reply = (*msg)["content"].get<std::string>();
      else if (txt != first.end() && txt->is_string())
        reply = txt->get<std::string>();
    }
  }
  reply = trim_ws(reply);
  // A reply that is blank after trimming also shows as "OK".
  if (reply.empty()) reply = "OK";
  return nlohmann::json{{"message", reply}, {"model", model}, {"ok", true}, {"requestId", ""}};
}

}  // namespace

Result<nlohmann::json> test_api(const nlohmann::json& args, const ApiTestEnv& env) {
  auto r = run_api_test(args, env);
  // Makes a new error with the shortened text, so the kind has to be handed over explicitly or it
  // would be lost.
  if (!r.ok()) return make_error(cut_for_page(r.error()), r.failure().kind);
  return r;
}

}  // namespace nalvo::accounts
