// The pages and the raw HTTP responses of the sign-in callback listener.
#pragma once

#include <string>

namespace nalvo::accounts {

// Status line, Content-Type, Content-Length, Connection: close, then the body.
std::string simple_response(const std::string& status_line, const std::string& content_type, const std::string& body);

// Shown to every request that does not complete the sign-in.
const std::string& waiting_page();
// Shown once the tokens are stored; closes itself after 5 seconds.
std::string login_result_page(bool zh);
// Shown when the token could not be stored.
std::string login_error_page(bool zh);

}  // namespace nalvo::accounts
