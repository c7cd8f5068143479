/*
 * Builds the HTML pages and the raw HTTP/1.1 response text with which the sign-in listener answers
 * the browser. The result and error pages share one styled shell and run a script that clears the
 * tab's address, while the waiting page is a fixed text with inline styles. A page is only a body:
 * the caller wraps it in a response with its status line and content type before writing it to the
 * socket.
 */
#include "accounts/login_pages.h"

namespace nalvo::accounts {
namespace {

// Goes both into a style block and into a double-quoted style attribute, so font names in it need
// single quotes.
constexpr const char* kBodyStyle =
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;background:#0b1220;color:#e5e7eb;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0";
// Ends without a semicolon because styled_page appends ";box-shadow" to it.
constexpr const char* kCardStyle =
    "max-width:560px;padding:28px 30px;border-radius:16px;background:#111827;border:1px solid #1f2937";

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Escapes only backslash and double quote: a"b becomes "a\"b". Line breaks and a closing script
// tag pass unchanged, so the text must hold neither.
std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The address the browser came back with carries the tokens: it leaves the
// tab's address, and with it the history and anything shown of the tab, at
// once. (These pages are served with no content security policy.)
constexpr const char* kScrubAddress =
    "try{history.replaceState(null,'',location.pathname);}catch(e){}";

// The listener is closed once these pages are sent: an empty icon of their
// own keeps the browser from asking it for one.
std::string styled_page(const std::string& title, const std::string& heading, const std::string& body_html) {
  // All three arguments go in as raw HTML; text from outside would have to be escaped first.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><link rel=\"icon\" href=\"data:,\"><style>"
         "body{" + std::string(kBodyStyle) + "}"
         ".card{" + kCardStyle + ";box-shadow:0 12px 32px rgba(0,0,0,.35)}"
         "h1{font-size:24px;margin:0 0 12px}"
         "p{font-size:15px;line-height:1.6;margin:0;color:#9ca3af}"
         "</style></head><body><div class=\"card\"><h1>" + heading + "</h1>" + body_html + "</div></body></html>";
}

}  // namespace

std::string simple_response(const std::string& status_line, const std::string& content_type, const std::string& body) {
  // The length counts bytes, not characters: two Chinese characters in UTF-8 count as 6.
  return status_line + "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const std::string& waiting_page() {
  // Built on first use and never freed, so the returned reference stays valid.
  static const std::string* page = new std::string(
      std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Waiting for Login</title></head>") +
      "<body style=\"" + kBodyStyle + "\"><div style=\"" + kCardStyle + "\">" +
      "<h1 style=\"font-size:24px;margin:0 0 12px\">Waiting for sign-in</h1>"
      "<p style=\"font-size:15px;line-height:1.6;margin:0;color:#9ca3af\">"
      "Authorization is still in progress. Please wait...</p></div></body></html>");
  return *page;
}

std::string login_result_page(bool zh) {
  std::string t = zh ? "登录完成" : "Login Complete";
  std::string m = zh ? "登录成功，请返回 Nalvo Desktop。" : "Sign-in was successful. You can return to Nalvo Desktop.";
  std::string c = zh ? "页面将在 {seconds} 秒后自动关闭..." : "This page will close automatically in {seconds} seconds...";
  std::string h = zh ? "若未自动关闭，请手动关闭此标签页。"
                     : "If it does not close automatically, please close this tab manually.";
  // The script's n=5 and the "5" put into the paragraph below must agree, or the count jumps when
  // the script first renders. Five one-second ticks bring it to 0, then the tab tries to close,
  // and once more 120 ms later.
  std::string script =
      std::string("<script>") + kScrubAddress + "(function(){var n=5;var tpl=" + js_string(c) +
      ";function render(){var el=document.getElementById('countdown');"
      "if(el){el.textContent=tpl.replace('{seconds}',String(n));}}"
      "function closeNow(){try{window.close();}catch(e){}"
      "setTimeout(function(){try{window.open('','_self');window.close();}catch(e){}},120);}"
      "render();var timer=setInterval(function(){n-=1;if(n<=0){clearInterval(timer);n=0;render();closeNow();}"
      "else{render();}},1000);})();</script>";
  // The script comes after the countdown paragraph, since its first render looks that element up
  // at once.
  return styled_page(t, t,
                     "<p>" + m + "</p><p id=\"countdown\" style=\"font-size:13px;line-height:1.6;margin:10px 0 0;"
                     "color:#9ca3af\">" + replace_all(c, "{seconds}", "5") +
                         "</p><p style=\"font-size:12px;line-height:1.5;margin:8px 0 0;color:#6b7280\">" + h + "</p>" +
                         script);
}

std::string login_error_page(bool zh) {
  std::string t = zh ? "登录未完成" : "Sign-in Failed";
  std::string m = zh ? "无法保存登录信息，请返回 Nalvo Desktop 重试。"
                     : "The sign-in could not be saved. Please return to Nalvo Desktop and try again.";
  // No countdown here: the tab stays open so the message can be read.
  return styled_page(t, t, "<p>" + m + "</p><script>" + kScrubAddress + "</script>");
}

}  // namespace nalvo::accounts
