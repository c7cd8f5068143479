/*
 * Starts child processes on Windows, feeds and reads their standard streams through pipes, waits
 * for them and ends them. spawn() finds the program, makes the pipes, starts the child with just
 * its own pipe ends and hands the process, job and pipe handles to a WinProcess, whose owner then
 * drives the child. run_bounded() builds on spawn() and works with the raw handles, polling output
 * and exit together until a deadline. Each start goes through start_process_retrying(), and a
 * handle has one owner at a time, which closes it.
 */
#include "platform/process.h"

#include <algorithm>

#include "platform/command_line.h"
#include "platform/lookup.h"
#include "platform/start_retry_windows.h"
#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

// Owns its handle and closes it. handle() only lends it, as run_bounded() needs to peek at the
// pipe before reading.
class HandleReadPipe final : public ReadPipe {
 public:
  explicit HandleReadPipe(HANDLE h) : h_(h) {}
  ~HandleReadPipe() override { CloseHandle(h_); }
  HANDLE handle() const { return h_; }
  Result<std::size_t> read(char* buf, std::size_t len) override {
    DWORD got = 0;
    // The length is capped because ReadFile takes 32 bits: a len of 0x100000000 would be cast to
    // 0, and a read of no bytes looks like the end of the stream.
    if (ReadFile(h_, buf, static_cast<DWORD>(len > 0x10000000 ? 0x10000000 : len), &got, nullptr)) return std::size_t{got};
    DWORD e = GetLastError();
    // A pipe whose writers have all closed fails with ERROR_BROKEN_PIPE. That is the normal end of
    // output, so it is returned as 0 bytes and not as an error.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return std::size_t{0};
    return make_error(win::error_text(e));
  }

 private:
  HANDLE h_;
};

class HandleWritePipe final : public WritePipe {
 public:
  explicit HandleWritePipe(HANDLE h) : h_(h) {}
  ~HandleWritePipe() override { CloseHandle(h_); }
  Status write_all(std::string_view b) override {
    while (!b.empty()) {
      DWORD put = 0;
      DWORD chunk = static_cast<DWORD>(b.size() > 0x10000000 ? 0x10000000 : b.size());
      if (!WriteFile(h_, b.data(), chunk, &put, nullptr)) return make_error(win::last_error());
      b.remove_prefix(put);
    }
    return {};
  }
  Status flush() override {
    FlushFileBuffers(h_);
    return {};
  }

 private:
  HANDLE h_;
};

// Keeping process_ open lets wait() be called after the child has ended, and more than once. job_
// is null for a child that runs outside a job.
class WinProcess final : public Process {
 public:
  WinProcess(HANDLE process, DWORD pid, HANDLE job) : process_(process), pid_(pid), job_(job) {}
  // Closing the job leaves the child running only when it is not contained;
  // a contained child ends with its job (kill on close).
  ~WinProcess() override {
    CloseHandle(process_);
    if (job_) CloseHandle(job_);
  }
  std::uint32_t pid() const override { return pid_; }
  HANDLE handle() const { return process_; }
  Status kill() override {
    // The job goes first because it also ends what the child has started. Without one, or if that
    // fails, just the process itself is ended. Either way the exit code becomes 1.
    if (job_ && TerminateJobObject(job_, 1)) return {};
    if (TerminateProcess(process_, 1)) return {};
    return make_error(win::last_error());
  }
  Result<int> wait() override {
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return make_error(win::last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return make_error(win::last_error());
    // Codes above INT_MAX turn negative: 0xC0000005 comes back as -1073741819.
    return static_cast<int>(code);
  }

 private:
  HANDLE process_;
  DWORD pid_;
  HANDLE job_;
};

Result<std::wstring> resolve(const std::string& program) {
  auto found = find_program(program);
  if (!found) return make_error(win::error_text(ERROR_FILE_NOT_FOUND));
  return win::widen(*found);
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  return win::widen(build_command_line(program, args));
}

// The last handle to the job keeps its processes alive, so the caller must hold it as long as the
// child should run. It is made without inheritance, and the system closes it if this program dies,
// which ends the child too.
HANDLE make_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  return job;
}

}  // namespace

