#include "platform/sdl/signals.h"

#include <SDL.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <thread>
#include <utility>

namespace drills::detail {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// SDL shows its error box from a child process it forks. That child would
// outlive a drill killed while the box is up, keeping the drill's window
// (it shares the X connection) and working directory. So a fork made while
// the box is armed sets the child to die with the drill, takes the default
// action for the stop signals, and records its pid, in a page shared with
// the drill, for a stop signal to close the box.
struct BoxChild {
  std::atomic<bool> armed{false};
  std::atomic<bool> stop{false};  // a stop signal came while armed
  std::atomic<pid_t> parent{0};
  std::atomic<pid_t> pid{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// All that the stop signals share, one for the process. The handler touches
// only what is safe in a signal handler: it sets `interrupted` and posts
// `posted`. The watcher thread waits on `posted` and turns each post into an
// SDL_QUIT event, which wakes a key wait. Everything else is set and cleared
// by the program thread, in watch_stop_signals and unwatch_stop_signals,
// while no watcher runs.
struct SignalWatch {
  std::atomic<bool> interrupted{false};
  sem_t posted{};
  std::atomic<bool> watcher_quit{false};
  // On the heap and never destroyed at exit: when the X connection breaks,
  // Xlib calls exit() from inside SDL, and a joinable std::thread among the
  // static objects would then end the process in std::terminate.
  std::thread* watcher = nullptr;
  struct sigaction previous[std::size(stop_signals)]{};
  // Set up once for the process, and kept: in the page shared with the
  // box's children, nullptr where the page could not be mapped or the fork
  // hook not set.
  bool box_set_up = false;
  BoxChild* box_child = nullptr;
};
static_assert(std::atomic<bool>::is_always_lock_free);
SignalWatch watch;

extern "C" void on_stop_signal(int) {
  watch.interrupted.store(true, std::memory_order_relaxed);
  sem_post(&watch.posted);
}

// In every child the process forks; only a child forked while the box is
// armed is the box's.
extern "C" void box_child_forked() {
  BoxChild* box = watch.box_child;
  if (!box || !box->armed.load()) return;
  for (int s : stop_signals) signal(s, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != box->parent.load()) _exit(1);  // the drill died before prctl
  box->pid.store(getpid());
  if (box->stop.load()) _exit(1);
}

void set_up_box_child() {
  if (watch.box_set_up) return;
  watch.box_set_up = true;
  void* page = mmap(nullptr, sizeof(BoxChild), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  if (pthread_atfork(nullptr, nullptr, box_child_forked) != 0) {
    munmap(page, sizeof(BoxChild));
    return;
  }
  watch.box_child = new (page) BoxChild;
}

void watch_signals() {
  for (;;) {
    while (sem_wait(&watch.posted) != 0 && errno == EINTR) {
    }
    if (watch.watcher_quit.load()) return;
    if (BoxChild* box = watch.box_child; box && box->armed.load()) {
      // The error stop is already under way: the box closes and it ends.
      box->stop.store(true);
      if (const pid_t pid = box->pid.load(); pid > 0) kill(pid, SIGKILL);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
}

}  // namespace

std::optional<std::string> watch_stop_signals() {
  if (watch.watcher) return std::nullopt;
  if (sem_init(&watch.posted, 0, 0) != 0) return std::string("no semaphore (") + std::strerror(errno) + ")";
  watch.interrupted = false;
  watch.watcher_quit = false;
  set_up_box_child();
  try {
    watch.watcher = new std::thread(watch_signals);
  } catch (const std::exception& e) {
    sem_destroy(&watch.posted);
    return std::string("no watcher thread (") + e.what() + ")";
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &action, &watch.previous[i]);
  return std::nullopt;
}

void unwatch_stop_signals() {
  if (!watch.watcher) return;
  for (size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &watch.previous[i], nullptr);
  watch.watcher_quit = true;
  sem_post(&watch.posted);
  watch.watcher->join();
  delete std::exchange(watch.watcher, nullptr);
  sem_destroy(&watch.posted);
}

bool stop_signal_came() { return watch.interrupted.load(std::memory_order_relaxed); }

int show_tied_box(const std::function<int()>& show) {
  // Untied, the box's child could outlive the drill and a stop signal could
  // not close it (the drill waits on the box): no box then. The caller
  // takes it as a box that cannot open, so the window stays with the error
  // line until a key or its close.
  BoxChild* box = watch.box_child;
  if (!box) return -1;
  box->parent.store(getpid());
  box->pid.store(0);
  box->stop.store(false);
  box->armed.store(true);
  const int shown = show();
  box->armed.store(false);
  box->pid.store(0);
  return shown;
}

}  // namespace drills::detail
