#include "platform/curl.h"

#include <gtest/gtest.h>

namespace nalvo::platform {
namespace {

// An address of this machine, however it names it and over http or https, goes to no proxy;
// everything else leaves the proxy to the environment.
TEST(Curl, NoProxyForThisMachine) {
  struct Case {
    const char* address;
    bool no_proxy;
  } cases[] = {
      {"http://127.0.0.1:8080/v1", true},   {"http://127.0.0.2/x", true},        {"http://localhost/x", true},
      {"HTTP://LocalHost:3000/x", true},    {"http://[::1]:5/x", true},           {"https://127.0.0.1/x", true},
      {"https://api.example/v1", false},    {"https://[::1]:8443/v1", true},    {"http://[::ffff:127.0.0.1]/", false}, {"http://127.0.0.1.evil.example/", false},
      {"http://localhost.example/", false}, {"not an address", false},
  };
  for (const auto& c : cases) {
    CurlRequest r;
    r.options = {"-sS", "-m", "15"};
    r.address = c.address;
    std::vector<std::string> want{"-q", "--globoff"};
    if (c.no_proxy) want.insert(want.end(), {"--noproxy", "*"});
    want.insert(want.end(), {"-sS", "-m", "15", "--url", c.address});
    EXPECT_EQ(curl_arguments(r), want) << c.address;
  }
}

}  // namespace
}  // namespace nalvo::platform
