#include "platform/web/browser_host.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/code_page.h"
#include "platform/web/key_map.h"
#include "platform/web/web_platform.h"

// The JavaScript half lives in browser_host.js (Module.drillsHost); these are
// its entries. Each is a plain call that returns at once, except the two
// that suspend the program (ASYNCIFY) until the page resolves a Promise.
EM_ASYNC_JS(void, drills_js_sleep, (), { await Module.drillsHost.sleep(); });
EM_ASYNC_JS(int, drills_js_sync_files, (), { return await Module.drillsHost.syncFiles(); });
EM_JS(void, drills_js_wake, (), { Module.drillsHost.wake(); });
EM_JS(void, drills_js_show, (const uint8_t* rgba, int height), { Module.drillsHost.show(rgba, height); });
EM_JS(void, drills_js_set_timer, (double delay_ms), { Module.drillsHost.setTimer(delay_ms); });
EM_JS(void, drills_js_cancel_timer, (), { Module.drillsHost.cancelTimer(); });
EM_JS(void, drills_js_audio, (int on), { Module.drillsHost.audio(on); });
EM_JS(void, drills_js_tone, (double start, int divisor, int sound, int silent),
      { Module.drillsHost.tone(start, divisor, sound, silent); });
EM_JS(void, drills_js_key_wait, (int count, const char* text, int length),
      { Module.drillsHost.keyWait(count, UTF8ToString(text, length)); });
EM_JS(void, drills_js_error, (const char* line, const char* explanation),
      { Module.drillsHost.error(UTF8ToString(line), UTF8ToString(explanation)); });
EM_JS(void, drills_js_finished, (), { Module.drillsHost.finished(); });
EM_JS(void, drills_js_toggle_full_screen, (), { Module.drillsHost.toggleFullScreen(); });

namespace drills::web {

namespace {

// What drillsHost.syncFiles reports: the kind of failure of the commit.
enum SyncResult { sync_ok = 0, sync_full = 1, sync_refused = 2, sync_failed = 3 };

class BrowserHost final : public WebHost {
 public:
  explicit BrowserHost(bool debug) : debug_(debug) {}

  double now_ms() override { return emscripten_get_now(); }
  void show(std::span<const uint8_t> rgba, int height) override { drills_js_show(rgba.data(), height); }
  void sleep() override { drills_js_sleep(); }
  void wake() override { drills_js_wake(); }
  void set_timer(double delay_ms) override { drills_js_set_timer(delay_ms); }
  void cancel_timer() override { drills_js_cancel_timer(); }
  void start_audio() override { drills_js_audio(1); }
  void stop_audio() override { drills_js_audio(0); }
  int sync_files() override {
    switch (drills_js_sync_files()) {
      case sync_ok:
        return 0;
      case sync_full:
        return ENOSPC;
      case sync_refused:
        return EACCES;
      default:
        return EIO;
    }
  }
  void tone_started(const ToneStart& t) override {
    if (debug_)
      drills_js_tone(static_cast<double>(t.start_unit), t.divisor, static_cast<int>(t.sound_units), t.silent_units);
  }
  // Always: the page reads the screen out and maps taps from it. One call
  // a wait with none queued, a few hundred bytes.
  void key_wait(int count, std::string_view screen_text) override {
    drills_js_key_wait(count, screen_text.data(), static_cast<int>(screen_text.size()));
  }
  // The explanation is the English of the table every front end shares;
  // the page says it in German from the same catalog as the desktop, and
  // in its own words where the browser's storage failed.
  void report_error(std::string_view line, std::string_view explanation) override {
    const std::string text(line);
    const std::string words(explanation);
    drills_js_error(text.c_str(), words.c_str());
  }
  void finished() override { drills_js_finished(); }

 private:
  bool debug_;
};

std::unique_ptr<BrowserHost> host;
std::unique_ptr<WebPlatform> platform;
std::vector<float> audio_buffer;
bool running = false;

// Returns true where the page's own handling of the key (scrolling, moving
// the focus, a shortcut) is to be left out.
EM_BOOL on_key_down(int, const EmscriptenKeyboardEvent* e, void*) {
  if (!platform || !platform->takes_keys()) return EM_FALSE;
  const auto r =
      detail::map_web_key({e->key, e->code, e->ctrlKey != 0, e->altKey != 0, e->metaKey != 0, e->repeat != 0});
  switch (r.action) {
    case detail::WebKeyAction::nothing:
      return EM_FALSE;
    case detail::WebKeyAction::code:
      platform->key(r.code);
      // The browser keeps F1-F12 (help, reload, full screen, its tools).
      return !(e->key[0] == 'F' && e->key[1] >= '1' && e->key[1] <= '9');
    case detail::WebKeyAction::stop:
      platform->request_stop();
      return EM_TRUE;
    case detail::WebKeyAction::toggle_window:
      drills_js_toggle_full_screen();
      return EM_TRUE;
  }
  return EM_FALSE;
}

}  // namespace

int run_in_page(int (*program)(Platform&)) {
  if (!platform || running) return 1;
  running = true;
  platform->start();
  const int status = program(*platform);
  running = false;
  return status;
}

}  // namespace drills::web

