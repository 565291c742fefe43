#include "platform/sdl/unit_clock.h"

#include <SDL.h>
#include <dlfcn.h>
#include <libintl.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace drills::detail {

namespace {

using namespace std::chrono_literals;

constexpr double samples_per_unit = UnitClock::sample_rate * unit_seconds;  // 82.4
constexpr double lookahead_units = UnitClock::lookahead_samples / samples_per_unit;
const uint64_t idle_close_units =
    static_cast<uint64_t>(std::chrono::duration<double>(UnitClock::idle_close).count() / unit_seconds);
// Room the ring keeps between what the renderer reads and what is written.
constexpr uint64_t ring_slack = 64;
// Callbacks that stop coming for this long no longer hold the clock back:
// it goes on at the pace of steady_clock (a stalled sound server must not
// stop the drill).
constexpr auto stall_limit = 100ms;
// The longest sleep of a clock wait, so the window keeps being served.
constexpr auto max_sleep = 50ms;
// A wait on the player sleeps until the clock may move on by this many
// units (10 ms) when no device paces it.
constexpr uint64_t sound_wait_batch = 6;
// At program end: the longest wait for the device to play out.
constexpr auto drain_limit = 500ms;
// A key wait in silence lets the clock thread rest this many ticks after
// the next tick boundary: half a second, more than the time between the
// keys of a child mashing the keyboard.
constexpr uint64_t key_wait_rest_delay = 8;
// The program's clock trails the player by at most a tick: a step of the
// program that takes longer (a slow machine) lets real time pass on its
// clock too, as a pause after it then expects.
constexpr uint64_t max_clock_lag = units_per_tick;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ALSA reports every failed lookup of a sound card on standard error (eight
// lines on a machine without one). SDL loads the library itself; loaded
// here first, the library's own error handler is set to one that says
// nothing, and the copy SDL gets is this one.
extern "C" void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa() {
  static bool done = false;
  if (done) return;
  done = true;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;  // no ALSA, nothing to quiet; never closed, so the handler stays
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&ignore_alsa_message);
}

}  // namespace

UnitClock::UnitClock() { paced_from_ = rendered_at_ = steady::now(); }

UnitClock::~UnitClock() { stop(); }

// ---- the player and what it played ----

void UnitClock::step() {
  const uint64_t u = unit_.load(std::memory_order_relaxed) + 1;
  SoundSource* source = source_.load(std::memory_order_acquire);
  const uint16_t divisor = source ? source->advance_unit(u) : 0;
  ring_[u % ring_units] = divisor;
  last_divisor_.store(divisor, std::memory_order_relaxed);
  unit_.store(u, std::memory_order_release);
  if (u > clock_.load(std::memory_order_relaxed) + max_clock_lag) {
    clock_.store(u - max_clock_lag, std::memory_order_relaxed);
  }
  if (divisor == 0) return;
  last_active_.store(u, std::memory_order_relaxed);
  if (session_.load(std::memory_order_relaxed) || !device_usable_.load(std::memory_order_relaxed)) return;
  // The player starts while the device is closed: open it, rendering from
  // this unit on.
  session_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    want_open_ = true;
    want_origin_ = u;
  }
  thread_wake_.notify_one();
}

void UnitClock::step_to(uint64_t unit) {
  while (unit_.load(std::memory_order_relaxed) < unit) step();
}

uint16_t UnitClock::Recorded::advance_unit(uint64_t unit) {
  const uint64_t u = clock.origin_ + unit;
  if (clock.unit_.load(std::memory_order_acquire) < u) {
    // The program's clock has not come this far: it is busy or waits for a
    // key, and the sound goes on without it.
    std::lock_guard stepping(clock.step_mutex_);
    clock.step_to(u);
  }
  return clock.ring_[u % ring_units];
}

// ---- pace ----

double UnitClock::pace_units(steady::time_point t) const {
  if (!open_) return paced_from_units_ + seconds(t - paced_from_) / unit_seconds;
  double units = rendered_units_;
  if (const auto late = t - rendered_at_ - stall_limit; late > steady::duration::zero()) {
    units += seconds(late) / unit_seconds;
  }
  return units;
}

