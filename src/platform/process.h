// Child processes with piped standard streams.
//
// Programs given without a folder are looked up with find_program (never in
// the current folder). A contained child is ended together with this program,
// and so is everything it starts. On Linux it leads its own process group
// under a small reaper of ours (a static program carried in this library and
// run from a sealed memory file; a forked copy of this program where that
// cannot run): the reaper gets a signal when the thread that started the child
// ends, is the subreaper of the child's descendants, and when either the
// child or that thread ends it kills the child's group and every descendant
// left, then ends with the child's exit status. On Windows the child runs in a
// job object that closes with us.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nalvo::platform {

class ReadPipe {
 public:
  virtual ~ReadPipe() = default;
  // Blocks for at least one byte; 0 at end of stream. Thread: one reader.
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
};

class WritePipe {
 public:
  virtual ~WritePipe() = default;  // closes: the reader sees end of stream
  virtual Status write_all(std::string_view bytes) = 0;
  virtual Status flush() = 0;
};

class Process {
 public:
  // Releases the handles; does not end the process.
  virtual ~Process() = default;
  // The program's own process id (on Linux not the reaper's).
  virtual std::uint32_t pid() const = 0;
  // Ends the process forcibly, with what it started when contained; no wait.
  virtual Status kill() = 0;
  // Waits for the end; the exit code (on Linux 128+signal for a signal).
  virtual Result<int> wait() = 0;

  // Present when piped; each is taken by the task that owns it.
  std::unique_ptr<WritePipe> stdin_pipe;
  std::unique_ptr<ReadPipe> stdout_pipe;
  std::unique_ptr<ReadPipe> stderr_pipe;
};

struct SpawnOptions {
  std::string program;            // a path, or a bare name to look up
  std::vector<std::string> args;  // without the program itself
  bool pipe_stdio = true;         // else the three streams are inherited
  bool contain = true;            // end the child with this program
};

// Starts the program; fails with the system's error text. The child inherits
// only its own pipe ends, environment and current folder unchanged, and on
// Windows gets no console window.
Result<std::unique_ptr<Process>> spawn(const SpawnOptions& options);

// Starts a program that outlives this one (standard streams inherited), and
// lets it go.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

struct RunOutput {
  int exit_code = 0;
  std::string out;  // standard output; standard error is discarded
};
// Runs a program with empty input, waits for it, and gives its output.
Result<RunOutput> run_and_capture(const std::string& program, const std::vector<std::string>& args);

struct BoundedRun {
  std::optional<int> exit_code;  // nullopt: ended by us at the time limit
  std::string out;
  std::string err;
  bool out_cut = false;  // the stream held more than was kept
  bool err_cut = false;
};
// Runs a program, not contained (what it starts may outlive it), with empty
// input and both outputs captured. Waits for the program itself, never for
// its pipes: once it has ended, what the pipes hold is taken and they are
// closed, so a process it started that keeps them open does not hold the
// call. At the time limit the program is ended. Keeps up to max_output bytes
// of each stream; the rest is read and dropped, so the program never blocks
// on a full pipe. Fails with the system's error text when it cannot start.
Result<BoundedRun> run_bounded(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit, std::size_t max_output);

// Ends a process by id, with its process group on Linux ("taskkill /PID id /F"
// on Windows); fails when that could not be done.
Status kill_process(std::uint32_t pid);

Result<std::string> current_executable_path();
std::optional<std::string> current_directory();

}  // namespace nalvo::platform
