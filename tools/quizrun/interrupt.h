#pragma once

namespace drills::quizrun {

// Thrown out of the run once SIGINT or SIGTERM came, so the run ends where
// it stands and its files are still written. Not a std::exception: nothing
// in the programs may catch it.
struct Interrupted {
  int signal;
};

// From now on SIGINT and SIGTERM mark the run as interrupted; a second one
// ends quizrun at once.
void catch_interrupts();
// Throws Interrupted when a signal came; called wherever the run moves on.
void stop_if_interrupted();
// Ends quizrun by the signal, as if it had not been caught, so the caller
// sees what ended it.
[[noreturn]] void end_by_signal(int signal);

}  // namespace drills::quizrun
