// The parts of the process seam that need only the portable interface.
#include "platform/process.h"

#include <thread>

namespace nalvo::platform {

Result<RunOutput> run_and_capture(const std::string& program, const std::vector<std::string>& args) {
  auto p = spawn({program, args, true, true});
  if (!p.ok()) return make_error(p.error());
  auto& proc = *p.value();
  proc.stdin_pipe.reset();
  // Drain standard error alongside, so a chatty program cannot stall.
  std::thread drain([e = std::move(proc.stderr_pipe)] {
    char buf[4096];
    for (;;) {
      auto n = e->read(buf, sizeof buf);
      if (!n.ok() || n.value() == 0) break;
    }
  });
  RunOutput out;
  char buf[8192];
  for (;;) {
    auto n = proc.stdout_pipe->read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
    out.out.append(buf, n.value());
  }
  drain.join();
  auto code = proc.wait();
  if (!code.ok()) return make_error(code.error());
  out.exit_code = code.value();
  return out;
}

}  // namespace nalvo::platform
