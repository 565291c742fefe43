// drills-send [QUEUE_FOLDER]: posts the queued runs of the desktop drills to
// the class server that the configuration names, oldest first, and removes
// each one the server has stored. A server that is away is tried again a
// few times, ever later; what is still queued then waits for the next run's
// sender. The drills start it after each run; an administrator may run it
// by hand, and then it says what it did (in German, as the school's
// other texts).
//
// Each run goes with the token it was queued under (an older queued file
// without one: the configured token), so a computer that joined another
// class since still sends its waiting runs to theirs. A run whose token the
// server does not know is kept aside, never sent under another.
#include <curl/curl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "desktop/class_queue.h"

namespace {

namespace fs = std::filesystem;
using drills::desktop::ClassConfig;

// What the server's answer means for a queued run (docs/classroom.md):
// stored, refused for good (kept aside), a different run under its id
// (kept aside), the device's token refused (kept until it joins again),
// wait for the answer's Retry-After, or try again later.
enum class Sent { stored, refused, conflict, token, wait, later };

struct StatusOutcome {
  long status;
  Sent sent;
};

// The same table as the web app's (web/run_outcomes.js); the test
// tests/web/run_outcomes_test.js holds the two equal. Any other status, and
// no answer, is Sent::later.
// clang-format off
constexpr StatusOutcome status_outcomes[] = {
    {200, Sent::stored},
    {201, Sent::stored},
    {400, Sent::refused},
    {403, Sent::refused},
    {413, Sent::refused},
    {409, Sent::conflict},
    {401, Sent::token},
    {429, Sent::wait},
    {503, Sent::wait},
};
// clang-format on

Sent outcome_of(long status) {
  for (const StatusOutcome& row : status_outcomes) {
    if (row.status == status) return row.sent;
  }
  return Sent::later;
}

// The longest Retry-After that is followed: the sender's own last wait.
constexpr long longest_retry_after = 900;

size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

Sent post(const std::string& server, const std::string& token, const std::string& body, std::string& cause,
          long& retry_after) {
  retry_after = 0;
  CURL* curl = curl_easy_init();
  if (!curl) {
    cause = "libcurl could not start";
    return Sent::later;
  }
  const std::string url = server + "/api/v1/runs";
  const std::string authorization = "Authorization: Bearer " + token;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, authorization.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  // The token goes to the configured server only: no redirects, no other
  // protocols, the certificate checked.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_off_t after = 0;
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &after) != CURLE_OK) after = 0;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    cause = curl_easy_strerror(code);
    return Sent::later;
  }
  cause = "HTTP " + std::to_string(status);
  const Sent sent = outcome_of(status);
  if (sent == Sent::wait)
    retry_after = std::min<long>(static_cast<long>(std::max<curl_off_t>(after, 0)), longest_retry_after);
  return sent;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Moves a queued file into `aside` inside the queue folder, where nothing
// sends it again; the path it has there.
std::string keep_aside(const std::string& folder, const std::string& file, std::string_view aside) {
  const fs::path place = fs::path(folder) / aside;
  std::error_code error;
  fs::create_directory(place, error);
  fs::permissions(place, fs::perms::owner_all, error);
  fs::rename(file, place / fs::path(file).filename(), error);
  return (place / fs::path(file).filename()).string();
}

std::string of_class(const drills::desktop::QueuedRun& run) {
  return run.class_name.empty() ? std::string() : " der Klasse " + run.class_name;
}

