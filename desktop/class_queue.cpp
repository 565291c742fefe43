/*
 * Keeps a finished run as a file in the user's queue folder and starts a separate program to send
 * it. send_run_to_class leads the way: read_class_config merges the configuration files, queue_run
 * writes the run together with its token, class and child, and start_sender launches drills-send
 * on the folder. queued_runs and read_queued_run are the reading side of the same format, whose
 * header goes through the same key parser as the configuration. The files are the only state, so a
 * run that is queued stays there even if the sender does not start.
 */
#include "desktop/class_queue.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <libintl.h>

#ifndef DRILLS_TEXT_DOMAIN
#define DRILLS_TEXT_DOMAIN "drills"
#endif

extern char** environ;

namespace drills::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view config_name = "drills/classroom.conf";
constexpr std::string_view queued_extension = ".run";
// Runs queued before a run kept its token: the bare request.
constexpr std::string_view old_queued_extension = ".json";
// The first line of a queued file that holds its token.
constexpr std::string_view queued_magic = "drills queued run 2";

// A variable set to the empty string counts as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// An XDG base folder: the variable where it holds a full path, else the
// default below the home folder; empty without either.
std::string base_folder(const char* variable, std::string_view below_home) {
  if (const char* v = env(variable); v && v[0] == '/') return v;
  const char* home = env("HOME");
  if (!home) return {};
  return (fs::path(home) / below_home).string();
}

std::optional<std::string> read_small_file(const fs::path& path) {
  // A configuration is a few lines; anything far larger is not one.
  constexpr std::streamsize largest = 64 * 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Room for one byte above the limit: a file of exactly 65536 bytes is accepted, while a longer
  // one shows itself by the extra byte without being read to its end.
  std::string text(static_cast<size_t>(largest) + 1, '\0');
  in.read(text.data(), largest + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(largest)) return std::nullopt;
  return text;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// No blank, newline or "=" passes, so a token always fits on one line of a queued file's header.
bool token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only the last folder is made with mode 0700; missing parents get the default mode, and a folder
// that exists keeps its own. An error in making the parents is not looked at, because mkdir then
// fails too and gives the reason. EEXIST is accepted since another process may have made the
// folder after the check.
bool make_private_folder(const std::string& folder, std::string& failure) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  fs::create_directories(fs::path(folder).parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = std::strerror(errno);
    return false;
  }
  return true;
}

bool write_whole(const std::string& path, const std::string& bytes, std::string& failure) {
  // Readable by the user alone, because the file holds the device token. O_EXCL makes an existing
  // file of that name an error instead of overwriting it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure = std::strerror(errno);
    return false;
  }
  // write may take only part of the bytes: if 4096 of 10000 are taken, the next call starts at
  // offset 4096. An interrupted call is simply repeated.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      failure = std::strerror(n == 0 ? ENOSPC : errno);
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // On the disk before it is renamed into the queue: a crash leaves the run
  // queued whole or not at all.
  const bool kept = ::fsync(fd) == 0;
  if (!kept) failure = std::strerror(errno);
  ::close(fd);
  if (!kept) ::unlink(path.c_str());
  return kept;
}

}  // namespace

namespace detail {

// Reads "key = value" lines into the slots that are still unset, so the first value seen wins and
// callers must pass the text of highest priority first. Blank lines, "#" lines, lines without "="
// and unknown keys are skipped.
void read_config_text(std::string_view text, ConfigKeys& into) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Split at the first "=", so a value may hold more of them: "class = a=b" gives "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string value(trim(line.substr(equals + 1)));
    std::optional<std::string>* slot = key == "server"  ? &into.server
                                       : key == "token" ? &into.token
                                       : key == "child" ? &into.child
                                       : key == "class" ? &into.class_name
                                                        : nullptr;
    // An empty value fills its slot too. A line "server =" in the user's file thus hides a server
    // named in a later file.
    if (slot && !*slot) *slot = value;
  }
}