uint64_t UnitClock::capped(uint64_t unit) const {
  // Never so far ahead that the ring would overwrite what is still to be
  // rendered.
  if (open_) return std::min(unit, static_cast<uint64_t>(rendered_units_) + ring_units - ring_slack);
  if (want_open_) return std::min(unit, want_origin_ + ring_units - ring_slack);
  return unit;
}

uint64_t UnitClock::limit(steady::time_point t) const {
  return capped(static_cast<uint64_t>(pace_units(t) + lookahead_units));
}

UnitClock::steady::time_point UnitClock::time_of_pace(double units) const {
  return paced_from_ +
         std::chrono::ceil<steady::duration>(std::chrono::duration<double>((units - paced_from_units_) * unit_seconds));
}

// ---- the program's waits ----

template <typename Done>
void UnitClock::wait(Done done, uint64_t target, const std::function<void()>& pump) {
  await_first_opening();
  {
    std::lock_guard stepping(step_mutex_);
    program_waits_ = true;
    // Without a device no one kept time while the program worked: the
    // player catches up with real time first, and takes the program's
    // clock along to within a tick.
    if (!device_usable_.load(std::memory_order_relaxed)) {
      uint64_t real_time = 0;
      {
        std::lock_guard lock(mutex_);
        real_time = static_cast<uint64_t>(pace_units(steady::now()));
      }
      step_to(real_time);
    }
  }
  for (;;) {
    uint64_t seen = 0;
    steady::time_point wake_at{};
    {
      std::lock_guard stepping(step_mutex_);
      uint64_t until = 0;
      {
        std::lock_guard lock(mutex_);
        until = limit(steady::now());
        seen = generation_;
      }
      // The program's clock catches up with the player where the sound went
      // on without it, then takes the player along.
      bool finished = done();
      while (!finished) {
        const uint64_t at = clock_.load(std::memory_order_relaxed);
        if (at < unit_.load(std::memory_order_relaxed)) {
          clock_.store(at + 1, std::memory_order_relaxed);
        } else if (at < until) {
          step();
          clock_.store(at + 1, std::memory_order_relaxed);
        } else {
          break;
        }
        finished = done();
      }
      if (finished) {
        program_waits_ = false;
        return;
      }
      // The unit the wait wants to see next: its target, or a batch on.
      const uint64_t at = unit_.load(std::memory_order_relaxed);
      const uint64_t want = target != 0 ? std::max(at + 1, target) : at + sound_wait_batch;
      std::lock_guard lock(mutex_);
      if (!open_) wake_at = time_of_pace(static_cast<double>(want) - lookahead_units);
    }
    {
      std::unique_lock lock(mutex_);
      // With a device each callback wakes the wait; without, the time the
      // clock may reach the next unit wanted.
      const auto latest = steady::now() + max_sleep;
      changed_.wait_until(lock, open_ ? latest : std::min(wake_at, latest), [&] { return generation_ != seen; });
    }
    pump();
  }
}

void UnitClock::wait_for_unit(uint64_t unit, const std::function<void()>& pump) {
  wait([this, unit] { return clock_.load(std::memory_order_relaxed) >= unit; }, unit, pump);
}

void UnitClock::wait_until(const std::function<bool()>& done, const std::function<void()>& pump) {
  wait([&done] { return done(); }, 0, pump);
}

// The clock thread is not woken for it: it decides to rest at a tick
// boundary, where it wakes anyway while it keeps time.
void UnitClock::key_wait_begins() {
  await_first_opening();
  std::lock_guard lock(mutex_);
  key_wait_ = true;
  // A start the program asked for comes at the next tick boundary at the
  // latest; once past it in silence there is nothing to keep time for. It
  // keeps time a little longer, so that keys that come fast (a child
  // mashing the keyboard) do not wake it twice each, once to rest and once
  // to keep time again.
  rest_after_ = (unit_.load(std::memory_order_relaxed) / units_per_tick + 1 + key_wait_rest_delay) * units_per_tick;
}

