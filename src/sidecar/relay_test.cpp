/*
 * Drives the pipe readers, the writer and the line splitter over fake pipes, with a fake app that
 * records what the page would get. Tests that compare whole event lists first let the reader end,
 * so that nothing is still being emitted. The stdout rig holds the usual setup with a thread of
 * its own; tests that need a special stack, another stream or no thread build the parts by hand.
 * Log text is checked by capturing standard error, and settings go through environment variables,
 * which outlast a test unless put back.
 */
#include "sidecar/relay.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/fake_app.h"
#include "common/json/outside.h"
#include "common/testing/read_file.h"
#include "platform/pipe_fake.h"
#include "platform/thread.h"
#include "sidecar/lines.h"
#include "platform/env.h"

namespace nalvo::sidecar {
namespace {

using Json = nlohmann::json;
using platform::FakeReadPipe;
using platform::FakeWritePipe;

// The reader thread works on this object's app through a captured pointer, so the rig must stay
// where it is and the thread must be joined before the members go.
struct StdoutRig {
  testing::FakeApp app;
  std::shared_ptr<FakeReadPipe::Feed> feed = std::make_shared<FakeReadPipe::Feed>();
  Receiver<std::string> rx;
  WatchReceiver<bool> exit_rx;
  std::thread reader;

  explicit StdoutRig(CuaDispatch cua = [](const std::string&, const Json&) { return Json{{"ok", true}}; },
                     ConfigSink on_config = {}) {
    // Set before the thread starts, so the environment does not change while the reader may be
    // looking at it.
    nalvo::platform::set_env("NALVO_FILE_LOG", "0");
    auto [tx, r] = make_channel<std::string>(kStdinChannelCapacity);
    rx = std::move(r);
    auto [etx, erx] = make_watch(false);
    exit_rx = std::move(erx);
    // No sending end stays in the rig: both move into the thread and are released once the reader
    // and its jobs are done with them.
    reader = std::thread([this, tx = std::move(tx), etx = std::move(etx), cua, on_config]() mutable {
      read_sidecar_stdout(app, std::make_unique<FakeReadPipe>(feed), std::move(tx), std::move(etx), cua, on_config);
    });
  }
  void finish() {
    // The feed ends first; otherwise the reader would wait for more bytes and the join would not
    // return.
    feed->end();
    reader.join();
  }
  // A failed ASSERT leaves a test early, and destroying a joinable std::thread would then end the
  // whole program. A reader the test has already joined is left alone.
  ~StdoutRig() {
    if (reader.joinable()) finish();
  }
};

// The first event arrives cut inside the word "data" and must be put together again. Blank lines
// and "not json" yield no event, while [1,2] and 5 are valid JSON and come out as unknown with
// null. In the "cr" event the carriage return is an escape within the JSON, so it must survive the
// stripping of the real one at the line's end.
TEST(Relay, EventNamesPayloadsAndOddLines) {
  StdoutRig rig;
  // Lines split across reads, CR LF endings, blank and non-JSON lines.
  rig.feed->push("{\"event\":\"token\",\"da");
  rig.feed->push("ta\":{\"text\":\"hi\"}}\r\n\n   \nnot json\n[1,2]\n5\n{\"data\":{\"x\":1}}\n");
  rig.feed->push("{\"event\":7,\"data\":2}\n{\"event\":\"nodata\"}\n{\"event\":\"cr\",\"data\":\"a\\rb\"}\r\n");
  rig.feed->push("{\"event\":\"last\",\"data\":true}");  // no line feed at the end
  rig.finish();
  std::vector<std::pair<std::string, Json>> got;
  for (auto& e : rig.app.events()) got.emplace_back(e.name, e.payload);
  std::vector<std::pair<std::string, Json>> want = {
      {"sidecar:token", Json{{"text", "hi"}}},
      {"sidecar:unknown", nullptr},
      {"sidecar:unknown", nullptr},
      {"sidecar:unknown", Json{{"x", 1}}},
      {"sidecar:unknown", 2},
      {"sidecar:nodata", nullptr},
      {"sidecar:cr", "a\rb"},
      {"sidecar:last", true},
      {"sidecar:crashed", Json{{"message", "Sidecar process exited unexpectedly"}}},
  };
  EXPECT_EQ(got, want);
  // The end of the stream must have set the signal, which began as false.
  EXPECT_EQ(rig.exit_rx.poll(), WatchPoll::Changed);
  EXPECT_TRUE(rig.exit_rx.get());
}

// The refused first event leaves no record and reading goes on. The byte 0xFF in the third line
// ends it, so "never" is not handled, which leaves "ok" and the crash event: two in all.
TEST(Relay, InvalidUtf8OnStdoutEndsTheReaderAndARefusedEmitDoesNot) {
  StdoutRig rig;
  rig.app.refuse_name = [](const std::string& n) { return n == "sidecar:bad name"; };
  rig.feed->push("{\"event\":\"bad name\",\"data\":1}\n{\"event\":\"ok\",\"data\":1}\n{\"event\":\"x\xff\"}\n");
  rig.feed->push("{\"event\":\"never\"}\n");
  rig.reader.join();  // ends by itself, without end of stream
  auto es = rig.app.events();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].name, "sidecar:ok");
  EXPECT_EQ(es[1].name, "sidecar:crashed");
}