// Has three outcomes: neither config nor problem when no server is named, which means the class is
// not used; a problem when a value is unusable; otherwise the config.
ConfigRead config_of(const ConfigKeys& keys) {
  if (!keys.server || keys.server->empty()) return {};
  ConfigRead read;
  std::string server = *keys.server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  const bool web_address =
      (server.rfind("http://", 0) == 0 && server.size() > 7) || (server.rfind("https://", 0) == 0 && server.size() > 8);
  if (!web_address || server.find_first_of(" \t\"\\") != std::string::npos) {
    read.problem = dgettext(DRILLS_TEXT_DOMAIN, "the server is not an http:// or https:// address");
    return read;
  }
  if (!keys.token || keys.token->empty() || !std::all_of(keys.token->begin(), keys.token->end(), token_character)) {
    read.problem = dgettext(DRILLS_TEXT_DOMAIN, "no device token, or not one the server gives");
    return read;
  }
  long child = 0;
  const std::string& digits = keys.child.value_or("");
  // The limit of 18 digits keeps the number within a 64-bit long, so stol cannot throw. "0" passes
  // here and is refused below.
  const bool number = !digits.empty() && digits.size() <= 18 &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (number) child = std::stol(digits);
  if (!number || child <= 0) {
    read.problem = dgettext(DRILLS_TEXT_DOMAIN, "no child: the user's own file names none, or not a number");
    return read;
  }
  read.config = ClassConfig{server, *keys.token, child, keys.class_name.value_or("")};
  return read;
}

// Turns each three bytes into four characters of six bits: "Man" is 0x4D616E, which splits into
// 19, 22, 5 and 46 and gives "TWFu".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed; a byte of 0x80 or more would
    // otherwise spread its sign over the upper bits.
    const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                       uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // One byte left gives two characters and "==", two give three and "=": "Ma" becomes "TWE=".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Writes a fixed layout with three digits of milliseconds: 1500 ms after the epoch gives
// "1970-01-01T00:00:01.500Z". For four-digit years the texts therefore sort by time, which the
// names in the queue use.
std::string utc_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = time_point_cast<milliseconds>(t);
  const std::time_t seconds = system_clock::to_time_t(time_point_cast<system_clock::duration>(ms));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  long fraction = static_cast<long>(ms.time_since_epoch().count() % 1000);
  if (fraction < 0) fraction += 1000;
  std::array<char, 8> tail{};
  std::snprintf(tail.data(), tail.size(), ".%03ldZ", fraction);
  return std::string(text.data()) + tail.data();
}

std::optional<std::string> new_run_id() {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  // getrandom may give fewer bytes than asked for or be interrupted, so it is called until all 16
  // are there. Any other failure gives no id rather than a partly random one.
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string id;
  static constexpr char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[b[i] >> 4];
    id += hex[b[i] & 15];
  }
  return id;
}

std::string run_body(std::string_view run_id, std::string_view drill, long child, std::string_view started,
                     std::string_view ended, const std::string& log_bytes, const RunAnswers* answers) {
  // Every value is a UUID, a drill's name, a number, a time, base64 or a
  // digit key: none holds a character that JSON would have to escape.
  std::ostringstream body;
  body << "{\"run\": \"" << run_id << "\", \"drill\": \"" << drill << "\", \"child\": " << child << ", \"started\": \""
       << started << "\", \"ended\": \"" << ended << "\", \"log\": \"" << base64(log_bytes) << "\"";
  // Without answers the body ends after the log: "answers", "finished" and "ended_after" are all
  // left out.
  if (answers) {
    // Built apart from the body so that its length is known before it is added, and the list goes
    // in whole or not at all. The 64 in the test below leaves room for the fields after it, which
    // with a one-digit "ended_after" take 38 characters including the closing brace.
    std::ostringstream given;
    given << ", \"answers\": [";
    const char* separator = "";
    for (const RunAnswers::Given& answer : answers->given) {
      given << separator << "{\"question\": " << answer.question << ", \"key\": \"" << answer.key << "\"}";
      separator = ", ";
    }
    given << "]";
    // A child who pressed keys for a long time still gets the run stored:
    // its log and how it ended, without the keys.
    if (static_cast<size_t>(body.tellp()) + static_cast<size_t>(given.tellp()) + 64 <= largest_request)
      body << given.str();
    body << ", \"finished\": " << (answers->finished ? "true" : "false")
         << ", \"ended_after\": " << answers->ended_after;
  }
  body << "}";
  return body.str();
}

