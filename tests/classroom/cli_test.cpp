// classroom's command line, run in the test's own process against both
// back-ends: the commands administrators' scripts use, their German
// refusals, --help, and a database too new to start on.
#include "classroom/command_line.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backends.h"
#include "classroom/exports.h"
#include "classroom/secrets.h"
#include "classroom/server.h"
#include "classroom/sql.h"
#include "classroom/store.h"

namespace drills::classroom::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the command line inside the test process, with string streams in place of standard input,
// output and error, so a check can read the exit status and both texts directly. Two small helpers
// turn a word list into argv and pick out the last printed line. The tests with a database run
// once per back-end on the fixture's fresh url_, and they open the same database through the store
// to see what a command left there. The long first test is one story in order: its later steps
// need the teachers, class and run of its earlier ones.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome classroom(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "classroom");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so they are collected after the program name is
  // inserted, which may move those strings.
  for (auto& arg : args) argv.push_back(arg.data());
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run_command_line(static_cast<int>(argv.size()), argv.data(), in, out, err);
  return {status, out.str(), err.str()};
}

// Gives the last line that has text: "a\nb\n\n" is trimmed to "a\nb" and yields "b". Without a
// line break rfind gives npos, npos + 1 wraps to 0, and the whole text comes back.
std::string last_line(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

using ClassroomCli = BackendTest;

TEST_P(ClassroomCli, TeachersClassesAndTheExport) {
  const std::vector<std::string> db = {"--database", url_};
  auto with_db = [&](std::vector<std::string> args) {
    args.insert(args.begin(), db.begin(), db.end());
    return args;
  };
  // Passwords: the first line of standard input, at least 8 characters.
  for (const auto& [input, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Das Passwort ist leer"}, {"\n", "Das Passwort ist leer"}, {"kurz\n", "zu kurz"}}) {
    auto refused = classroom(with_db({"teacher", "add", "Frau Berg"}), input);
    EXPECT_EQ(refused.status, 1) << input;
    EXPECT_THAT(refused.err, HasSubstr(message));
  }
  EXPECT_EQ(classroom(with_db({"teacher", "add", "Frau Berg"}), "lang genug\n").status, 0);
  EXPECT_THAT(classroom(with_db({"teacher", "add", "Frau Berg"}), "lang genug\n").err, HasSubstr("gibt es schon"));
  EXPECT_EQ(classroom(with_db({"teacher", "add", "Herr Kurz"}), "auch lang genug\r\n").status, 0);

  auto created = classroom(with_db({"class", "add", "3b", "--teacher", "Frau Berg", "--children", "Ana, Ben,Cem",
                                    "--public-url", "https://schule.example/"}));
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string secret = last_line(created.out);
  EXPECT_THAT(created.out, HasSubstr("https://schule.example/#join=" + secret + "\n"));
  auto store = open_store(url_);
  auto found = store->class_by_join_hash(token_hash(secret));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "3b");
  ASSERT_EQ(store->children_of(found->id).size(), 3u);
  EXPECT_EQ(store->children_of(found->id)[1].name, "Ben");

  EXPECT_EQ(classroom(with_db({"class", "add", "3b", "--teacher", "Niemand", "--children", "A"})).status, 1);
  EXPECT_THAT(classroom(with_db({"class", "add", "4a", "--teacher", "Frau Berg", "--children", "A,A"})).err,
              HasSubstr("zweimal"));
  EXPECT_THAT(classroom(with_db({"class", "add", "3b", "--teacher", "Frau Berg", "--children", "X"})).err,
              HasSubstr("schon eine Klasse"));

  // The export is the CSV of the teacher page.
  store->add_device(found->id, token_hash("device"), 0);
  NewRun run;
  run.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  run.child_id = store->children_of(found->id)[0].id;
  run.log = "";
  run.wrong = {};
  ASSERT_EQ(store->add_run(*store->device_by_token(token_hash("device")), run), AddRun::created);
  auto exported = classroom(with_db({"export", "3b"}));
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, class_csv(store->runs_of_class(found->id)));
  EXPECT_THAT(exported.out, StartsWith("\xEF\xBB\xBF"
                                       "Durchgang;Kind;"));

  // Two teachers' classes of one name: --teacher picks one.
  ASSERT_EQ(classroom(with_db({"class", "add", "3b", "--teacher", "Herr Kurz", "--children", "Dora"})).status, 0);
  auto ambiguous = classroom(with_db({"export", "3b"}));
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_THAT(ambiguous.err, HasSubstr("--teacher"));
  EXPECT_EQ(classroom(with_db({"export", "3b", "--teacher", "Frau Berg"})).out, exported.out);
  EXPECT_EQ(classroom(with_db({"export", "9z"})).status, 1);

  // A new password ends nothing but the old one.
  EXPECT_EQ(classroom(with_db({"teacher", "password", "Frau Berg"}), "ganz neues Passwort\n").status, 0);
  EXPECT_TRUE(verify_password(store->find_teacher("Frau Berg")->password_hash, "ganz neues Passwort"));
}

