// A stand-in for tests: every peer is the same user unless its port was
// marked as another user's (or as unknown).
#pragma once

#include <map>
#include <mutex>
#include <vector>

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
  // As the Windows tables: an owner may show only once its peer has sent.
  void set_tells_at_once(bool at_once) { at_once_ = at_once; }
  bool tells_at_once() const override { return at_once_; }
  // Connections asked about.
  int calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  // Calls of users_of_peers, each with one or more connections.
  int batches() {
    std::lock_guard l(mu_);
    return batches_;
  }

  std::vector<PeerUser> users_of_peers(const std::vector<TcpConnection>& cs) override {
    std::lock_guard l(mu_);
    ++batches_;
    std::vector<PeerUser> out;
    for (const TcpConnection& c : cs) {
      ++calls_;
      auto it = marks_.find(c.remote.port);
      out.push_back(it == marks_.end() ? default_ : it->second);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::uint16_t, PeerUser> marks_;
  PeerUser default_ = PeerUser::Same;
  int calls_ = 0;
  int batches_ = 0;
  bool at_once_ = true;
};

}  // namespace nalvo::platform
