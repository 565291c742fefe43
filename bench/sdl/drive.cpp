// The figures of frames that cost little, each for dayquiz and a bare SDL
// window side by side in one run, on the X display in DISPLAY (run.sh
// starts Xvfb at 1280x1024 with openbox, so dayquiz shows 1280x960 like
// the bare window, and then the full screens of 1024x768 and 1920x1080,
// each with and without openbox, for the ignored keys alone):
//   reward    CPU of a whole reward sequence (the key 7 at question 1,
//             6.8 s); the bare window shows as many changed frames
//   ignored   CPU while 20 keys a second that change nothing come for
//             SECONDS (the key 9, which no question takes), the programs
//             taking turns ROUNDS times (A B A B), the median turn of each;
//             dayquiz silent and with an audio device it has closed
//   latency   from a key sent to the screen's first change (XDamage on the
//             window), one fresh dayquiz per key
// Further dayquiz builds (an earlier one, say) take their turns in the
// ignored keys too. --reward 0 and --latency-runs 0 leave those parts out.
//
//   sdl_drive DAYQUIZ BARE_WINDOW [OTHER_DAYQUIZ...] [--reward 0|1]
//             [--ignored-seconds S] [--rounds N] [--latency-runs N]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

namespace {

using namespace drills::bench;

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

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
  // Pressed and, `hold` seconds later, released.
  void key(KeySym sym, double hold = 0) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, 0);
    if (hold > 0) {
      XFlush(dpy);
      sleep_s(hold);
    }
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

// The programs driven, each silent (SDL's dummy audio driver) in the
// scratch folder.
struct Subjects {
  std::string dayquiz, bare;
  std::vector<std::string> other_dayquiz;
  std::string folder;
  Driver& screen;
};

struct Running {
  Child child;
  Window window = 0;
};

// Starts the program and waits for its first present and its window.
// `audio` is its SDL_AUDIODRIVER setting and what goes with it.
Running launch(const Subjects& s, std::vector<std::string> argv,
               std::vector<std::string> audio = {"SDL_AUDIODRIVER=dummy"}) {
  const std::string program = argv[0];
  Running r;
  r.child = start(Command{program, std::move(audio), std::move(argv)}, s.folder, true);
  if (first_present(r.child) < 0) {
    std::fprintf(stderr, "%s: no first present\n", program.c_str());
    std::exit(1);
  }
  r.window = s.screen.find(r.child.pid);
  return r;
}

// As launch, then a second for the window to settle, and the keys to it.
Running launch_focused(const Subjects& s, std::vector<std::string> argv,
                       std::vector<std::string> audio = {"SDL_AUDIODRIVER=dummy"}) {
  Running r = launch(s, std::move(argv), std::move(audio));
  sleep_s(1);
  s.screen.focus(r.window);
  return r;
}

// CPU of a whole reward sequence: dayquiz's own, and the bare window's as
// many frames.
void reward_cpu(const Subjects& s) {
  const double reward_seconds = 6.8;
  std::printf("%-34s %10s\n", "reward sequence (6.8 s)", "% of a core");
  const std::pair<const char*, std::vector<std::string>> subjects[] = {
      {"dayquiz, key 7 at question 1", {s.dayquiz}},
      {"bare window, 62 frames 1280x960", {s.bare, "--react", "reward"}}};
  for (const auto& [name, argv] : subjects) {
    Running r = launch_focused(s, argv);
    const double before = cpu_seconds(r.child.pid);
    s.screen.key(XK_7);
    sleep_s(reward_seconds);
    std::printf("%-34s %10.2f\n", name, 100 * (cpu_seconds(r.child.pid) - before) / reward_seconds);
    end(r.child, SIGTERM);
  }
}

