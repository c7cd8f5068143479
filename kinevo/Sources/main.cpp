// kinevo: one desktop action per run. Request on standard input, result line
// on standard output.
#include <csignal>

#include "frame.h"

int main() {
  // A caller that stops reading must not turn the answer into a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  return kinevo::run_kinevo(0, 1, [] { return kinevo::make_platform(); });
}
