#include "platform/instance_channel.h"

#include <windows.h>
#include <sddl.h>

#include <string_view>
#include <thread>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

constexpr char kAsk[] = "forward\n";
constexpr char kDone[] = "ok\n";

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

const std::wstring& own_sid() {
  static const std::wstring sid = win::user_sid_of(GetCurrentProcess());
  return sid;
}

// The pipe namespace is the machine's: the user's SID keeps users apart.
std::wstring pipe_name(const std::string& name) {
  return L"\\\\.\\pipe\\nalvo-flarecrest-" + own_sid() + L"-" + win::widen(name);
}

// Waits for an overlapped operation on `h` up to `ms` (or until `stop` is set);
// true when it completed.
bool finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD ms, HANDLE stop, DWORD* bytes) {
  if (!started) {
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;  // the client came before the wait
    if (error != ERROR_IO_PENDING) return false;
    HANDLE events[2] = {ov.hEvent, stop};
    if (WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, ms) != WAIT_OBJECT_0) {
      CancelIoEx(h, &ov);
      DWORD ignored = 0;
      GetOverlappedResult(h, &ov, &ignored, TRUE);
      return false;
    }
  }
  DWORD n = 0;
  if (!GetOverlappedResult(h, &ov, &n, FALSE)) return false;
  if (bytes) *bytes = n;
  return true;
}

bool write_text(HANDLE h, std::string_view text, HANDLE stop) {
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = done.h;
  DWORD n = 0;
  const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), nullptr, &ov);
  return finish(h, ov, ok, 3000, stop, &n) && n == text.size();
}

bool read_text(HANDLE h, std::string_view want, HANDLE stop) {
  std::string got;
  while (got.size() < want.size()) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = done.h;
    char buf[16];
    DWORD n = 0;
    const BOOL ok = ReadFile(h, buf, static_cast<DWORD>(std::min(sizeof buf, want.size() - got.size())), nullptr, &ov);
    if (!finish(h, ov, ok, 3000, stop, &n) || n == 0) return false;
    got.append(buf, n);
  }
  return got == want;
}

class PipeChannel final : public InstanceChannel {
 public:
  PipeChannel(HANDLE pipe, std::function<void()> asked)
      : pipe_(pipe), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), asked_(std::move(asked)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~PipeChannel() override {
    SetEvent(stop_.h);
    thread_.join();
  }

 private:
  void serve() {
    for (;;) {
      Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      OVERLAPPED ov{};
      ov.hEvent = connected.h;
      const BOOL ok = ConnectNamedPipe(pipe_.h, &ov);
      if (!finish(pipe_.h, ov, ok, INFINITE, stop_.h, nullptr)) {
        if (WaitForSingleObject(stop_.h, 0) == WAIT_OBJECT_0) return;
        DisconnectNamedPipe(pipe_.h);
        Sleep(200);  // a failure that lasts must not spin
        continue;
      }
      if (read_text(pipe_.h, kAsk, stop_.h)) {
        asked_();
        write_text(pipe_.h, kDone, stop_.h);
        FlushFileBuffers(pipe_.h);
      }
      DisconnectNamedPipe(pipe_.h);
      if (WaitForSingleObject(stop_.h, 0) == WAIT_OBJECT_0) return;
    }
  }

  Handle pipe_;
  Handle stop_;
  std::function<void()> asked_;
  std::thread thread_;
};

// Every reason here is of the kind Other: no folder or lock of ours is involved.
ChannelProblem fail(std::string text) { return {ChannelProblem::Kind::Other, {}, text, text}; }

}  // namespace

Result<std::unique_ptr<InstanceChannel>, ChannelProblem> listen_for_later_starts(
    const std::string& name, std::function<void()> asked, std::chrono::milliseconds,
    const std::function<void(const std::string&)>&) {
  if (own_sid().empty()) return fail("the user running the program is not known");
  // Only this user may open the pipe: no other account, not even an
  // administrator's, and no other machine.
  const std::wstring sddl = L"D:P(A;;GA;;;" + own_sid() + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return fail("the channel's security cannot be set: " + win::error_text(GetLastError()));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // FIRST_PIPE_INSTANCE: a pipe of that name made first by anyone else makes
  // this fail, rather than sharing the name with it.
  HANDLE pipe = CreateNamedPipeW(pipe_name(name).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64,
                                 64, 0, &sa);
  const DWORD error = GetLastError();
  LocalFree(sd);
  if (pipe == INVALID_HANDLE_VALUE) return fail("the channel cannot listen: " + win::error_text(error));
  return std::unique_ptr<InstanceChannel>(std::make_unique<PipeChannel>(pipe, std::move(asked)));
}

Result<bool, ChannelProblem> ask_running_instance(const std::string& name) {
  if (own_sid().empty()) return fail("the user running the program is not known");
  const std::wstring path = pipe_name(name);
  Handle pipe;
  for (int attempt = 0; attempt < 2 && !pipe.h; ++attempt) {
    // Identification only: the other end may not act as this user.
    pipe.h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe.h == INVALID_HANDLE_VALUE) {
      pipe.h = nullptr;
      if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(path.c_str(), 2000)) return false;
    }
  }
  if (!pipe.h) return false;
  // The one listening must be this user's too; it then may take the foreground.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.h, &server)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  if (!process.h) return false;
  if (win::user_sid_of(process.h) != own_sid())
    return fail("the hand-over channel " + win::narrow(path).value_or("") + " is held by another account");
  AllowSetForegroundWindow(server);
  return write_text(pipe.h, kAsk, nullptr) && read_text(pipe.h, kDone, nullptr);
}

}  // namespace nalvo::platform