// What the host logs of each line: secrets masked inside string values too,
// payloads cut at 1 KiB with their length noted, and the shell's own text for
// an event name it refuses. The page still gets the payload whole.
TEST(Relay, LoggedPayloadsAreMaskedAndCutAndRefusalsCarryTheShellsText) {
  // Put back to unset further down, so that later tests do not run with debug output.
  nalvo::platform::set_env("NALVO_DEBUG", "1");
  ::testing::internal::CaptureStderr();
  std::string err;
  {
    StdoutRig rig;
    rig.feed->push(R"({"event":"error","data":{"message":"401: Authorization: Bearer sk-abc","list":["apiKey=sk-def"]}})" "\n");
    rig.feed->push(R"({"event":"big","data":")" + std::string(5000, 'x') + "\u00e9\"}\n");
    rig.feed->push(R"({"event":"bad name","data":1})" "\n");
    rig.feed->push("not json " + std::string(3000, 'y') + " token=sk-ghi\n");
    rig.finish();
    // Taken after finish, when the reader has ended and its log lines are all written.
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.app.events_named("sidecar:error").at(0).payload["message"], "401: Authorization: Bearer sk-abc");
    // 5000 letters plus one é, two bytes in UTF-8, make 5002. Written as JSON the string gains two
    // quotes, hence the 5004 in the log's note below.
    EXPECT_EQ(rig.app.events_named("sidecar:big").at(0).payload.get<std::string>().size(), 5002u);
  }
  nalvo::platform::set_env("NALVO_DEBUG", std::nullopt);
  EXPECT_EQ(err.find("sk-abc"), std::string::npos) << err.substr(0, 2000);
  EXPECT_EQ(err.find("sk-def"), std::string::npos);
  EXPECT_NE(err.find(R"(Emitting event: sidecar:error data={"list":["apiKey=***"],"message":"401: Authorization: Bearer ***"})"),
            std::string::npos)
      << err.substr(0, 2000);
  auto big = err.find("Emitting event: sidecar:big data=\"xxx");
  ASSERT_NE(big, std::string::npos);
  std::string big_line = err.substr(big, err.find('\n', big) - big);
  // The 100 bytes on top of 1024 leave room for the words before the payload and the note about
  // the cut.
  EXPECT_LT(big_line.size(), 1024u + 100u);
  EXPECT_TRUE(big_line.ends_with("... (cut, 5004 bytes in all)")) << big_line.substr(1000);
  EXPECT_NE(err.find("  -> emit FAILED: invalid event name \"sidecar:bad name\": event name must include only "
                     "alphanumeric characters"),
            std::string::npos)
      << err.substr(0, 3000);
  auto raw = err.find("Sidecar stdout (non-JSON): not json yyy");
  ASSERT_NE(raw, std::string::npos);
  EXPECT_LT(err.find('\n', raw) - raw, 1024u + 100u);
}

// A line nested 60,000 deep goes the way of any line that isn't JSON, even on
// a thread with a small stack: nothing walks it, and reading goes on.
TEST(Relay, DeeplyNestedLinesAreNotJsonEvenOnASmallStack) {
  // The nest is sent bare and again as an event's data. Neither may yield an event, so only
  // "after" and the crash event remain.
  std::string nest = std::string(60000, '[') + std::string(60000, ']');
  auto feed = std::make_shared<FakeReadPipe::Feed>();
  feed->push(nest + "\n{\"event\":\"deep\",\"data\":" + nest + "}\n{\"event\":\"after\",\"data\":1}\n");
  // Ended before the reader starts, so the reader runs through to its end without another thread
  // to feed it.
  feed->end();
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  testing::FakeApp app;
  auto [tx, rx] = make_channel<std::string>(kStdinChannelCapacity);
  auto [etx, erx] = make_watch(false);
  auto run = [&] { read_sidecar_stdout(app, std::make_unique<FakeReadPipe>(feed), std::move(tx), std::move(etx)); };
  ASSERT_TRUE(platform::run_on_thread_with_stack(256 * 1024, "small-stack", run).ok());
  auto es = app.events();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].name, "sidecar:after");
  EXPECT_EQ(es[1].name, "sidecar:crashed");
}