// Puts a header of "key = value" lines before the body, with a blank line between. read_queued_run
// cuts at the first blank line, so no header value may hold a newline; values that came through
// read_config_text cannot. The server's address is not written.
std::string queued_text(const ClassConfig& config, const std::string& body) {
  return std::string(queued_magic) + "\ntoken = " + config.token + "\nclass = " + config.class_name +
         "\nchild = " + std::to_string(config.child) + "\n\n" + body;
}

}  // namespace detail

ConfigRead read_class_config() {
  detail::ConfigKeys keys;
  std::vector<fs::path> files;
  if (const std::string user = base_folder("XDG_CONFIG_HOME", ".config"); !user.empty()) {
    files.push_back(fs::path(user) / config_name);
  }
  std::string dirs = env("XDG_CONFIG_DIRS") ? env("XDG_CONFIG_DIRS") : "/etc/xdg";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    if (!dir.empty() && dir.front() == '/') files.push_back(fs::path(dir) / config_name);
  }
  // From the user's file to the system-wide ones, in the order listed: keys are filled one by one,
  // so the user's file may name the child and a later file the server and token. A file that is
  // missing or too large is passed over.
  for (const fs::path& file : files) {
    if (const auto text = read_small_file(file)) detail::read_config_text(*text, keys);
  }
  return detail::config_of(keys);
}

std::string queue_folder() {
  const std::string state = base_folder("XDG_STATE_HOME", ".local/state");
  return state.empty() ? std::string() : (fs::path(state) / "drills" / "queue").string();
}

Queued queue_run(const std::string& folder, const ClassConfig& config, std::string_view drill,
                 const std::string& log_bytes, std::chrono::system_clock::time_point started,
                 std::chrono::system_clock::time_point ended, const RunAnswers* answers) {
  // `file` is set only once the run is in the queue under its final name; until then `failure`
  // says what went wrong.
  Queued queued;
  const std::optional<std::string> run_id = detail::new_run_id();
  if (!run_id) {
    queued.failure = dgettext(DRILLS_TEXT_DOMAIN, "the system gives no random numbers for a run id");
    return queued;
  }
  if (!make_private_folder(folder, queued.failure)) return queued;
  const std::string ended_at = detail::utc_time(ended);
  const std::string body = detail::queued_text(
      config, detail::run_body(*run_id, drill, config.child, detail::utc_time(started), ended_at, log_bytes, answers));
  // Named by the run's end, so that the names sort as the runs were queued.
  std::string stamp = ended_at;
  // Only the name loses its colons ("10:30:00" becomes "10-30-00"); the body keeps the time as it
  // was.
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  // The id keeps two runs that end in the same millisecond from sharing a name.
  const std::string name = stamp + "-" + *run_id + std::string(queued_extension);
  const std::string file = (fs::path(folder) / name).string();
  // The leading dot makes queued_runs pass over the file while it is being written. It lies in the
  // same folder, so the rename stays within one file system and happens in a single step.
  const std::string part = (fs::path(folder) / ("." + name + ".part")).string();
  if (!write_whole(part, body, queued.failure)) return queued;
  if (::rename(part.c_str(), file.c_str()) != 0) {
    queued.failure = std::strerror(errno);
    ::unlink(part.c_str());
    return queued;
  }
  queued.file = file;
  return queued;
}

std::vector<std::string> queued_runs(const std::string& folder) {
  std::vector<std::string> runs;
  std::error_code error;
  // A folder that is missing or cannot be opened gives an empty list, not an exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    if (name.front() == '.' || (extension != queued_extension && extension != old_queued_extension)) continue;
    if (entry.is_regular_file(error)) runs.push_back(entry.path().string());
  }
  // A folder is listed in no particular order; sorting by name puts the run that ended first at
  // the front.
  std::sort(runs.begin(), runs.end());
  return runs;
}

