// The reaper as a small program of its own, so that a contained child costs a
// process of a few hundred kilobytes instead of a copy of the whole program.
// Started by spawn() with the pipe ends and the report pipe inherited:
//   nalvo-reaper <parent pid> <stdin fd> <stdout fd> <stderr fd> <report fd> <path> <argv0> [args...]
// (-1 for a stream that is not piped).
#include <stdlib.h>

#include "platform/reaper_posix.h"

int main(int argc, char** argv) {
  if (argc < 8) return 127;
  ::prctl(PR_SET_NAME, "nalvo-reaper");
  const pid_t parent = static_cast<pid_t>(::atoi(argv[1]));
  const int in = ::atoi(argv[2]), out = ::atoi(argv[3]), err = ::atoi(argv[4]), report = ::atoi(argv[5]);
  // Whatever else of the program's came along is let go first.
  nalvo::platform::reaper::close_all_but({in, out, err, report});
  // Inherited open across exec; the program must get only its three streams,
  // and a successful exec must close the report pipe.
  for (int fd : {in, out, err, report})
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  nalvo::platform::reaper::run_reaper(argv[6], argv + 7, in, out, err, report, parent);
}
