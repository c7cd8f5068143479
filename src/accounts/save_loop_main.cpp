// Test helper: saves into the store under the home folder given as argument
// (with the key named by the second argument),
// round after round, until it is killed. Each round writes every account with
// the round number, so a reader can tell old content from new.
#include <cstdio>
#include <string>

#include "accounts/credential_store.h"
#include "platform/data_protection.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string home = argv[1];
  auto protector = nalvo::platform::make_system_data_protector(argc > 2 ? argv[2] : "credentials");
  nalvo::accounts::CredentialStore store([home] { return std::optional<std::string>(home); }, *protector);
  for (long round = 0;; ++round) {
    for (int a = 0; a < 4; ++a) {
      auto s = store.set("acct_" + std::to_string(a), "round-" + std::to_string(round) + std::string(200, 'x'));
      if (!s.ok()) {
        std::fprintf(stderr, "save failed: %s\n", s.error().c_str());
        return 1;
      }
    }
    if (round == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
