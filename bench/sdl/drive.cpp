// The figures of frames that cost little, each for dayquiz and a bare SDL
// window side by side in one run, on the X display in DISPLAY (run.sh
// starts Xvfb at 1280x1024 with openbox, so dayquiz shows 1280x960 like
// the bare window):
//   reward    CPU of a whole reward sequence (the key 7 at question 1,
//             6.8 s); the bare window shows as many changed frames
//   ignored   CPU while 20 keys a second that change nothing come for
//             SECONDS (the key 9, which no question takes)
//   latency   from a key sent to the screen's first change (XDamage on the
//             window), one fresh dayquiz per key
//
//   sdl_drive DAYQUIZ BARE_WINDOW [--ignored-seconds S] [--latency-runs N]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

namespace {
using drills::bench::cpu_seconds;

double monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

struct Child {
  pid_t pid = -1;
  int fd = -1;  // the first-present pipe
};

// Starts argv with SDL_AUDIODRIVER=dummy in a scratch directory; waits for
// its first present.
Child launch(const std::vector<std::string>& argv, const std::string& dir) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("DRILLS_FIRST_PRESENT_FD", std::to_string(fds[1]).c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  c.fd = fds[0];
  pollfd pfd{c.fd, POLLIN, 0};
  char buf[64];
  if (poll(&pfd, 1, 20000) != 1 || read(c.fd, buf, sizeof buf) <= 0) {
    std::fprintf(stderr, "%s: no first present\n", argv[0].c_str());
    std::exit(1);
  }
  return c;
}

void stop(Child& c) {
  kill(c.pid, SIGTERM);
  int status;
  waitpid(c.pid, &status, 0);
  close(c.fd);
}

// The client window of a process: the one whose _NET_WM_PID it is.
Window window_of(Display* dpy, Window under, pid_t pid, Atom wm_pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, under, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    const auto found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    if (found == pid) return under;
  }
  Window root, parent, *kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, under, &root, &parent, &kids, &count)) return 0;
  Window hit = 0;
  for (unsigned int i = 0; i < count && !hit; ++i) hit = window_of(dpy, kids[i], pid, wm_pid);
  if (kids) XFree(kids);
  return hit;
}

struct Driver {
  Display* dpy = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0;
  Atom wm_pid = 0;
  Driver() {
    if (!dpy) {
      std::fprintf(stderr, "no display\n");
      std::exit(1);
    }
    wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    XDamageQueryExtension(dpy, &damage_event, &damage_error);
  }
  Window find(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (Window w = window_of(dpy, DefaultRootWindow(dpy), pid, wm_pid)) return w;
      sleep_s(0.01);
    }
    std::fprintf(stderr, "no window of pid %d\n", pid);
    std::exit(1);
  }
  void focus(Window w) {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
  }
  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
  }
  // Seconds from a key to the first damage of the window; -1 past 2 s.
  double key_to_change(Window w, KeySym sym) {
    const Damage damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
    XSync(dpy, False);
    sleep_s(0.2);
    XDamageSubtract(dpy, damage, None, None);
    XEvent e;
    while (XPending(dpy)) XNextEvent(dpy, &e);
    const double t0 = monotonic();
    key(sym);
    double t1 = -1;
    while (monotonic() - t0 < 2) {
      if (!XPending(dpy)) {
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, 10);
        continue;
      }
      XNextEvent(dpy, &e);
      if (e.type == damage_event + XDamageNotify) {
        t1 = monotonic();
        break;
      }
    }
    XDamageDestroy(dpy, damage);
    XSync(dpy, False);
    return t1 < 0 ? -1 : t1 - t0;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Subject {
  const char* name;
  std::vector<std::string> argv;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sdl_drive DAYQUIZ BARE_WINDOW [--ignored-seconds S] [--latency-runs N]\n");
    return 2;
  }
  double ignored_seconds = 30;
  int latency_runs = 9;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--ignored-seconds") == 0) ignored_seconds = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--latency-runs") == 0) latency_runs = std::atoi(argv[++i]);
  }
  const std::string dayquiz = argv[1], bare = argv[2];
  char dir_template[] = "/tmp/sdl_drive.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  Driver screen;

  // Reward sequence: dayquiz's own, and the bare window's as many frames.
  const double reward_seconds = 6.8;
  std::printf("%-34s %10s\n", "reward sequence (6.8 s)", "% of a core");
  for (const Subject& s : {Subject{"dayquiz, key 7 at question 1", {dayquiz}},
                           Subject{"bare window, 62 frames 1280x960", {bare, "--react", "reward"}}}) {
    Child c = launch(s.argv, dir);
    const Window w = screen.find(c.pid);
    sleep_s(1);
    screen.focus(w);
    const double before = cpu_seconds(c.pid);
    screen.key(XK_7);
    sleep_s(reward_seconds);
    std::printf("%-34s %10.2f\n", s.name, 100 * (cpu_seconds(c.pid) - before) / reward_seconds);
    stop(c);
  }

  // Ignored keys, 20 a second.
  std::printf("\n%-34s %10s\n", "20 ignored keys/s", "% of a core");
  for (const Subject& s : {Subject{"dayquiz, key 9 at question 1", {dayquiz}},
                           Subject{"bare window, keys dropped", {bare, "--react", "none"}}}) {
    Child c = launch(s.argv, dir);
    const Window w = screen.find(c.pid);
    sleep_s(1);
    screen.focus(w);
    const double before = cpu_seconds(c.pid);
    const double t0 = monotonic();
    for (int k = 0; monotonic() - t0 < ignored_seconds; ++k) {
      screen.key(XK_9);
      const double next = t0 + (k + 1) * 0.05;
      if (next > monotonic()) sleep_s(next - monotonic());
    }
    const double elapsed = monotonic() - t0;
    std::printf("%-34s %10.2f   (%.0f s)\n", s.name, 100 * (cpu_seconds(c.pid) - before) / elapsed, elapsed);
    stop(c);
  }

  // Key to changed screen.
  std::vector<double> ours, theirs;
  Child b = launch({bare, "--react", "frame"}, dir);
  const Window bw = screen.find(b.pid);
  sleep_s(1);
  for (int r = 0; r < latency_runs; ++r) {
    Child c = launch({dayquiz}, dir);
    const Window w = screen.find(c.pid);
    sleep_s(1);
    screen.focus(w);
    if (const double t = screen.key_to_change(w, XK_7); t >= 0) ours.push_back(t * 1000);
    stop(c);
    screen.focus(bw);
    if (const double t = screen.key_to_change(bw, XK_x); t >= 0) theirs.push_back(t * 1000);
  }
  stop(b);
  std::printf("\n%-34s %10s %10s %6s\n", "key to changed screen", "median ms", "min ms", "runs");
  std::printf("%-34s %10.2f %10.2f %6zu\n", "dayquiz, key 7 (reward starts)", median(ours),
              ours.empty() ? 0 : *std::min_element(ours.begin(), ours.end()), ours.size());
  std::printf("%-34s %10.2f %10.2f %6zu\n", "bare window, new 1280x960 frame", median(theirs),
              theirs.empty() ? 0 : *std::min_element(theirs.begin(), theirs.end()), theirs.size());
  if (!theirs.empty()) std::printf("ratio %.2f\n", median(ours) / median(theirs));
  return 0;
}
