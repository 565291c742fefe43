/*
 * Turns the program's arguments into either a running server or one administrative command on the
 * store, and the outcome into an exit code. run_command_line has CLI11 fill a single Commands
 * value, sets the time zone and, when no command was named, hands over to run_server. Otherwise it
 * opens the store and calls the one function whose subcommand was parsed. Those functions write
 * results to out and complaints to err, and return 0 or exit_failure. What they ask for is
 * validated by the small helpers at the top, which print their own message and return none, so a
 * caller only has to stop.
 */
#include "classroom/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "classroom/app.h"
#include "classroom/exports.h"
#include "classroom/secrets.h"
#include "classroom/server.h"
#include "classroom/store.h"
#include "classroom/text.h"

namespace drills::classroom {

namespace {

// A command that was understood but could not be done ends with 1; arguments that do not parse end
// with 2, so a script can tell the two apart.
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Reads one line without echo when standard input is a terminal.
std::optional<std::string> read_line(std::istream& in, std::ostream& err, const char* prompt, bool terminal) {
  std::string line;
  if (terminal) {
    err << prompt << std::flush;
    // The old settings are kept whole, because only the ECHO bit may change and everything else
    // has to come back as it was.
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    bool ok = static_cast<bool>(std::getline(in, line));
    // Restored before the result is looked at, so that end of input leaves the terminal echoing as
    // well.
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // With echo off the user's Enter does not show either; without this the next message would
    // continue on the prompt's line.
    err << '\n';
    if (!ok) return std::nullopt;
  } else if (!std::getline(in, line)) {
    return std::nullopt;
  }
  // getline removes only the \n. A line piped with \r\n endings would otherwise carry the \r into
  // the password, and the same password typed in a browser would not match.
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The password from standard input, checked; none after a German message.
std::optional<std::string> read_password(std::istream& in, std::ostream& err) {
  // The terminal settings and isatty concern file descriptor 0, so they may be used only when `in`
  // really is std::cin. With another stream, or with piped input, there is no prompt and no second
  // question.
  const bool terminal = &in == &std::cin && isatty(STDIN_FILENO);
  auto password = read_line(in, err, "Passwort: ", terminal);
  if (!password || password->empty()) {
    err << "classroom: Das Passwort ist leer. Es wird aus der ersten Zeile der Standardeingabe gelesen." << std::endl;
    return std::nullopt;
  }
  // Has to come before the count below, which tells characters apart by their lead bytes and means
  // nothing for malformed text.
  if (!is_valid_utf8(*password)) {
    err << "classroom: Das Passwort ist kein gültiger Text (UTF-8)." << std::endl;
    return std::nullopt;
  }
  size_t characters = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives code points.
  // "Bär" is the four bytes 42 C3 A4 72; A4 & C0 is 80 and is skipped, so it counts as 3.
  for (char c : *password) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters < min_password_length) {
    err << "classroom: Das Passwort ist zu kurz: mindestens " << min_password_length << " Zeichen." << std::endl;
    return std::nullopt;
  }
  // The lower limit is in characters, the upper one in bytes: a password with many umlauts reaches
  // the upper limit with fewer characters than a plain ASCII one.
  if (password->size() > max_password_length) {
    err << "classroom: Das Passwort ist zu lang: höchstens " << max_password_length << " Bytes." << std::endl;
    return std::nullopt;
  }
  // Only a password typed blind is asked for twice; piped input needs just the one line. End of
  // input at the second prompt counts as a mismatch.
  if (terminal) {
    auto again = read_line(in, err, "Noch einmal: ", terminal);
    if (!again || *again != *password) {
      err << "classroom: Die beiden Passwörter sind verschieden." << std::endl;
      return std::nullopt;
    }
  }
  return password;
}

// Callers must go on with the returned name, not with the raw argument, since clean_name may hand
// back a different text. `what` only labels the message.
std::optional<std::string> checked_name(const std::string& raw, const char* what, std::ostream& err) {
  std::string why;
  auto name = clean_name(raw, why);
  if (!name) err << "classroom: " << what << ": " << why << std::endl;
  return name;
}

// One value serves every subcommand, since at most one runs per call. Options that were not given
// stay empty, and one_class relies on that for `teacher`.
struct Commands {
  ServerOptions server;
  // The positional argument: a teacher for the `teacher` commands, a class for `class` and
  // `export`.
  std::string name;
  // Required by class add and class share; for export it only chooses between classes of the same
  // name.
  std::string teacher;
  std::string children;
  std::string with;  // class share: the colleague
};

// Settles the name before reading the password, so that nobody types a password for an account
// that cannot be created.
int teacher_add(Store& store, const Commands& c, std::istream& in, std::ostream& out, std::ostream& err) {
  auto name = checked_name(c.name, "Name der Lehrkraft", err);
  if (!name) return exit_failure;
  if (store.find_teacher(*name)) {
    err << "classroom: Die Lehrkraft „" << *name << "“ gibt es schon (neues Passwort: teacher password)." << std::endl;
    return exit_failure;
  }
  auto password = read_password(in, err);
  if (!password) return exit_failure;
  // The name may have been taken while the password was being typed, so the store's own answer
  // decides, and the lookup above is only the early message. The store receives the hash, not the
  // password.
  if (!store.add_teacher(*name, hash_password(*password, PasswordCost::interactive()), now_millis())) {
    err << "classroom: Die Lehrkraft „" << *name << "“ gibt es schon." << std::endl;
    return exit_failure;
  }
  out << "Lehrkraft „" << *name << "“ angelegt." << std::endl;
  return 0;
}

// Looks the teacher up first, so that an unknown name is reported before a password is asked for.
int teacher_password(Store& store, const Commands& c, std::istream& in, std::ostream& out, std::ostream& err) {
  if (!store.find_teacher(c.name)) {
    err << "classroom: Eine Lehrkraft „" << c.name << "“ gibt es nicht." << std::endl;
    return exit_failure;
  }
  auto password = read_password(in, err);
  if (!password) return exit_failure;
  store.set_password(c.name, hash_password(*password, PasswordCost::interactive()));
  out << "Neues Passwort für „" << c.name << "“ gesetzt; ihre Sitzungen sind beendet." << std::endl;
  return 0;
}

// Checks the class name, the teacher and all the children before the one call that writes, so that
// a bad name among the children leaves no class behind.
int class_add(Store& store, const Commands& c, std::ostream& out, std::ostream& err) {
  auto name = checked_name(c.name, "Name der Klasse", err);
  if (!name) return exit_failure;
  auto teacher = store.find_teacher(c.teacher);
  if (!teacher) {
    err << "classroom: Eine Lehrkraft „" << c.teacher << "“ gibt es nicht (anlegen: teacher add)." << std::endl;
    return exit_failure;
  }
  std::vector<std::string> children;
  for (const auto& raw : split_names(c.children)) {
    auto child = checked_name(raw, "Name eines Kindes", err);
    if (!child) return exit_failure;
    // Compares cleaned names, so two spellings that clean_name makes equal are caught as a
    // duplicate too. One duplicate refuses the whole class.
    if (std::find(children.begin(), children.end(), *child) != children.end()) {
      err << "classroom: Der Name „" << *child << "“ steht zweimal in --children." << std::endl;
      return exit_failure;
    }
    children.push_back(*child);
  }
  if (children.empty()) {
    err << "classroom: --children nennt kein Kind (Namen mit Kommas getrennt)." << std::endl;
    return exit_failure;
  }
  // The store gets only the token's hash. The secret itself is printed below, and this function
  // keeps it nowhere else, so the output is the moment to note it down.
  std::string secret = random_token(16);
  if (!store.add_class(teacher->id, *name, children, token_hash(secret), now_millis())) {
    err << "classroom: " << teacher->name << " hat schon eine Klasse „" << *name << "“." << std::endl;
    return exit_failure;
  }
  // join_link puts "/#join=" behind the base, so a slash left at the end would appear twice in the
  // link.
  std::string base = without_trailing_slash(c.server.public_url);
  if (!base.empty() && !valid_public_url(base)) {
    err << "classroom: --public-url " << base << ": erwartet http://… oder https://…" << std::endl;
    return exit_failure;
  }
  // Without --public-url the link is derived from the listen address, with the scheme depending on
  // whether a certificate was given. The fixed loopback address is used only when --listen does
  // not parse.
  if (base.empty()) {
    auto address = parse_listen(c.server.listen);
    base = address ? default_public_url(*address, !c.server.cert.empty()) : "http://127.0.0.1:8080";
  }
  // The secret stands alone on the last line, as the help promises, so a script can take it
  // without picking the link apart. Keep anything new above it.
  out << "Klasse „" << *name << "“ angelegt (" << children.size() << " Kinder, Lehrkraft " << teacher->name
      << ").\nBeitrittslink: " << join_link(base, secret) << "\n"
      << secret << std::endl;
  return 0;
}

// The one class of that name, of `teacher` where given; none after a
// German message.
std::optional<ClassInfo> one_class(Store& store, const std::string& name, const std::string& teacher,
                                   std::ostream& err) {
  std::vector<ClassInfo> found;
  // Class names are unique for one teacher, not across the school, so a name can bring several
  // classes. An empty `teacher` lets all of them through; otherwise those of other teachers drop
  // out here.
  for (auto& info : store.classes_named(name)) {
    if (teacher.empty() || info.teacher_name == teacher) found.push_back(std::move(info));
  }
  if (found.empty()) {
    err << "classroom: Eine Klasse „" << name << "“ gibt es nicht" << (teacher.empty() ? "" : " bei dieser Lehrkraft")
        << "." << std::endl;
    return std::nullopt;
  }
  // Never picks one of several by itself: it lists the teachers to choose from, so that an export
  // or a share cannot hit the wrong class.
  if (found.size() > 1) {
    err << "classroom: Mehrere Lehrkräfte haben eine Klasse „" << name << "“; --teacher NAME wählt eine:";
    for (const auto& info : found) err << " „" << info.teacher_name << "“";
    err << std::endl;
    return std::nullopt;
  }
  return found.front();
}

// Looks up the owner before the class, so that a mistyped --teacher is reported as such and not as
// a class that does not exist.
int class_share(Store& store, const Commands& c, std::ostream& out, std::ostream& err) {
  auto owner = store.find_teacher(c.teacher);
  if (!owner) {
    err << "classroom: Eine Lehrkraft „" << c.teacher << "“ gibt es nicht." << std::endl;
    return exit_failure;
  }
  auto found = one_class(store, c.name, c.teacher, err);
  if (!found) return exit_failure;
  switch (store.share_class(found->id, owner->id, c.with)) {
    case ShareResult::shared:
      out << "Klasse „" << found->name << "“ mit „" << c.with << "“ geteilt: sie sieht und verwaltet die Klasse jetzt."
          << std::endl;
      return 0;
    // Counts as success, so that running the same command twice does no harm in a script.
    case ShareResult::already:
      out << "„" << c.with << "“ sieht und verwaltet die Klasse „" << found->name << "“ schon." << std::endl;
      return 0;
    case ShareResult::unknown_teacher:
      err << "classroom: Eine Lehrkraft „" << c.with << "“ gibt es nicht (anlegen: teacher add)." << std::endl;
      return exit_failure;
    // Leaves the switch for the message below it, which also gives the function a return value on
    // every path.
    case ShareResult::not_allowed:
      break;
  }
  err << "classroom: Die Klasse „" << found->name << "“ gehört nicht „" << c.teacher << "“." << std::endl;
  return exit_failure;
}

// One line per teacher with tabs between name, date and class counts. An empty list is a normal
// answer and returns 0.
int teacher_list(Store& store, std::ostream& out) {
  const auto teachers = store.teacher_list();
  if (teachers.empty()) {
    out << "Noch keine Lehrkraft (anlegen: teacher add NAME)." << std::endl;
    return 0;
  }
  for (const auto& t : teachers) {
    out << t.name << "\tangelegt " << format_local_date(t.created) << "\t" << t.own_classes << " eigene, "
        << t.shared_classes << " geteilte Klassen\n";
  }
  out << std::flush;
  return 0;
}

// Asks nothing (the administrator's command); says what became of each of
// her classes.
int teacher_remove(Store& store, const Commands& c, std::ostream& out, std::ostream& err) {
  auto teacher = store.find_teacher(c.name);
  if (!teacher) {
    err << "classroom: Eine Lehrkraft „" << c.name << "“ gibt es nicht." << std::endl;
    return exit_failure;
  }
  // What will be reported about one class. It is gathered before the removal, because afterwards
  // the store no longer links the classes to this teacher.
  struct Fate {
    int64_t id = 0;
    std::string name;
    bool own = false;
    std::string heir;  // who owns it from now on; empty: deleted
  };
  std::vector<Fate> fates;
  for (const auto& summary : store.classes_of(teacher->id)) {
    auto info = store.find_class(summary.id);
    if (!info) continue;
    Fate fate{info->id, info->name, info->teacher_id == teacher->id, ""};
    if (fate.own) {
      const auto teachers = store.teachers_of_class(info->id);
      // Depends on the order of teachers_of_class: the owner at index 0, the colleague who
      // inherits at index 1. With owner A and the colleagues B and C the size is 3 and B is named.
      // This must agree with the choice remove_teacher makes, or the report names the wrong
      // person.
      if (teachers.size() > 1) fate.heir = teachers[1].name;
    }
    fates.push_back(std::move(fate));
  }
  // The report is printed only after this has succeeded. False means that the teacher disappeared
  // since the lookup above.
  if (!store.remove_teacher(teacher->name)) {
    err << "classroom: Eine Lehrkraft „" << c.name << "“ gibt es nicht." << std::endl;
    return exit_failure;
  }
  out << "Lehrkraft „" << teacher->name << "“ entfernt; ihre Sitzungen sind beendet." << std::endl;
  for (const auto& fate : fates) {
    // Three outcomes: a class that was only shared with her stays where it is, an own class with
    // an heir changes hands, and an own class without one is gone.
    if (!fate.own) {
      out << "  Klasse „" << fate.name << "“: war mit ihr geteilt, bleibt bei ihrer Lehrkraft." << std::endl;
    } else if (!fate.heir.empty()) {
      // Renamed where the colleague has a class of that name already.
      auto now_named = store.find_class(fate.id);
      // The class was looked up again by its id, which still finds it under a new name. The old
      // name comes from the notes taken before the removal, and the new one is added only if it
      // differs.
      out << "  Klasse „" << fate.name << "“: gehört jetzt „" << fate.heir << "“";
      if (now_named && now_named->name != fate.name) out << " und heißt „" << now_named->name << "“";
      out << "." << std::endl;
    } else {
      out << "  Klasse „" << fate.name << "“: gelöscht, mit ihren Kindern, Geräten und Durchgängen." << std::endl;
    }
  }
  return 0;
}

// Writes the rows as they are read, so a failure in the middle leaves a partial CSV in out; the
// exit code tells that it is incomplete.
int export_class(Store& store, const Commands& c, std::ostream& out, std::ostream& err) {
  auto found = one_class(store, c.name, c.teacher, err);
  if (!found) return exit_failure;
  // The same bytes as the teacher page's download, batch by batch.
  out << class_csv_head();
  // No cursor means the beginning, and each piece says where the next one starts, until it gives
  // none. With 450 runs and a batch of 200 no piece holds more than 200, so at least three are
  // read. The loop tests at its end, so a class without runs still passes through it once and gets
  // its head and end.
  std::optional<ClassRunCursor> cursor;
  do {
    RunPiece piece = store.runs_of_class(found->id, cursor, export_batch, false);
    out << class_csv_rows(piece.runs);
    cursor = piece.next;
  } while (cursor);
  out << class_csv_end() << std::flush;
  return 0;
}

// Whether the user reads German: the first of LC_ALL, LC_MESSAGES, LANG
// that is set says so, as gettext decides.
bool german_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as not set, but the first one with a value decides even when it is
    // not German: LC_ALL=C with LANG=de_DE.UTF-8 gives false.
    if (value && *value) return std::string_view(value).starts_with("de");
  }
  return false;
}