void UnitClock::key_wait_ends() {
  bool rested = false;
  {
    std::lock_guard stepping(step_mutex_);
    uint64_t real_time = 0;
    {
      std::lock_guard lock(mutex_);
      key_wait_ = false;
      rested = std::exchange(resting_, false);
      real_time = open_ ? 0 : capped(static_cast<uint64_t>(pace_units(steady::now())));
    }
    // The time the wait took counts: the player catches up with real time
    // after a rest, and the program's clock with the player, before the
    // program acts on its key.
    step_to(real_time);
    clock_.store(unit_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  // Only a clock thread that rests needs waking to keep time again; one
  // that did not get to rest (keys a child types fast) still wakes at its
  // next tick boundary.
  if (rested) thread_wake_.notify_one();
}

// ---- the audio callback ----

void UnitClock::render(std::span<int16_t> out) {
  if (closing_.load(std::memory_order_acquire)) {
    std::fill(out.begin(), out.end(), int16_t{0});
    return;
  }
  sampler_.render(recorded_, out);
  const double end = static_cast<double>(origin_) + static_cast<double>(sampler_.sample()) / samples_per_unit;
  bool close = false;
  {
    std::lock_guard lock(mutex_);
    render_start_units_ = end - static_cast<double>(out.size()) / samples_per_unit;
    rendered_units_ = end;
    rendered_at_ = steady::now();
    ++generation_;
    if (!want_close_ && last_divisor_.load(std::memory_order_relaxed) == 0 &&
        end >= static_cast<double>(last_active_.load(std::memory_order_relaxed) + idle_close_units)) {
      want_close_ = close = true;
    }
  }
  changed_.notify_all();
  if (close) thread_wake_.notify_one();
}

UnitClock::RenderMark UnitClock::last_render() const {
  std::lock_guard lock(mutex_);
  return {render_start_units_, rendered_units_, rendered_at_};
}

// ---- the device ----

bool UnitClock::open_device(uint64_t origin, bool first) {
  auto fail = [&](const std::string& cause) {
    if (first) {
      std::fprintf(
          stderr,
          dgettext(DRILLS_TEXT_DOMAIN, "%s: no audio device; running without sound (the sound library says: %s)\n"),
          program_, cause.c_str());
    } else {
      std::fprintf(
          stderr,
          dgettext(DRILLS_TEXT_DOMAIN,
                   "%s: the audio device does not open again; running on without sound (the sound library says: %s)\n"),
          program_, cause.c_str());
    }
    if (audio_started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_started_ = false;
    device_usable_ = false;
    std::lock_guard lock(mutex_);
    want_open_ = false;
    return false;
  };
  if (!audio_started_) {
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(SDL_GetError());
    audio_started_ = true;
  }
  // The dummy driver plays nothing and paces its callback with whole
  // milliseconds (10 ms for 10.7 ms of samples): the clock thread keeps
  // better time for a silent run.
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "dummy") == 0) return fail("SDL's dummy driver plays nothing");
  SDL_AudioSpec want{};
  want.freq = sample_rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = buffer_samples;
  want.callback = [](void* self, Uint8* stream, int len) {
    static_cast<UnitClock*>(self)->render({reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2});
  };
  want.userdata = this;
  // No changes allowed: SDL converts if the device differs, so the callback
  // always sees 48 kHz mono in buffers of 512 samples. The device opens
  // paused; the session is set up before it starts.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) return fail(SDL_GetError());
  device_ = device;
  device_usable_ = true;
  sampler_ = UnitSampler(sample_rate);
  origin_ = origin;
  {
    std::lock_guard stepping(step_mutex_);
    std::lock_guard lock(mutex_);
    open_ = true;
    want_open_ = false;
    render_start_units_ = rendered_units_ = static_cast<double>(origin);
    rendered_at_ = steady::now();
    session_.store(true, std::memory_order_relaxed);
    ++generation_;
  }
  changed_.notify_all();
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void UnitClock::close_device(bool quit_audio) {
  if (device_ == 0) return;
  {
    std::lock_guard stepping(step_mutex_);
    std::lock_guard lock(mutex_);
    want_close_ = false;
    // The player may have started again since the close was asked for.
    if (quit_audio && last_divisor_.load(std::memory_order_relaxed) != 0) return;
    // From here the callback plays silence and touches nothing, and the
    // clock is paced by steady_clock from where the sound had come.
    closing_.store(true, std::memory_order_release);
    const auto t = steady::now();
    paced_from_units_ = pace_units(t);
    paced_from_ = t;
    open_ = false;
    session_.store(false, std::memory_order_relaxed);
    ++generation_;
  }
  changed_.notify_all();
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  device_ = 0;
  closing_.store(false, std::memory_order_release);
  if (quit_audio && audio_started_) {
    // Closed, the subsystem would still poll for devices (ALSA: ten times a
    // second).
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_started_ = false;
  }
}

// ---- the clock thread ----

void UnitClock::start(const char* program) {
  program_ = program;
  device_usable_ = true;
  first_opening_.store(true, std::memory_order_release);
  thread_ = std::thread([this] {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "unit clock");  // for a look at the threads' wakeups
#endif
    open_device(0, true);
    {
      std::lock_guard lock(mutex_);
      // Without a device the clock is paced from here, as a device paces it
      // from its opening.
      if (!open_) paced_from_ = steady::now();
      first_opening_.store(false, std::memory_order_release);
    }
    changed_.notify_all();
    run_thread();
    // SDL keeps per-thread data (its error text) for a thread that opened
    // the device; a thread that is not SDL's own must free it itself.
    SDL_TLSCleanup();
  });
}

void UnitClock::await_first_opening() {
  if (!first_opening_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !first_opening_.load(std::memory_order_acquire); });
}