// Takes both forms of a queued file: a bare request beginning with "{", returned without a token
// and with child 0, and the form queued_text writes. Anything else, or a header without a usable
// token, gives none.
std::optional<QueuedRun> read_queued_run(std::string_view text) {
  if (text.starts_with('{')) return QueuedRun{std::string(text), std::nullopt, {}, 0};
  // The newline must follow at once, so a first line that merely begins with the magic, such as
  // "drills queued run 20", is not accepted.
  if (!text.starts_with(queued_magic) || !text.substr(queued_magic.size()).starts_with('\n')) return std::nullopt;
  text.remove_prefix(queued_magic.size() + 1);
  const size_t end = text.find("\n\n");
  if (end == std::string_view::npos) return std::nullopt;
  detail::ConfigKeys keys;
  detail::read_config_text(text.substr(0, end), keys);
  QueuedRun run{std::string(text.substr(end + 2)), keys.token, keys.class_name.value_or(""), 0};
  if (!run.token || run.token->empty() || !std::all_of(run.token->begin(), run.token->end(), token_character) ||
      !run.body.starts_with('{'))
    return std::nullopt;
  // A child that is absent or not a number does not spoil the run: it stays 0, and the body is
  // still returned.
  const std::string& digits = keys.child.value_or("");
  if (!digits.empty() && digits.size() <= 18 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    run.child = std::stol(digits);
  return run;
}

// Returns a text only when the run could not be queued. None means that it is queued, that no
// class is set up, or that the configuration has a problem, which is printed to stderr instead.
std::optional<std::string> send_run_to_class(std::string_view drill, const std::string& log_bytes,
                                             std::chrono::system_clock::time_point started,
                                             std::chrono::system_clock::time_point ended, const RunAnswers* answers) {
  const ConfigRead read = read_class_config();
  const std::string name(drill);
  const auto say = [&](const char* translated_format, const std::string& cause) {
    std::fprintf(stderr, translated_format, name.c_str(), cause.c_str());
  };
  if (!read.config) {
    // An empty problem means that no server is named, so a computer without a class prints
    // nothing.
    if (!read.problem.empty())
      say(dgettext(DRILLS_TEXT_DOMAIN, "%s: the log is not sent to the class: classroom.conf: %s\n"), read.problem);
    return std::nullopt;
  }
  const std::string folder = queue_folder();
  if (folder.empty()) return std::string(dgettext(DRILLS_TEXT_DOMAIN, "there is no home folder"));
  const Queued queued = queue_run(folder, *read.config, drill, log_bytes, started, ended, answers);
  if (!queued.file) return folder + ": " + queued.failure;
  // Not a failure for the caller, because the run is already in the queue; the cause is only
  // printed.
  if (const auto failure = start_sender(folder)) {
    say(dgettext(DRILLS_TEXT_DOMAIN, "%s: the log waits in the queue; the sender did not start: %s\n"), *failure);
  }
  return std::nullopt;
}

std::optional<std::string> start_sender(const std::string& folder) {
  std::error_code error;
  // The link names the running program's real file, so the sender is found whatever the working
  // folder or PATH.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return error.message();
  // Beside the program in the build tree; in the installed library folder
  // of the GNU layout otherwise.
  std::optional<fs::path> sender;
  for (const fs::path& place :
       {program.parent_path() / "drills-send", program.parent_path() / ".." / "lib" / "drills" / "drills-send"}) {
    if (::access(place.c_str(), X_OK) == 0) {
      // Removes the ".." step: "/usr/bin/../lib/drills/drills-send" becomes
      // "/usr/lib/drills/drills-send".
      sender = place.lexically_normal();
      break;
    }
  }
  if (!sender) return std::string(dgettext(DRILLS_TEXT_DOMAIN, "drills-send is not installed"));

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: closing the terminal or the desktop session's
  // end does not take it down with the drill.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Quiet: it may go on after the drill's terminal has been given back.
  // Started by hand it says what it does.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = sender->string();
  std::string folder_argument = folder;
  char* argv[] = {const_cast<char*>(path.c_str()), folder_argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the message is made from the result and not
  // from errno. Success means the sender was started, not that it has sent anything; nothing here
  // waits for it.
  const int failed = posix_spawn(&pid, path.c_str(), &files, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::string(std::strerror(failed));
  return std::nullopt;
}

}  // namespace drills::desktop