// Uses EXPECT because ASSERT works only in functions returning void; after a failure the caller
// gets a null value.
Json read_fixture(const std::string& name) {
  auto v = parse_outside_json(nalvo::testing::read_file(std::string(NALVO_PROTOCOL_FIXTURES) + "/" + name));
  EXPECT_TRUE(v) << name;
  return v ? *v : Json();
}

// The engine events the page's own tests are built on (one of each, and one
// whole turn), sent as engine lines, reach the page unchanged and in order.
TEST(Relay, ThePagesEventFixturesPassUnchanged) {
  StdoutRig rig;
  std::vector<std::pair<std::string, Json>> want;
  // Takes off the 8 characters of "sidecar:" that the reader puts back, so the name noted in want
  // is the one the page should see. A failed ASSERT leaves only this lambda, not the test.
  auto send = [&](const std::string& name, const Json& payload) {
    ASSERT_TRUE(name.starts_with("sidecar:")) << name;
    rig.feed->push(Json{{"event", name.substr(8)}, {"data", payload}}.dump() + "\n");
    want.emplace_back(name, payload);
  };
  const Json events = read_fixture("events.json"), turn = read_fixture("turn.json");
  for (auto& [name, payload] : events.items())
    if (name != "sidecar:crashed" && !name.starts_with("sidecar:restart")) send(name, payload);  // the host's own
  for (auto& e : turn) send(e["event"].get<std::string>(), e["payload"]);
  // Guards against fixtures that come back empty, when both lists would match without testing
  // anything.
  ASSERT_GT(want.size(), 30u);
  rig.finish();
  std::vector<std::pair<std::string, Json>> got;
  for (auto& e : rig.app.events()) got.emplace_back(e.name, e.payload);
  // pop_back on an empty vector is undefined, so the test has to stop here first.
  ASSERT_FALSE(got.empty());
  got.pop_back();  // "sidecar:crashed" at the end of the stream
  EXPECT_EQ(got, want);
}

TEST(Relay, ConfigEventAnswersTheWaiterAndIsStillEmitted) {
  // Declared before the rig, so it is destroyed only after the rig has joined the thread that sets
  // it. The test sends one config event, as a second set_value would throw.
  std::promise<Json> handed;
  StdoutRig rig([](const std::string&, const Json&) { return Json{{"ok", true}}; },
                [&handed](const Json& data) { handed.set_value(data); });
  rig.feed->push("{\"event\":\"config\",\"data\":{\"model\":\"m\"}}\n");
  auto got = handed.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(90)), std::future_status::ready);  // a guard, not a measure
  EXPECT_EQ(got.get(), (Json{{"model", "m"}}));
  rig.finish();
  EXPECT_EQ(rig.app.events_named("sidecar:config").size(), 1u);
}

// Two actions asked back to back: the second finishes first and is answered
// first; each reply carries its request id and the whole result.
TEST(Relay, DesktopActionsAreAnsweredInCompletionOrder) {
  std::promise<void> release_slow;
  // A shared_future can be copied, which std::function demands of the lambda that captures it; a
  // plain future cannot.
  auto slow_gate = release_slow.get_future().share();
  StdoutRig rig([slow_gate](const std::string& action, const Json& params) -> Json {
    if (action == "slow") slow_gate.wait();
    if (action == "") return Json{{"ok", false}, {"error", "Unknown CUA action: "}};
    return Json{{"ok", true}, {"data", {{"z", 1}, {"a", params}}}, {"extra", "kept"}};
  });
  rig.feed->push(R"({"event":"cuaAction","data":{"action":"slow","requestId":"r1","params":{"b":2,"a":1}}})" "\n");
  rig.feed->push(R"({"event":"cuaAction","data":{"action":"fast","requestId":"r2"}})" "\n");
  // The slow action is still held at the gate, so this can only be the answer to r2. That request
  // had no params, and they arrive as {}.
  EXPECT_EQ(rig.rx.recv(),
            R"({"data":{"requestId":"r2","result":{"data":{"a":{},"z":1},"extra":"kept","ok":true}},"event":"cuaActionResult"})");
  release_slow.set_value();
  // Params sent in the order b, a come back as a, b because nlohmann::json keeps object keys
  // sorted.
  EXPECT_EQ(rig.rx.recv(),
            R"({"data":{"requestId":"r1","result":{"data":{"a":{"a":1,"b":2},"z":1},"extra":"kept","ok":true}},"event":"cuaActionResult"})");
  // Without data, the action and the request id both fall back to empty text, and the request is
  // still answered.
  rig.feed->push(R"({"event":"cuaAction"})" "\n");
  EXPECT_EQ(rig.rx.recv(),
            R"({"data":{"requestId":"","result":{"error":"Unknown CUA action: ","ok":false}},"event":"cuaActionResult"})");
  rig.finish();
  // The relay consumes action requests itself; the page must not see them.
  EXPECT_TRUE(rig.app.events_named("sidecar:cuaAction").empty());
}

