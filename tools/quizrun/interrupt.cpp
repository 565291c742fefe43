#include "tools/quizrun/interrupt.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace drills::quizrun {

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void note_signal(int signal) { caught = signal; }

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second signal is not caught
  for (int signal : {SIGINT, SIGTERM}) {
    // A signal ignored from the start (as SIGINT is for a background job)
    // stays ignored.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void stop_if_interrupted() {
  if (caught != 0) throw Interrupted{caught};
}

void end_by_signal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace drills::quizrun
