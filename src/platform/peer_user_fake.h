// A stand-in for tests: every peer is the same user unless its port was
// marked as another user's (or as unknown).
#pragma once

#include <map>
#include <mutex>

#include "platform/peer_user.h"

namespace nalvo::platform {

class FakePeerUsers final : public PeerUsers {
 public:
  // The peer connecting from this local port is said to be `who`.
  void mark(std::uint16_t remote_port, PeerUser who) {
    std::lock_guard l(mu_);
    marks_[remote_port] = who;
  }
  // Every peer is said to be `who` unless marked otherwise.
  void set_default(PeerUser who) {
    std::lock_guard l(mu_);
    default_ = who;
  }
  int calls() {
    std::lock_guard l(mu_);
    return calls_;
  }

  PeerUser user_of_peer(const TcpConnection& c) override {
    std::lock_guard l(mu_);
    ++calls_;
    auto it = marks_.find(c.remote.port);
    return it == marks_.end() ? default_ : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::uint16_t, PeerUser> marks_;
  PeerUser default_ = PeerUser::Same;
  int calls_ = 0;
};

}  // namespace nalvo::platform
