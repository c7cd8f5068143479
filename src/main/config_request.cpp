/*
 * Pairs a "getConfig" request with the engine's later config event through a single process-wide
 * slot. get_config puts its sender into the slot, queues the request line and starts a timer;
 * resolve_pending_config_response takes the sender out and sends the value. Reply, replacement,
 * queue failure and timeout may race, so a shared ConfigWait lets just the first of them answer.
 * Replies carry no request id: the next config event answers whichever call holds the slot.
 */
#include "main/config_request.h"

#include <atomic>

#include "common/runtime.h"
#include "main/forward.h"

namespace nalvo::main {

PendingConfigResponse& pending_config_response_state() {
  static PendingConfigResponse* slot = new PendingConfigResponse();
  return *slot;
}

void resolve_pending_config_response(nlohmann::json value) {
  auto& slot = pending_config_response_state();
  std::optional<OneshotSender<nlohmann::json>> tx;
  {
    std::lock_guard lock(slot.mu);
    // Moving from an optional leaves it engaged, so without the reset a second event would find a
    // spent sender. The send comes after the lock is released, so nothing it sets off runs with
    // the slot locked.
    tx = std::move(slot.tx);
    slot.tx.reset();
  }
  // A waiter that has gone (timed out) refuses the value; it is dropped.
  if (tx) (void)tx->send(std::move(value));
}

namespace {
struct ConfigWait {
  std::shared_ptr<shell::Responder> responder;
  std::atomic<bool> done{false};
  std::mutex mu;
  std::optional<OneshotReceiver<nlohmann::json>> rx;
  std::shared_ptr<Runtime::Timer> timer;

  // The atomic exchange returns true to the first caller alone; later ones must not touch the
  // responder.
  bool finish() { return !done.exchange(true); }
  // Drops the receiver and timer outside any callback's own lock.
  void release() {
    std::optional<OneshotReceiver<nlohmann::json>> rx_gone;
    std::shared_ptr<Runtime::Timer> t;
    {
      std::lock_guard lock(mu);
      rx_gone = std::move(rx);
      rx.reset();
      t = std::move(timer);
    }
    if (t) t->cancel();
  }
};
}  // namespace

void get_config(AppState& state, std::shared_ptr<shell::Responder> responder, Runtime& rt,
                std::chrono::milliseconds timeout) {
  auto [tx, rx] = make_oneshot<nlohmann::json>();
  auto wait = std::make_shared<ConfigWait>();
  wait->responder = std::move(responder);
  {
    auto& slot = pending_config_response_state();
    std::optional<OneshotSender<nlohmann::json>> old;
    {
      // The sender is in place before the request line is queued below, so even an immediate reply
      // finds it.
      std::lock_guard lock(slot.mu);
      old = std::move(slot.tx);
      slot.tx = std::move(tx);
    }
    // Dropping the replaced sender ends its waiter, outside the slot's lock.
  }
  rx.on_ready([wait](std::optional<nlohmann::json> v) {
    if (!wait->finish()) return;
    if (v)
      wait->responder->resolve(std::move(*v));
    else
      wait->responder->reject("sidecar config response channel closed", shell::ErrorKind::ChannelClosed);
    wait->release();
  });
  {
    // The callback may already have run. finish() sets done before release() takes mu, so a
    // receiver stored while done is still false is sure to be found by release().
    std::lock_guard lock(wait->mu);
    if (!wait->done) wait->rx = std::move(rx);
  }

  auto line = build_request_line("getConfig", nlohmann::json::object());
  if (!line.ok()) {
    if (wait->finish()) wait->responder->reject(line.error());
    wait->release();
    return;
  }
  Runtime* rtp = &rt;
  state.sidecar_tx.async_send(std::move(line).value(), [wait, rtp, timeout](Status s) {
    if (!s.ok()) {
      if (wait->finish()) wait->responder->reject(s.error(), shell::ErrorKind::ChannelClosed);
      wait->release();
      return;
    }
    // The time limit counts from the moment the line is in the channel.
    auto t = rtp->run_after(timeout, [wait] {
      if (wait->finish()) wait->responder->reject("timed out waiting for sidecar config");
      wait->release();
    });
    // The reply can arrive before the timer is stored. In that case release() has found no timer
    // to cancel, so it is cancelled here.
    std::lock_guard lock(wait->mu);
    if (wait->done)
      t->cancel();
    else
      wait->timer = std::move(t);
  });
}

}  // namespace nalvo::main