TEST_P(ClassroomCli, SharingAClassAndRemovingATeacher) {
  auto with_db = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--database", url_});
    return args;
  };
  for (const char* name : {"Frau Berg", "Herr Kurz", "Frau Lind"}) {
    ASSERT_EQ(classroom(with_db({"teacher", "add", name}), "lang genug\n").status, 0) << name;
  }
  for (const auto& [klass, teacher] : std::vector<std::pair<std::string, std::string>>{
           {"3b", "Frau Berg"}, {"4a", "Frau Berg"}, {"2d", "Frau Berg"}, {"1c", "Herr Kurz"}, {"2d", "Herr Kurz"}}) {
    ASSERT_EQ(classroom(with_db({"class", "add", klass, "--teacher", teacher, "--children", "Ana"})).status, 0);
  }
  auto shared = classroom(with_db({"class", "share", "3b", "--teacher", "Frau Berg", "--with", "Herr Kurz"}));
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_THAT(shared.out, HasSubstr("geteilt"));
  EXPECT_THAT(classroom(with_db({"class", "share", "3b", "--teacher", "Frau Berg", "--with", "Herr Kurz"})).out,
              HasSubstr("schon"));
  ASSERT_EQ(classroom(with_db({"class", "share", "1c", "--teacher", "Herr Kurz", "--with", "Frau Berg"})).status, 0);
  ASSERT_EQ(classroom(with_db({"class", "share", "2d", "--teacher", "Frau Berg", "--with", "Herr Kurz"})).status, 0);
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"class", "share", "3b", "--teacher", "Frau Berg", "--with", "Niemand"}, "„Niemand“ gibt es nicht"},
           {{"class", "share", "9z", "--teacher", "Frau Berg", "--with", "Herr Kurz"}, "„9z“ gibt es nicht"},
           {{"class", "share", "3b", "--teacher", "Niemand", "--with", "Herr Kurz"}, "„Niemand“ gibt es nicht"},
           {{"teacher", "remove", "Niemand"}, "„Niemand“ gibt es nicht"},
       }) {
    auto refused = classroom(with_db(args));
    EXPECT_EQ(refused.status, 1) << args[2];
    EXPECT_THAT(refused.err, HasSubstr(message));
  }

  auto listed = classroom(with_db({"teacher", "list"}));
  ASSERT_EQ(listed.status, 0);
  EXPECT_THAT(listed.out, HasSubstr("Frau Berg\tangelegt "));
  EXPECT_THAT(listed.out, HasSubstr("3 eigene, 1 geteilte Klassen"));
  EXPECT_THAT(listed.out, HasSubstr("Frau Lind\tangelegt "));

  // Her shared class goes to the colleague, the other is deleted, the one
  // shared with her stays with its owner.
  auto removed = classroom(with_db({"teacher", "remove", "Frau Berg"}));
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("Klasse „3b“: gehört jetzt „Herr Kurz“"));
  EXPECT_THAT(removed.out, HasSubstr("Klasse „4a“: gelöscht"));
  EXPECT_THAT(removed.out, HasSubstr("Klasse „2d“: gehört jetzt „Herr Kurz“ und heißt „"));
  EXPECT_THAT(removed.out, HasSubstr("Klasse „1c“: war mit ihr geteilt"));
  auto store = open_store(url_);
  EXPECT_FALSE(store->find_teacher("Frau Berg"));
  ASSERT_EQ(store->classes_named("3b").size(), 1u);
  EXPECT_EQ(store->classes_named("3b")[0].teacher_name, "Herr Kurz");
  EXPECT_TRUE(store->classes_named("4a").empty());
  EXPECT_THAT(classroom(with_db({"teacher", "list"})).out, Not(HasSubstr("Frau Berg")));
}

TEST_P(ClassroomCli, ANewerDatabaseIsNotStartedOn) {
  // Opening the store creates the schema in the empty database, so the UPDATE below finds a
  // version to change. The store itself is dropped at once.
  open_store(url_);
  // SQLite is opened by path, so the seven characters of "sqlite:" are cut off; PostgreSQL takes
  // the whole URL.
  auto connection = url_.starts_with("sqlite:") ? open_sqlite(url_.substr(7)) : open_postgresql(url_);
  connection->begin(true);
  connection->query("UPDATE schema_version SET version = 7", {});
  // The commands below open connections of their own and see the new version only once it is
  // committed.
  connection->commit();
  for (const auto& args : std::vector<std::vector<std::string>>{{"--database", url_, "--listen", "127.0.0.1:0"},
                                                                {"--database", url_, "export", "3b"}}) {
    auto refused = classroom(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("Schemaversion 7"));
  }
}