// Returns 0 on success, else the error of the last try. Only ERROR_INTERNAL_ERROR is tried again;
// any other error ends the loop at once. The pause comes before each retry, so n tries sleep at
// most n - 1 times. `start` must leave its error in GetLastError().
DWORD start_process_retrying(const std::function<BOOL()>& start, std::chrono::milliseconds pause) {
  DWORD err = 0;
  for (int i = 0; i < kProcessStartTries; ++i) {
    if (i) Sleep(static_cast<DWORD>(pause.count()));
    if (start()) return 0;
    err = GetLastError();
    if (err != ERROR_INTERNAL_ERROR) break;
  }
  return err;
}

Result<std::unique_ptr<Process>> spawn(const SpawnOptions& o) {
  auto app = resolve(o.program);
  if (!app.ok()) return make_error(app.error());
  std::wstring cmd = command_line(o.program, o.args);

  // Null means not opened, or already closed here. close_all() relies on that, so a handle closed
  // early has to be set back to null.
  HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  auto close_all = [&] {
    for (HANDLE h : {in_r, in_w, out_r, out_w, err_r, err_w})
      if (h) CloseHandle(h);
  };
  if (o.pipe_stdio) {
    // Both ends start out inheritable, because the handle list used below accepts only inheritable
    // handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&in_r, &in_w, &sa, 0) || !CreatePipe(&out_r, &out_w, &sa, 0) || !CreatePipe(&err_r, &err_w, &sa, 0)) {
      auto e = win::last_error();
      close_all();
      return make_error(e);
    }
    // Our ends stay with us.
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  }

  // The child inherits exactly its own three pipe ends, so that concurrent
  // starts never hand each other's handles to their children.
  HANDLE inherit[3] = {in_r, out_w, err_w};
  SIZE_T attr_size = 0;
  // This call is expected to fail: with no buffer it just reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_attrs = false;
  if (o.pipe_stdio) {
    // The list stores a pointer to `inherit`, not a copy, so the array and attr_buf must both
    // outlive the start.
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr)) {
      auto e = win::last_error();
      close_all();
      return make_error(e);
    }
    have_attrs = true;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (o.pipe_stdio) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_r;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = attrs;
  }
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  // Without this flag CreateProcessW would not look at lpAttributeList.
  if (have_attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (o.contain) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION pi{};
  DWORD err = start_process_retrying([&] {
    return CreateProcessW(app.value().c_str(), cmd.data(), nullptr, nullptr, o.pipe_stdio ? TRUE : FALSE, flags, nullptr,
                          nullptr, &si.StartupInfo, &pi);
  });
  const bool ok = err == 0;
  if (have_attrs) DeleteProcThreadAttributeList(attrs);
  // Our copies of the child's ends must go. While we held out_w or err_w, reading the output would
  // never reach its end, even after the child had exited.
  for (HANDLE h : {in_r, out_w, err_w})
    if (h) CloseHandle(h);
  in_r = out_w = err_w = nullptr;
  if (!ok) {
    close_all();
    return make_error(win::error_text(err));
  }
  HANDLE job = nullptr;
  if (o.contain) {
    // In a job that ends with us, with everything it starts; assigned before
    // it runs a single instruction.
    job = make_kill_on_close_job();
    // A child that cannot be put in the job still runs, and kill() then falls back to the process
    // alone.
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  auto p = std::make_unique<WinProcess>(pi.hProcess, pi.dwProcessId, job);
  if (o.pipe_stdio) {
    p->stdin_pipe = std::make_unique<HandleWritePipe>(in_w);
    p->stdout_pipe = std::make_unique<HandleReadPipe>(out_r);
    p->stderr_pipe = std::make_unique<HandleReadPipe>(err_r);
  }
  return std::unique_ptr<Process>(std::move(p));
}

// Uses neither job nor pipes. Closing both handles does not end the program, it only gives up our
// hold on it.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  auto app = resolve(program);
  if (!app.ok()) return make_error(app.error());
  std::wstring cmd = command_line(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (DWORD err = start_process_retrying(
          [&] { return CreateProcessW(app.value().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi); }))
    return make_error(win::error_text(err));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<BoundedRun> run_bounded(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit, std::size_t max_output) {
  auto started = spawn({program, args, /*pipe_stdio=*/true, /*contain=*/false});
  if (!started.ok()) return make_error(started.error());
  auto& proc = static_cast<WinProcess&>(*started.value());
  proc.stdin_pipe.reset();  // empty input: the child reads its end at once
  BoundedRun run;
  struct Stream {
    HANDLE h;
    std::string* text;
    bool* cut;
    bool open = true;
  };
  Stream streams[] = {{static_cast<HandleReadPipe&>(*proc.stdout_pipe).handle(), &run.out, &run.out_cut},
                      {static_cast<HandleReadPipe&>(*proc.stderr_pipe).handle(), &run.err, &run.err_cut}};
  // Reads only what the pipe already holds, so no read ever blocks; false
  // when there was nothing (or the pipe has ended).
  auto take = [&](Stream& s) {
    if (!s.open) return false;
    DWORD avail = 0;
    if (!PeekNamedPipe(s.h, nullptr, 0, nullptr, &avail, nullptr)) {
      s.open = false;  // every writer is gone
      return false;
    }
    if (avail == 0) return false;
    char buf[65536];
    DWORD got = 0;
    if (!ReadFile(s.h, buf, avail < sizeof buf ? avail : static_cast<DWORD>(sizeof buf), &got, nullptr)) {
      s.open = false;
      return false;
    }
    // Output past the cap is read and dropped, so that a full pipe does not stall the child. With
    // max_output 1000, 990 bytes held and 50 read, room is 10: ten bytes are kept and cut is set.
    const std::size_t room = max_output - std::min(max_output, s.text->size());
    s.text->append(buf, std::min<std::size_t>(room, got));
    if (got > room) *s.cut = true;
    return got > 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool ended = false;
  for (;;) {
    // The single | is deliberate: || would skip the second stream whenever the first had data, and
    // a child blocked on a full stderr would make no progress. An idle round waits up to 10 ms for
    // the exit, a busy one not at all.
    const bool busy = take(streams[0]) | take(streams[1]);
    if (WaitForSingleObject(proc.handle(), busy ? 0 : 10) == WAIT_OBJECT_0) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Termination finishes asynchronously, so up to 5 seconds are allowed for it before the last
  // output is collected. That final loop takes at most 64 * 65536 bytes, 4 MiB, from each stream.
  if (!ended) {
    TerminateProcess(proc.handle(), 1);
    WaitForSingleObject(proc.handle(), 5000);
  }
  // All it wrote is in the pipes by now. Writers it left behind may go on
  // writing: take a bounded amount, never wait for them.
  for (int i = 0; i < 64; ++i)
    if (!(take(streams[0]) | take(streams[1]))) break;
  if (ended) {
    DWORD code = 0;
    if (!GetExitCodeProcess(proc.handle(), &code)) return make_error(win::last_error());
    run.exit_code = static_cast<int>(code);
  }
  return run;
}

Status kill_process(std::uint32_t pid) {
  // /F without /T ends this one process and not its children.
  auto r = run_and_capture("taskkill", {"/PID", std::to_string(pid), "/F"});
  if (!r.ok()) return make_error(r.error());
  if (r.value().exit_code != 0) {
    std::string out = r.value().out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return make_error("taskkill exited with code " + std::to_string(r.value().exit_code) + (out.empty() ? "" : ": " + out));
  }
  return {};
}

Result<std::string> current_executable_path() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A path that does not fit is cut short and n equals the buffer size, so that case counts as a
  // failure too.
  if (n == 0 || n >= buf.size()) return make_error(win::last_error());
  buf.resize(n);
  return *win::narrow(buf);
}

std::optional<std::string> current_directory() {
  // The first call counts the terminating null and the second does not: for C:\tmp they give 7 and
  // 6, hence the resize at the end.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return std::nullopt;
  buf.resize(n);
  return win::narrow(buf);
}

}  // namespace nalvo::platform
