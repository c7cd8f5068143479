// The three tasks that connect one engine process to the host, and the
// desktop action relay. Each runs on a blocking thread of its own and ends by
// itself: the readers when their pipe closes, the writer when every sender of
// its channel is gone or a write fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/channel.h"
#include "common/watch.h"
#include "platform/process.h"
#include "shell/shell.h"

namespace nalvo::sidecar {

// Room of each engine's input channel, in lines.
inline constexpr std::size_t kStdinChannelCapacity = 32;
// Desktop action jobs that run at once; more wait for a free worker.
inline constexpr std::size_t kActionWorkers = 16;

// Performs one desktop action; blocks its thread. Defaults to the platform's.
using CuaDispatch = std::function<nlohmann::json(const std::string& action, const nlohmann::json& params)>;
CuaDispatch default_cua_dispatch();
// Takes the data of each engine "config" event (the waiting "get_config").
using ConfigSink = std::function<void(const nlohmann::json& data)>;

// Writes each line and a line feed, flushing after each.
void write_sidecar_stdin(std::unique_ptr<platform::WritePipe> pipe, Receiver<std::string> rx);

// Turns each output line into a page event, a desktop-action job (on a pool of
// kActionWorkers) or a config reply; a line that is not JSON, or nests too
// deep, is logged and dropped. At the end emits "sidecar:crashed" and sets the
// exit signal.
void read_sidecar_stdout(shell::App& app, std::unique_ptr<platform::ReadPipe> pipe, Sender<std::string> tx,
                         WatchSender<bool> exit_tx, CuaDispatch cua = default_cua_dispatch(), ConfigSink on_config = {});

// Logs each line as a warning (bytes that are not UTF-8 replaced); at the end
// sets the exit signal.
void read_sidecar_stderr(shell::App& app, std::unique_ptr<platform::ReadPipe> pipe, WatchSender<bool> exit_tx);

// One desktop action: performs it and queues its "cuaActionResult" line.
void run_cua_action(const std::string& action, const nlohmann::json& params, const std::string& request_id,
                    Sender<std::string> tx, const CuaDispatch& cua);

}  // namespace nalvo::sidecar