using drills::web::platform;

// The page's calls.
extern "C" {

// Before the start: the platform and its keyboard. hold_keys and key_delay
// are the test pages' quizrun-like key script; debug turns the tone log and
// key-wait hooks on.
EMSCRIPTEN_KEEPALIVE void drills_prepare(int hold_keys, int key_delay, int debug) {
  using namespace drills::web;
  host = std::make_unique<BrowserHost>(debug != 0);
  drills::WebPlatform::Options options;
  options.hold_keys = hold_keys != 0;
  options.key_delay = static_cast<uint64_t>(key_delay);
  platform = std::make_unique<drills::WebPlatform>(*host, options);
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_FALSE, on_key_down);
}

// The samples of each audio callback, for the page's audio node.
EMSCRIPTEN_KEEPALIVE int drills_audio_buffer_samples() { return drills::web_audio_buffer_samples; }

// The seconds of one sound unit, for the test pages' reports.
EMSCRIPTEN_KEEPALIVE double drills_unit_seconds() { return drills::unit_seconds; }

// The audio output the start button opened; returns the buffer that
// drills_render fills.
EMSCRIPTEN_KEEPALIVE float* drills_audio_format(int sample_rate, int buffer_samples) {
  if (!platform) return nullptr;
  platform->set_audio_format(sample_rate, buffer_samples);
  drills::web::audio_buffer.assign(static_cast<size_t>(buffer_samples), 0.0f);
  return drills::web::audio_buffer.data();
}

// The audio callback: fills the buffer with its samples. Never suspends.
EMSCRIPTEN_KEEPALIVE void drills_render() {
  if (platform) platform->render(drills::web::audio_buffer);
}

EMSCRIPTEN_KEEPALIVE void drills_timer() {
  if (platform) platform->timer();
}

EMSCRIPTEN_KEEPALIVE void drills_audio_stopped() {
  if (platform) platform->audio_stopped();
}

EMSCRIPTEN_KEEPALIVE void drills_audio_resumed() {
  if (platform) platform->audio_resumed();
}

// A key of the key pad: the code, as a key of the keyboard gives it.
EMSCRIPTEN_KEEPALIVE void drills_key(int code) {
  if (platform && code >= 0 && code <= 255) platform->key(static_cast<uint8_t>(code));
}

// Whether the program waits for a key now, with none queued.
EMSCRIPTEN_KEEPALIVE int drills_waiting() { return platform && platform->waiting_for_key() ? 1 : 0; }

// Whether the run was stopped (Ctrl+Break, the page closed, another tab
// taking over) rather than ended by the program.
EMSCRIPTEN_KEEPALIVE int drills_stop_requested() { return platform && platform->stop_requested() ? 1 : 0; }

// Ctrl+Break from the page's own button, or another tab taking over.
EMSCRIPTEN_KEEPALIVE void drills_stop() {
  if (platform) platform->request_stop();
}

// The page is going away (pagehide): the program runs on to its stop at
// once, so a log line it writes before that is written now.
EMSCRIPTEN_KEEPALIVE void drills_close_page() {
  if (platform) platform->close_page();
}

// The Unicode character of a code-page-437 code, for showing a log as text.
EMSCRIPTEN_KEEPALIVE int drills_cp437_unicode(int code) {
  return drills::cp437_unicode[static_cast<size_t>(code & 0xFF)];
}

// For the test pages: the program's unit clock, and the units the sound
// had to hold because the program was held up.
EMSCRIPTEN_KEEPALIVE double drills_now_unit() { return platform ? static_cast<double>(platform->now_unit()) : 0; }
EMSCRIPTEN_KEEPALIVE double drills_lookahead() { return platform ? static_cast<double>(platform->lookahead()) : 0; }
EMSCRIPTEN_KEEPALIVE double drills_late_units() { return platform ? static_cast<double>(platform->late_units()) : 0; }

}  // extern "C"