// CLI11's own words in the help, in German where the user reads German.
void speak_german(CLI::App& cli) {
  // The formatter looks labels up by their exact text, which is why SUBCOMMANDS and Subcommands
  // are both listed. A label missing here simply stays English.
  auto formatter = cli.get_formatter();
  formatter->label("Usage", "Aufruf");
  formatter->label("OPTIONS", "OPTIONEN");
  formatter->label("SUBCOMMAND", "BEFEHL");
  formatter->label("SUBCOMMANDS", "BEFEHLE");
  formatter->label("Subcommands", "Befehle");
  formatter->label("Positionals", "Argumente");
  formatter->label("Needs", "Braucht");
  formatter->label("Excludes", "Schließt aus");
  formatter->label("REQUIRED", "NÖTIG");
  formatter->label("TEXT", "TEXT");
  formatter->label("INT", "ZAHL");
  formatter->label("UINT", "ZAHL");
}

}  // namespace

// The order matters: options are bound to `c`, then parsed, then the time zone is set, and only
// then does the server or a command run.
int run_command_line(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
  Commands c;
  CLI::App cli("classroom: der Klassenserver der Übungen. Ohne Befehl startet er den Server.", "classroom");
  const bool german = german_locale();
  if (german) {
    speak_german(cli);
    // New options copy these defaults when they are added, so this has to come before the
    // add_option calls. The help flag already exists from the constructor and is therefore set
    // anew.
    cli.option_defaults()->group("Optionen");
    cli.set_help_flag("-h,--help", "Diese Hilfe zeigen und beenden")->group("Optionen");
  }
  // No command at all is allowed and means: start the server.
  cli.require_subcommand(0, 1);
  // The global options may also follow a command: `class add 3b ... --database URL`.
  cli.fallthrough();
  cli.footer(
      "Befehle:\n"
      "  classroom [--database URL] teacher add NAME        Lehrkraft anlegen (Passwort aus der Standardeingabe)\n"
      "  classroom [--database URL] teacher password NAME   neues Passwort (aus der Standardeingabe)\n"
      "  classroom [--database URL] class add NAME --teacher NAME --children \"Ana,Ben,…\"\n"
      "                                                     Klasse anlegen; die letzte Zeile ist ihr Beitrittscode\n"
      "  classroom [--database URL] class share CLASS --teacher NAME --with NAME\n"
      "                                                     Klasse mit einer zweiten Lehrkraft teilen\n"
      "  classroom [--database URL] teacher list            alle Lehrkräfte mit ihren Klassen\n"
      "  classroom [--database URL] teacher remove NAME     Lehrkraft entfernen (ohne Rückfrage); ihre Klassen\n"
      "                                                     gehen an die Kollegin, mit der sie geteilt sind\n"
      "  classroom [--database URL] export CLASS [--teacher NAME]   Durchgänge als CSV\n"
      "Die Schnittstelle: docs/classroom.md");
  // capture_default_str takes the value that is in `c.server` at this moment for the help text, so
  // the defaults live in ServerOptions alone.
  cli.add_option("--listen", c.server.listen, "Adresse und Port, an denen der Server lauscht (ADRESSE:PORT)")
      ->capture_default_str();
  cli.add_option("--database", c.server.database, "Datenbank: sqlite:DATEI oder postgresql://…")->capture_default_str();
  auto* cert = cli.add_option("--cert", c.server.cert, "HTTPS: die Zertifikatskette (PEM)")->check(CLI::ExistingFile);
  auto* key = cli.add_option("--key", c.server.key, "HTTPS: der private Schlüssel (PEM)")->check(CLI::ExistingFile);
  // Each needs the other, so either both are given or neither; one alone is a usage error before
  // anything starts.
  cert->needs(key);
  key->needs(cert);
  // Zero and negative values are refused here, so the retention period is at least one day.
  cli.add_option("--retention-days", c.server.retention_days, "Durchgänge nach so vielen Tagen löschen")
      ->capture_default_str()
      ->check(CLI::Range(1L, 36500L));
  cli.add_option("--web", c.server.web, "Ordner der Web-App (Vorgabe: ../share/drills/web neben dem Programm)");
  cli.add_option("--public-url", c.server.public_url,
                 "Adresse des Servers, wie Tablets ihn erreichen; Anfang der Beitrittslinks");
  cli.add_option("--db-connections", c.server.db_connections,
                 "Verbindungen zur Datenbank (und Threads, die sie nutzen); die Netzwerkverbindungen brauchen keine")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1}, size_t{256}));
  auto* redirect = cli.add_option("--redirect-http", c.server.redirect_http,
                                  "HTTPS: zusätzlich HTTP an ADRESSE:PORT, das jede Anfrage auf https:// umleitet");
  redirect->needs(cert);
  cli.add_option("--time-zone", c.server.time_zone,
                 "Zeitzone der Seiten und des CSV, etwa Europe/Berlin (Vorgabe: die des Systems)");
  cli.add_flag("--trust-proxy", c.server.trust_proxy,
               "Adresse des Browsers aus X-Forwarded-For nehmen (nur hinter dem eigenen Webserver)");

  // `teacher` without a further command is a usage error; it neither does nothing nor falls back
  // to starting the server. `class` below is handled the same way.
  auto* teacher = cli.add_subcommand("teacher", "Konten der Lehrkräfte")->require_subcommand(1);
  auto* teacher_add_command =
      teacher->add_subcommand("add", "Eine Lehrkraft anlegen; das Passwort kommt aus der Standardeingabe");
  teacher_add_command->add_option("NAME", c.name, "Name der Lehrkraft")->required();
  auto* teacher_password_command =
      teacher->add_subcommand("password", "Ein neues Passwort setzen (aus der Standardeingabe)");
  teacher_password_command->add_option("NAME", c.name, "Name der Lehrkraft")->required();
  auto* teacher_list_command = teacher->add_subcommand("list", "Alle Lehrkräfte mit ihren Klassen zeigen");
  auto* teacher_remove_command = teacher->add_subcommand(
      "remove",
      "Eine Lehrkraft entfernen, ohne Rückfrage: ihre Klassen gehen an die Kollegin, mit der sie geteilt sind; "
      "eine mit niemandem geteilte Klasse wird gelöscht");
  teacher_remove_command->add_option("NAME", c.name, "Name der Lehrkraft")->required();
  auto* klass = cli.add_subcommand("class", "Klassen")->require_subcommand(1);
  auto* class_add_command = klass->add_subcommand("add", "Eine Klasse mit ihren Kindern anlegen");
  class_add_command->add_option("NAME", c.name, "Name der Klasse, etwa 3b")->required();
  class_add_command->add_option("--teacher", c.teacher, "die Lehrkraft, der die Klasse gehört")->required();
  class_add_command->add_option("--children", c.children, "die Namen der Kinder, mit Kommas getrennt")->required();
  auto* class_share_command =
      klass->add_subcommand("share", "Eine Klasse mit einer zweiten Lehrkraft teilen: sie sieht und verwaltet sie");
  class_share_command->add_option("CLASS", c.name, "Name der Klasse")->required();
  class_share_command->add_option("--teacher", c.teacher, "die Lehrkraft, der die Klasse gehört")->required();
  class_share_command->add_option("--with", c.with, "die Lehrkraft, die die Klasse mitbetreut")->required();
  auto* export_command = cli.add_subcommand("export", "Die Durchgänge einer Klasse als CSV ausgeben");
  export_command->add_option("CLASS", c.name, "Name der Klasse")->required();
  // Not required, unlike in the class commands: one_class accepts a name that only one teacher
  // uses and asks for --teacher otherwise.
  export_command->add_option("--teacher", c.teacher, "die Lehrkraft, wenn mehrere eine Klasse dieses Namens haben");
  if (german) {
    for (auto* command : {teacher, teacher_add_command, teacher_password_command, teacher_list_command,
                          teacher_remove_command, klass, class_add_command, class_share_command, export_command}) {
      command->group("Befehle");
    }
  }

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as an exception too. exit() prints the help to `out` or the error to
    // `err`, and returns 0 only for the former; its various error codes all become exit_usage.
    return cli.exit(e, out, err) == 0 ? 0 : exit_usage;
  }

  // TZ is the process's: set before the server or a command starts a
  // thread.
  if (!c.server.time_zone.empty() && !set_time_zone(c.server.time_zone)) {
    err << "classroom: --time-zone " << c.server.time_zone
        << ": diese Zeitzone gibt es auf diesem System nicht (erwartet etwa Europe/Berlin)." << std::endl;
    return exit_failure;
  }
  // After parsing, this list holds only the commands that were actually given.
  if (cli.get_subcommands().empty()) return run_server(c.server, out, err);

  // Declared outside the try block, because the commands in the next one still use it.
  std::unique_ptr<Store> store;
  try {
    store = open_store(c.server.database, StoreOptions{1});
  } catch (const StorageError& e) {
    err << "classroom: " << e.what() << std::endl;
    return exit_failure;
  }
  try {
    // At most one of these is parsed, so their order does not matter. A new subcommand needs a
    // line here as well as its registration above.
    if (teacher_add_command->parsed()) return teacher_add(*store, c, in, out, err);
    if (teacher_password_command->parsed()) return teacher_password(*store, c, in, out, err);
    if (teacher_list_command->parsed()) return teacher_list(*store, out);
    if (teacher_remove_command->parsed()) return teacher_remove(*store, c, out, err);
    if (class_add_command->parsed()) return class_add(*store, c, out, err);
    if (class_share_command->parsed()) return class_share(*store, c, out, err);
    if (export_command->parsed()) return export_class(*store, c, out, err);
  } catch (const std::exception& e) {
    err << "classroom: " << e.what() << std::endl;
    return exit_failure;
  }
  // Reached only if a subcommand was parsed that has no line above.
  return exit_usage;
}

}  // namespace drills::classroom
