/*
 * Runs the real supervisor on a thread of its own against scripted engines and checks the events
 * it emits, the delays it asks for, the process id it reports and which engine receives which
 * line. A test fills the rig's script, calls run(), fetches a started engine by index and then
 * drives it through its input receiver and exit sender. The wait hook records each delay without
 * sleeping, so a whole restart sequence passes at once. Destroying the rig drops the request
 * sender, which ends the supervisor, and then joins its thread.
 */
#include "sidecar/supervisor.h"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"

#include "shell/fake_app.h"
#include "platform/env.h"

namespace nalvo::sidecar {
namespace {

using Json = nlohmann::json;

// One scripted engine: a start result, and the ends the test drives.
struct FakeEngine {
  std::string start_error;  // empty: the start succeeds
  std::uint32_t pid = 0;
  // Null until start() succeeds, which is how Rig::engine() tells a started engine from one that
  // was only created.
  std::shared_ptr<Receiver<std::string>> input;  // what the supervisor passed on
  // The one sender of the exit signal: send(true) announces an exit, while reset() ends the signal
  // without a value.
  std::shared_ptr<WatchSender<bool>> exit_tx;
};

class FakeManager final : public SidecarManager {
 public:
  explicit FakeManager(std::shared_ptr<FakeEngine> e) : e_(std::move(e)) {}
  // Each successful start builds fresh channels and splits their ends: the supervisor's go into
  // the base class's stdin_tx and exit_rx, the test's into the shared FakeEngine. A scripted error
  // returns before any channel exists.
  Status start(shell::App&) override {
    if (!e_->start_error.empty()) return make_error(e_->start_error);
    // Only two places, so that two unread lines fill the input and a third has to wait for room.
    auto [tx, rx] = make_channel<std::string>(2);
    auto [etx, erx] = make_watch(false);
    e_->input = std::make_shared<Receiver<std::string>>(std::move(rx));
    e_->exit_tx = std::make_shared<WatchSender<bool>>(std::move(etx));
    stdin_tx = std::move(tx);
    exit_rx = std::move(erx);
    return {};
  }
  std::optional<std::uint32_t> child_pid() const override {
    if (e_->pid == 0) return std::nullopt;
    return e_->pid;
  }

 private:
  // Shared with the rig, so the test's channel ends survive when the supervisor drops this
  // manager.
  std::shared_ptr<FakeEngine> e_;
};

// What the program's AppState holds for the supervisor: the request channel's
// sending end and the engine's process id.
struct State {
  Sender<std::string> sidecar_tx;
  struct {
    // The on_pid hook writes on the supervisor's thread while the test reads on its own.
    std::mutex mu;
    std::optional<std::uint32_t> value;
    void set(std::optional<std::uint32_t> v) {
      std::lock_guard l(mu);
      value = v;
    }
    std::optional<std::uint32_t> get() {
      std::lock_guard l(mu);
      return value;
    }
  } sidecar_pid;
};

struct Rig {
  testing::FakeApp app;
  std::shared_ptr<State> state = std::make_shared<State>();
  Receiver<std::string> rx;
  // Taken by the factory and wait hooks on the supervisor's thread, and by engine() on the test's.
  std::mutex mu;
  std::deque<std::shared_ptr<FakeEngine>> script;  // one per start; the last repeats
  std::vector<std::shared_ptr<FakeEngine>> started;
  std::vector<std::uint32_t> waits;
  std::thread thread;