bool UnitClock::has_device() {
  await_first_opening();
  return device_usable_.load(std::memory_order_relaxed);
}

void UnitClock::run_thread() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (want_open_ && !open_) {
      const uint64_t origin = want_origin_;
      lock.unlock();
      open_device(origin, false);
      lock.lock();
      continue;
    }
    if (want_close_) {
      lock.unlock();
      close_device(true);
      lock.lock();
      continue;
    }
    // Without a device the program's waits keep time themselves.
    if (open_ || resting_ || !device_usable_.load(std::memory_order_relaxed)) {
      thread_wake_.wait(lock);
      continue;
    }
    // No device plays: keep the clock with real time, from tick boundary to
    // tick boundary, unless the program advances it in a wait of its own.
    lock.unlock();
    {
      std::lock_guard stepping(step_mutex_);
      if (!program_waits_) {
        uint64_t real_time = 0;
        {
          std::lock_guard relock(mutex_);
          real_time = open_ ? 0 : capped(static_cast<uint64_t>(pace_units(steady::now())));
        }
        step_to(real_time);
        std::lock_guard relock(mutex_);
        if (key_wait_ && unit_.load(std::memory_order_relaxed) >= rest_after_ &&
            last_divisor_.load(std::memory_order_relaxed) == 0) {
          resting_ = true;
        }
      }
    }
    lock.lock();
    if (quit_ || resting_ || want_open_ || want_close_ || open_) continue;
    const uint64_t next_tick = (unit_.load(std::memory_order_relaxed) / units_per_tick + 1) * units_per_tick;
    thread_wake_.wait_until(lock, time_of_pace(static_cast<double>(next_tick)));
  }
}

void UnitClock::stop() {
  if (thread_.joinable()) {
    {
      // Let the device play what the clock has passed: rendered up to here
      // and one buffer more, which the device holds before it plays.
      std::unique_lock lock(mutex_);
      const double until =
          static_cast<double>(unit_.load(std::memory_order_relaxed)) + 2.0 * buffer_samples / samples_per_unit;
      changed_.wait_for(lock, drain_limit, [&] { return !open_ || rendered_units_ >= until; });
      quit_ = true;
    }
    thread_wake_.notify_one();
    thread_.join();
  }
  close_device(false);
  if (audio_started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_started_ = false;
}

}  // namespace drills::detail