// One pass over the queue; false when the server must be tried later.
// `kept_aside` counts the runs whose token the server does not know.
// `retry_after`: when the server said how long to wait, no sooner than that
// many seconds.
bool send_queue(const std::string& folder, const ClassConfig& config, int& kept_aside, long& retry_after) {
  // Tokens refused in this pass: their other runs are kept aside without
  // asking again.
  std::set<std::string> unknown_tokens;
  for (const std::string& file : drills::desktop::queued_runs(folder)) {
    const std::optional<std::string> text = read_file(file);
    if (!text) continue;
    const std::string name = fs::path(file).filename().string();
    const std::optional<drills::desktop::QueuedRun> run = drills::desktop::read_queued_run(*text);
    if (!run) {
      const std::string kept = keep_aside(folder, file, drills::desktop::refused_folder);
      std::fprintf(stderr, "drills-send: %s ist kein Lauf der Warteschlange; er liegt jetzt in %s\n", name.c_str(),
                   kept.c_str());
      continue;
    }
    // A file queued before runs kept their token goes with the current one.
    const std::string& token = run->token.value_or(config.token);
    std::string cause = "HTTP 401";
    const Sent sent =
        unknown_tokens.count(token) ? Sent::token : post(config.server, token, run->body, cause, retry_after);
    switch (sent) {
      case Sent::stored:
        fs::remove(file);
        std::fprintf(stderr, "drills-send: %s gespeichert\n", name.c_str());
        break;
      case Sent::refused: {
        // Kept aside where nothing sends it again: the server will never
        // take it, and it may still be worth a look.
        const std::string kept = keep_aside(folder, file, drills::desktop::refused_folder);
        std::fprintf(stderr, "drills-send: Der Klassenserver nimmt den Lauf%s nicht an (%s); er liegt jetzt in %s\n",
                     of_class(*run).c_str(), cause.c_str(), kept.c_str());
        break;
      }
      case Sent::conflict: {
        const std::string kept = keep_aside(folder, file, drills::desktop::refused_folder);
        std::fprintf(stderr,
                     "drills-send: Der Klassenserver hat unter der Nummer des Laufs%s schon einen anderen (%s); er "
                     "liegt jetzt in %s\n",
                     of_class(*run).c_str(), cause.c_str(), kept.c_str());
        break;
      }
      case Sent::token: {
        // Never sent under another token: under a new class it would land
        // on another child. Kept for whoever can still place it.
        unknown_tokens.insert(token);
        ++kept_aside;
        const std::string kept = keep_aside(folder, file, drills::desktop::unknown_device_folder);
        std::fprintf(stderr,
                     "drills-send: Der Klassenserver kennt dieses Gerät nicht (mehr) (%s). Der Lauf%s wurde nicht "
                     "gesendet und liegt jetzt in %s\n",
                     cause.c_str(), of_class(*run).c_str(), kept.c_str());
        break;
      }
      case Sent::wait:
        std::fprintf(stderr,
                     "drills-send: %s nicht gesendet (%s, der Server ist ausgelastet); frühestens in %ld s noch "
                     "einmal\n",
                     name.c_str(), cause.c_str(), retry_after);
        return false;
      case Sent::later:
        std::fprintf(stderr, "drills-send: %s nicht gesendet (%s); später noch einmal\n", name.c_str(), cause.c_str());
        return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : drills::desktop::queue_folder();
  if (folder.empty()) {
    std::fprintf(stderr, "drills-send: no queue folder (no home folder)\n");
    return 1;
  }
  const drills::desktop::ConfigRead read = drills::desktop::read_class_config();
  if (!read.config) {
    if (!read.problem.empty()) std::fprintf(stderr, "drills-send: classroom.conf: %s\n", read.problem.c_str());
    return read.problem.empty() ? 0 : 1;
  }
  if (!fs::is_directory(folder)) return 0;

  // One sender at a time; a second one waits, then sends what is left.
  const std::string lock_path = (fs::path(folder) / ".lock").string();
  FILE* lock = std::fopen(lock_path.c_str(), "a");
  if (!lock || ::flock(::fileno(lock), LOCK_EX) != 0) {
    std::fprintf(stderr, "drills-send: cannot lock %s\n", lock_path.c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The waits between tries: 30 s, then twice as long each time, about a
  // quarter of an hour in all. DRILLS_SEND_RETRY_SECONDS sets the first.
  long wait = 30;
  if (const char* v = std::getenv("DRILLS_SEND_RETRY_SECONDS"); v && std::atol(v) > 0) wait = std::atol(v);
  constexpr int tries = 6;
  bool sent = false;
  int kept_aside = 0;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    long retry_after = 0;
    if ((sent = send_queue(folder, *read.config, kept_aside, retry_after))) break;
    if (attempt < tries) {
      std::this_thread::sleep_for(std::chrono::seconds(std::max(wait, retry_after)));
      wait *= 2;
    }
  }
  curl_global_cleanup();
  std::fclose(lock);
  return sent && kept_aside == 0 ? 0 : 1;
}