TEST(Relay, StderrKeepsGoingOverBadBytesAndSignalsItsEnd) {
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  // Has to come before the call, which reads the debug setting once at its start.
  nalvo::platform::set_env("NALVO_DEBUG", "1");
  testing::FakeApp app;
  auto feed = std::make_shared<FakeReadPipe::Feed>();
  feed->push("bad\xff\xfe\nsecond token=abc\n");
  // With the feed ended in advance, the reader can run on the test's own thread and return.
  feed->end();
  auto [etx, erx] = make_watch(false);
  ::testing::internal::CaptureStderr();
  read_sidecar_stderr(app, std::make_unique<FakeReadPipe>(feed), std::move(etx));
  auto err = ::testing::internal::GetCapturedStderr();
  nalvo::platform::set_env("NALVO_DEBUG", std::nullopt);
  // Each of the two bad bytes becomes one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_NE(err.find("Sidecar stderr: bad\xEF\xBF\xBD\xEF\xBF\xBD\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Sidecar stderr: second token=***\n"), std::string::npos) << err;
  auto dbg = app.events_named("sidecar:debug");
  // One for each of the two lines and one for the end of the stream.
  ASSERT_EQ(dbg.size(), 3u);
  EXPECT_EQ(dbg[1].payload, (Json{{"message", "second token=***"}, {"source", "sidecar-stderr"}}));
  EXPECT_EQ(dbg[2].payload, (Json{{"message", "Sidecar process exited (stderr stream closed)"}, {"source", "sidecar"}}));
  EXPECT_TRUE(app.events_named("sidecar:crashed").empty());
  EXPECT_EQ(erx.poll(), WatchPoll::Changed);
}

TEST(Relay, WriterAddsLineFeedsAndEndsOnAWriteError) {
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  auto sink = std::make_shared<FakeWritePipe::Sink>();
  auto [tx, rx] = make_channel<std::string>(kStdinChannelCapacity);
  ASSERT_TRUE(tx.send("{\"a\":1}").ok());
  ASSERT_TRUE(tx.send("second").ok());
  std::thread w([&, rx = std::move(rx)]() mutable { write_sidecar_stdin(std::make_unique<FakeWritePipe>(sink), std::move(rx)); });
  {
    std::unique_lock l(sink->mu);
    // 15 bytes are both lines whole, line feeds counted: 7 + 1 for {"a":1} and 6 + 1 for second.
    // Refusing sooner could fail one of these instead of the third.
    sink->cv.wait(l, [&] { return sink->data.size() >= 15; });
    sink->refuse = true;
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(tx.send("third").ok());
  w.join();
  // Exactly one message: the writer returns at the first failed write and does not go on to the
  // line feed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to write to sidecar stdin: Broken pipe\n");
  EXPECT_EQ(sink->snapshot(), "{\"a\":1}\nsecond\n");
  // The receiving end went when the writer returned, and that closed the channel.
  EXPECT_EQ(tx.send("after").error(), "channel closed");
}

// With a limit of 64, the 100 x exceed it before a line feed comes, so they are forgotten and the
// y up to the next line feed are skipped too: one TooLong for 200 letters. The 300 z end with the
// pipe instead of a line feed and give TooLong before End.
TEST(Lines, LongLinesAreDroppedAndLineEndsKept) {
  auto feed = std::make_shared<FakeReadPipe::Feed>();
  feed->push("short\n" + std::string(100, 'x'));
  feed->push(std::string(100, 'y') + "\nafter\r\n" + std::string(300, 'z'));
  feed->end();
  FakeReadPipe pipe(feed);
  LineReader r(pipe, 64);
  std::string line;
  EXPECT_EQ(r.next(line), LineReader::Got::Line);
  EXPECT_EQ(line, "short");
  EXPECT_EQ(r.next(line), LineReader::Got::TooLong);
  EXPECT_EQ(r.next(line), LineReader::Got::Line);
  EXPECT_EQ(line, "after");
  EXPECT_EQ(r.next(line), LineReader::Got::TooLong);
  EXPECT_EQ(r.next(line), LineReader::Got::End);

}

}  // namespace
}  // namespace nalvo::sidecar