// CPU while 20 keys a second come that change nothing, each program in
// turn; the median of its turns. Each key is held down a while, as a
// child's finger does, so its press and release come apart. dayquiz runs
// silent, as the bare window does, and once more with an audio device
// (SDL's disk driver), which it has closed after the first screen's two
// seconds of silence: then its clock keeps time while the device is shut.
void ignored_keys_cpu(const Subjects& s, double seconds, int rounds) {
  const double key_hold = 0.025;
  const std::vector<std::string> silent = {"SDL_AUDIODRIVER=dummy"};
  struct Subject {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> audio;
    std::vector<double> percent;
  };
  std::vector<Subject> subjects = {
      {"dayquiz, key 9 at question 1", {s.dayquiz}, silent, {}},
      {"bare window, keys dropped", {s.bare, "--react", "none"}, silent, {}},
      {"dayquiz, audio device closed", {s.dayquiz}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null"}, {}}};
  for (size_t i = 0; i < s.other_dayquiz.size(); ++i) {
    subjects.push_back({"other dayquiz " + std::to_string(i + 1), {s.other_dayquiz[i]}, silent, {}});
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& subject : subjects) {
      Running r = launch_focused(s, subject.argv, subject.audio);
      sleep_s(subject.audio == silent ? 0 : 2);
      const double before = cpu_seconds(r.child.pid);
      const double t0 = monotonic();
      for (int k = 0; monotonic() - t0 < seconds; ++k) {
        s.screen.key(XK_9, key_hold);
        const double next = t0 + (k + 1) * 0.05;
        if (next > monotonic()) sleep_s(next - monotonic());
      }
      const double elapsed = monotonic() - t0;
      subject.percent.push_back(100 * (cpu_seconds(r.child.pid) - before) / elapsed);
      end(r.child, SIGTERM);
    }
  }
  std::printf("\n%-34s %10s %16s   (%d turns of %.0f s)\n", "20 ignored keys/s", "% of a core", "(min-max)", rounds,
              seconds);
  for (const auto& subject : subjects) {
    const auto [lo, hi] = std::minmax_element(subject.percent.begin(), subject.percent.end());
    std::printf("%-34s %10.2f %7.2f-%-8.2f\n", subject.name.c_str(), median(subject.percent), *lo, *hi);
  }
  for (size_t i = 0; i < s.other_dayquiz.size(); ++i) {
    std::printf("(other dayquiz %zu: %s)\n", i + 1, s.other_dayquiz[i].c_str());
  }
  if (const double bare = median(subjects[1].percent); bare > 0) {
    std::printf("ratio dayquiz / bare window %.2f, with the audio device closed %.2f\n",
                median(subjects[0].percent) / bare, median(subjects[2].percent) / bare);
  }
}

// From a key to the screen's first change: a fresh dayquiz for each key,
// beside one bare window that shows a new frame for each.
void key_to_changed_screen(const Subjects& s, int runs) {
  std::vector<double> ours, theirs;
  Running bare = launch(s, {s.bare, "--react", "frame"});
  sleep_s(1);
  for (int r = 0; r < runs; ++r) {
    Running dayquiz = launch_focused(s, {s.dayquiz});
    if (const double t = s.screen.key_to_change(dayquiz.window, XK_7); t >= 0) ours.push_back(t * 1000);
    end(dayquiz.child, SIGTERM);
    s.screen.focus(bare.window);
    if (const double t = s.screen.key_to_change(bare.window, XK_x); t >= 0) theirs.push_back(t * 1000);
  }
  end(bare.child, SIGTERM);
  auto fastest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
  std::printf("\n%-34s %10s %10s %6s\n", "key to changed screen", "median ms", "min ms", "runs");
  std::printf("%-34s %10.2f %10.2f %6zu\n", "dayquiz, key 7 (reward starts)", median(ours), fastest(ours), ours.size());
  std::printf("%-34s %10.2f %10.2f %6zu\n", "bare window, new 1280x960 frame", median(theirs), fastest(theirs),
              theirs.size());
  if (!theirs.empty()) std::printf("ratio %.2f\n", median(ours) / median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "sdl_drive DAYQUIZ BARE_WINDOW [OTHER_DAYQUIZ...] [--reward 0|1] [--ignored-seconds S] [--rounds N] "
      "[--latency-runs N]";
  double reward = 1, ignored_seconds = 30, rounds = 1, latency_runs = 9;
  const auto args = read_arguments(argc, argv,
                                   {{"--reward", &reward},
                                    {"--ignored-seconds", &ignored_seconds},
                                    {"--rounds", &rounds},
                                    {"--latency-runs", &latency_runs}},
                                   usage);
  if (args.size() < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  const ScratchFolder folder("sdl_drive");
  Driver screen;
  Subjects subjects{absolute_program(args[0]), absolute_program(args[1]), {}, folder.path(), screen};
  for (size_t i = 2; i < args.size(); ++i) subjects.other_dayquiz.push_back(absolute_program(args[i]));
  if (reward != 0) reward_cpu(subjects);
  if (ignored_seconds > 0) ignored_keys_cpu(subjects, ignored_seconds, static_cast<int>(rounds));
  if (latency_runs > 0) key_to_changed_screen(subjects, static_cast<int>(latency_runs));
  return 0;
}
