// Addresses of the maker's services used by the accounts code.
#pragma once

namespace nalvo::accounts {

// Where the browser sign-in starts when the page names no cloud site.
inline constexpr const char* kDefaultCloudWebBase = "https://cloud.nalvo.example";
// The account console the 402 sentence points to (host and path, no scheme).
inline constexpr const char* kAccountConsoleAddress = "cloud.nalvo.example/console";

}  // namespace nalvo::accounts