  Rig() {
    nalvo::platform::set_env("NALVO_FILE_LOG", "0");
    // The full-channel test counts on exactly 64 places.
    auto [tx, r] = make_channel<std::string>(64);
    rx = std::move(r);
    state->sidecar_tx = std::move(tx);
  }
  void run() {
    SupervisorOptions o;
    o.make_manager = [this] {
      std::lock_guard l(mu);
      // The last entry is copied instead of popped, so repeated starts do not share channels. With
      // {first, second}, start 0 gets first itself and starts 1, 2 and on get copies of second;
      // tests must therefore reach engines through engine(i), not through the pointer they
      // scripted.
      auto e = script.size() > 1 ? script.front() : std::make_shared<FakeEngine>(*script.front());
      if (script.size() > 1) script.pop_front();
      started.push_back(e);
      return std::make_unique<FakeManager>(e);
    };
    o.wait = [this](std::chrono::milliseconds d) {
      std::lock_guard l(mu);
      waits.push_back(static_cast<std::uint32_t>(d.count()));
    };
    o.on_pid = [state = state](std::optional<std::uint32_t> pid) { state->sidecar_pid.set(pid); };
    // Moves the receiver out of the rig, so run() can be called once per rig.
    thread = std::thread([this, o, rx = std::move(rx)]() mutable { supervise_sidecar(app, std::move(rx), o); });
  }
  // Polls until start number i, counted from 0, has built its channels; null when eventually()
  // gives up first.
  std::shared_ptr<FakeEngine> engine(std::size_t i) {
    std::shared_ptr<FakeEngine> found;
    nalvo::testing::eventually([&] {
      std::lock_guard l(mu);
      if (started.size() > i && started[i]->input) found = started[i];
      return found != nullptr;
    });
    return found;
  }
  ~Rig() {
    state->sidecar_tx = Sender<std::string>();  // the last sender: the supervisor ends
    // The thread uses the app, the lists and the mutex by reference, so it must end before the
    // members are destroyed. A test may have joined it already.
    if (thread.joinable()) thread.join();
  }
};

TEST(Supervisor, NoRuntimeGivesUpAfterFiveRestartsAndThenChannelClosed) {
  Rig rig;
  auto e = std::make_shared<FakeEngine>();
  e->start_error = "Failed to spawn sidecar with any node binary. Tried: node -> nope";
  rig.script = {e};
  ::testing::internal::CaptureStderr();
  rig.run();
  // The request sender is still alive here, so this returns only because the supervisor gives up
  // by itself.
  rig.thread.join();
  auto err = ::testing::internal::GetCapturedStderr();
  std::vector<Json> restarting;
  for (auto& ev : rig.app.events_named("sidecar:restarting")) restarting.push_back(ev.payload);
  const std::string reason = "start failed: " + e->start_error;
  std::vector<Json> want;
  std::uint32_t delays[] = {1000, 2000, 5000, 10000, 10000};
  // With i = 0 this is attempt 1 after 1000 ms; i = 3 is past the three table entries and gives
  // attempt 4 after 10000 ms.
  for (std::uint32_t i = 0; i < 5; ++i) want.push_back(Json{{"attempt", i + 1}, {"delayMs", delays[i]}, {"reason", reason}});
  EXPECT_EQ(restarting, want);
  EXPECT_EQ(rig.waits, std::vector<std::uint32_t>(std::begin(delays), std::end(delays)));
  const std::string msg = "Sidecar restart failed after 5 attempts: " + reason;
  auto events = rig.app.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "sidecar:restartFailed");
  EXPECT_EQ(events[events.size() - 2].payload, (Json{{"attempts", 5}, {"message", msg}, {"reason", reason}}));
  EXPECT_EQ(events.back().name, "sidecar:error");
  EXPECT_EQ(events.back().payload, (Json{{"message", msg}}));
  EXPECT_EQ(nalvo::testing::host_event_differences("sidecar:error", events.back().payload), std::vector<std::string>{});
  EXPECT_EQ(rig.state->sidecar_tx.send("x").error(), "channel closed");
  EXPECT_FALSE(rig.state->sidecar_pid.get());
  std::size_t lines = 0;
  for (std::size_t p = 0; (p = err.find("Failed to start sidecar: Failed to spawn", p)) != std::string::npos; ++p) ++lines;
  // The first start and the five restarts each log one failure.
  EXPECT_EQ(lines, 6u);
}

TEST(Supervisor, RestartsAnEngineThatExitsAndForwardsToTheNewOne) {
  Rig rig;
  auto first = std::make_shared<FakeEngine>();
  first->pid = 41;
  auto second = std::make_shared<FakeEngine>();
  second->pid = 42;
  rig.script = {first, second};
  rig.run();
  auto e0 = rig.engine(0);
  ASSERT_TRUE(e0);
  ASSERT_TRUE(rig.state->sidecar_tx.send("line-1").ok());
  EXPECT_EQ(e0->input->recv(), "line-1");
  // Read once line-1 has arrived, so this relies on the id being reported before any line is
  // forwarded.
  EXPECT_EQ(rig.state->sidecar_pid.get(), 41u);
  EXPECT_TRUE(rig.app.events().empty()) << "the first start emits nothing";

  ASSERT_TRUE(e0->exit_tx->send(true).ok());
  auto e1 = rig.engine(1);
  ASSERT_TRUE(e1);
  // engine(1) is satisfied from inside start(), before the supervisor can announce the restart, so
  // the event needs a wait of its own.
  ASSERT_TRUE(rig.app.wait_for_count("sidecar:restarted", 1));
  EXPECT_EQ(rig.app.events_named("sidecar:restarting").at(0).payload,
            (Json{{"attempt", 1}, {"delayMs", 1000}, {"reason", "sidecar process exited"}}));
  EXPECT_EQ(rig.app.events_named("sidecar:restarted").at(0).payload, (Json{{"attempts", 1}}));
  ASSERT_TRUE(rig.state->sidecar_tx.send("line-2").ok());
  EXPECT_EQ(e1->input->recv(), "line-2");
  EXPECT_EQ(rig.state->sidecar_pid.get(), 42u);

  // Every sender of the exit signal gone (the readers ended) counts as an exit
  // too; an engine that keeps exiting is restarted each time after 1000 ms.
  e1->exit_tx.reset();
  ASSERT_TRUE(rig.app.wait_for_count("sidecar:restarted", 2));
  EXPECT_EQ(rig.app.events_named("sidecar:restarting").at(1).payload["attempt"], 1);
  // The good start in between reset the count; without that the second delay would be 2000.
  EXPECT_EQ(rig.waits, (std::vector<std::uint32_t>{1000, 1000}));
}

// The engine's input channel is full and the engine stops: the supervisor,
// waiting for room, sees the exit and restarts; the waiting line reaches the
// next engine.
TEST(Supervisor, AnExitWhileWaitingForRoomRestartsTheEngine) {
  Rig rig;
  auto stuck = std::make_shared<FakeEngine>();
  auto next = std::make_shared<FakeEngine>();
  rig.script = {stuck, next};
  rig.run();
  auto e0 = rig.engine(0);
  ASSERT_TRUE(e0);
  for (auto l : {"a", "b", "c"}) ASSERT_TRUE(rig.state->sidecar_tx.send(l).ok());
  // Engine channel of 2: "c" waits for room in the supervisor's hands, which
  // shows as all 64 places of the request channel free again.
  int filled = 0;
  // The count is kept across polls, so a poll that meets a full channel resumes where it stopped.
  nalvo::testing::eventually([&] {
    std::string f = "filler";
    while (filled < 64 && rig.state->sidecar_tx.try_send(f) == TrySend::Sent) ++filled;
    return filled == 64;
  });
  ASSERT_EQ(filled, 64);
  ASSERT_TRUE(e0->exit_tx->send(true).ok());
  auto e1 = rig.engine(1);
  ASSERT_TRUE(e1) << "the supervisor hung on the full channel";
  // The kept line comes ahead of the 64 fillers queued behind it; "a" and "b" stay in the old
  // engine's channel.
  EXPECT_EQ(e1->input->recv(), "c");
  std::thread([e1] { while (e1->input->recv()) {} }).detach();  // takes the fillers
  EXPECT_EQ(rig.app.events_named("sidecar:restarting").at(0).payload["reason"], "sidecar process exited");
}

TEST(Supervisor, AClosedEngineInputRestartsWithTheForwardReason) {
  Rig rig;
  auto a = std::make_shared<FakeEngine>();
  auto b = std::make_shared<FakeEngine>();
  rig.script = {a, b};
  rig.run();
  auto e0 = rig.engine(0);
  ASSERT_TRUE(e0);
  e0->input->close();  // the writer ended
  // A closed input is noticed only when a line is refused, so one must be sent to trigger the
  // restart.
  ASSERT_TRUE(rig.state->sidecar_tx.send("lost").ok());
  ASSERT_TRUE(rig.engine(1));
  ASSERT_TRUE(rig.app.wait_for_count("sidecar:restarting", 1));
  EXPECT_EQ(rig.app.events_named("sidecar:restarting").at(0).payload["reason"],
            "failed to forward to sidecar stdin: channel closed");
}

}  // namespace
}  // namespace nalvo::sidecar