CLASSROOM_BOTH_BACKENDS(ClassroomCli);

// The locale the help is read in, for one test, and back.
class Locale {
 public:
  explicit Locale(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  ~Locale() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(ClassroomCliOptions, HelpAndBadCommandLines) {
  Locale english("C.UTF-8");
  auto help = classroom({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--listen", "--database", "--cert", "--key", "--retention-days", "--web", "--public-url", "--db-connections",
        "--redirect-http", "--trust-proxy", "--time-zone", "teacher add NAME", "class add NAME", "export CLASS"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
  EXPECT_THAT(help.out, HasSubstr("127.0.0.1:8080"));
  EXPECT_THAT(help.out, HasSubstr("sqlite:classroom.db"));
  EXPECT_THAT(help.out, HasSubstr("365"));
  for (const auto& args : std::vector<std::vector<std::string>>{{"--nonsense"},
                                                                {"teacher"},
                                                                {"class", "add", "3b"},
                                                                {"--retention-days", "0"},
                                                                {"--cert", "/etc/hostname"}}) {
    EXPECT_EQ(classroom(args).status, 2) << args.front();
  }
  auto bad_listen = classroom({"--listen", "somewhere", "--database", "sqlite:" + scratch_folder() + "/x.db"});
  EXPECT_EQ(bad_listen.status, 1);
  EXPECT_THAT(bad_listen.err, HasSubstr("ADRESSE:PORT"));
  // An unknown zone stops before anything starts; nothing is opened.
  auto bad_zone = classroom({"--time-zone", "Mars/Olympus", "--database", "sqlite:" + scratch_folder() + "/z.db"});
  EXPECT_EQ(bad_zone.status, 1);
  EXPECT_THAT(bad_zone.err, HasSubstr("Zeitzone"));
  EXPECT_FALSE(std::filesystem::exists(scratch_folder() + "/z.db"));
}

TEST(ClassroomCliOptions, PlainHttpToOtherComputersIsMarkedInsecure) {
  struct Case {
    const char* listen;
    bool https;
    bool trust_proxy;
    const char* public_url;
    bool insecure;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", false, false, "", false},
      {"[::1]:8080", false, false, "", false},
      {"0.0.0.0:8080", false, false, "", true},
      {"192.168.1.20:8080", false, false, "http://192.168.1.20:8080", true},
      {"0.0.0.0:8443", true, false, "", false},
      // Behind the school's own TLS proxy.
      {"0.0.0.0:8080", false, true, "https://schule.example", false},
      {"0.0.0.0:8080", false, true, "http://schule.example", true},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    options.listen = c.listen;
    if (c.https) options.cert = options.key = "/etc/hostname";
    options.trust_proxy = c.trust_proxy;
    options.public_url = c.public_url;
    std::ostringstream err;
    auto checked = check_options(options, err);
    ASSERT_TRUE(checked) << err.str();
    EXPECT_EQ(checked->insecure, c.insecure) << c.listen << " " << c.public_url;
  }
}

TEST(ClassroomCliOptions, TheHelpInGerman) {
  Locale german("de_DE.UTF-8");
  auto help = classroom({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* german_word : {"Aufruf:", "Optionen:", "Diese Hilfe zeigen und beenden", "Befehle:", "Braucht:"}) {
    EXPECT_THAT(help.out, HasSubstr(german_word));
  }
  for (const char* english : {"Usage:", "Options:", "Print this help message and exit", "Subcommands:", "Needs:"}) {
    EXPECT_THAT(help.out, Not(HasSubstr(english)));
  }
}

TEST(ClassroomCliOptions, TheDatabasePasswordIsNeverShown) {
  struct Case {
    std::string url;
    std::string shown;
  };
  for (const auto& c : std::vector<Case>{
           {"sqlite:/var/lib/classroom.db", "sqlite:/var/lib/classroom.db"},
           {"postgresql://klasse:geheim@db.schule/klassen", "postgresql://klasse:***@db.schule/klassen"},
           {"postgres://klasse:ge:he@im@db/klassen", "postgres://klasse:***@db/klassen"},
           {"postgresql://klasse@db/klassen", "postgresql://klasse@db/klassen"},
           {"postgresql://db/klassen?user=k&password=geheim&sslmode=require",
            "postgresql://db/klassen?user=k&password=***&sslmode=require"},
           {"postgresql://db/klassen?password=geheim", "postgresql://db/klassen?password=***"},
           {"host=db password=geheim dbname=klassen", "host=db password=*** dbname=klassen"},
           {"host=db password='ge heim' dbname=klassen", "host=db password=*** dbname=klassen"},
           {"postgresql://db/klassen?oldpassword=x", "postgresql://db/klassen?oldpassword=x"},
       }) {
    EXPECT_EQ(shown_database(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace drills::classroom::testing
