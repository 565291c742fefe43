// The programs' own messages in the user's language: German under a German
// locale, English otherwise, from the catalog the build made of po/de.po;
// and nothing else of the locale reaches what the drills write.
#include <libintl.h>

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "desktop/messages.h"
#include "services/explanations.h"
#include "services/log.h"

namespace drills {
namespace {

namespace fs = std::filesystem;

// The folder of a German locale made for the tests (LOCPATH), or empty.
std::string german_locale() {
  // The script prints the folder on its first output line. Its error output is dropped, since a
  // failure is told from the exit status.
  const std::string command =
      "bash " DRILLS_SOURCE_DIR "/tests/locale/german_locale.sh " DRILLS_BINARY_DIR " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return {};
  std::array<char, 4096> line{};
  // pclose comes before any of the checks, so that the shell is waited for on each way out. A line
  // that was printed counts for nothing if the script then failed.
  const bool got = std::fgets(line.data(), line.size(), out) != nullptr;
  const int status = ::pclose(out);
  if (!got || status != 0) return {};
  std::string folder(line.data());
  // fgets keeps the line end, which would otherwise become part of the folder name in LOCPATH.
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return folder;
}

// Makes the locale once for the whole suite, then gives each test an environment in which LANG
// alone picks the language.
class Messages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { locale_ = german_locale(); }
  void SetUp() override {
    if (locale_.empty()) {
      // With CI=true a missing locale is a failure, since a skipped test could go unnoticed there.
      // Elsewhere the tests are just skipped.
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true") FAIL() << "no German locale could be made";
      GTEST_SKIP() << "no German locale could be made (Debian package locales)";
    }
    ::setenv("LOCPATH", locale_.c_str(), 1);
    // Each of these goes before LANG when the language of messages is chosen, so one left set by
    // the user would override start_as.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) ::unsetenv(name);
  }
  void TearDown() override {
    // The locale belongs to the whole process; without this, tests that run later would get German
    // messages.
    std::setlocale(LC_MESSAGES, "C");
    ::unsetenv("LANG");
  }
  // What the programs do at their start, as a user with LANG=lang.
  static void start_as(const char* lang) {
    ::setenv("LANG", lang, 1);
    // Has to follow the setenv, as the locale is taken from the environment at this call.
    desktop::use_user_language();
  }

  static std::string locale_;
};
std::string Messages::locale_;

TEST_F(Messages, GermanUnderAGermanLocaleAndEnglishOtherwise) {
  const std::string file = "/home/anna/TAGE.TXT";
  start_as("de_DE.UTF-8");
  EXPECT_EQ(explain_error(75, file),
            "Der Zugriff auf /home/anna/TAGE.TXT wird verweigert. Ist der Ordner schreibgeschützt, oder ist die Datei "
            "schreibgeschützt, ein Ordner oder eine Verknüpfung eines anderen Benutzers? Starten Sie die Übung aus dem "
            "Menü oder in einem eigenen Ordner.");
  // A message from outside the table of explanations, looked up directly in the programs' text
  // domain.
  EXPECT_STREQ(dgettext(DRILLS_TEXT_DOMAIN, "there is no home folder"), "Es gibt keinen persönlichen Ordner");
  // German has already been in use in this process, so these also show that a new start really
  // switches back.
  for (const char* lang : {"C.UTF-8", "C", "en_US.UTF-8"}) {
    SCOPED_TRACE(lang);
    start_as(lang);
    EXPECT_EQ(explain_error(75, file),
              "Access to /home/anna/TAGE.TXT is refused. Is the folder write-protected, or is the file read-only, a "
              "folder, or another user's link? Start the drill from the menu, or in a folder of your own.");
  }
}

TEST_F(Messages, EveryExplanationIsInGermanWithItsFilePlaceKept) {
  start_as("de_DE.UTF-8");
  for (const ErrorExplanation& row : error_explanations) {
    SCOPED_TRACE(row.error);
    const std::string german = translated(row.msgid);
    // gettext hands back the msgid itself when it has no translation, so an equal text means a gap
    // in the catalog.
    EXPECT_NE(german, row.msgid) << "no German for: " << row.msgid;
    const std::string_view id = row.msgid;
    // Counts the places where the file name goes in. A translation that lost one would not name
    // the file, and one with an extra place would name it twice.
    const auto places = [](std::string_view text) {
      int n = 0;
      for (size_t at = text.find(explanation_file_place); at != std::string_view::npos;
           at = text.find(explanation_file_place, at + 1)) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(places(german), places(id));
  }
}

TEST_F(Messages, OnlyTheMessagesChangeNotWhatTheDrillsWrite) {
  start_as("de_DE.UTF-8");
  // A German LC_NUMERIC would print these with a decimal comma.
  EXPECT_EQ(number_text(12345678), " 1.234568E+7");
  // The first character is the sign's: a blank for the positive number above, a minus here.
  EXPECT_EQ(number_text(-3), "-3");
}

TEST(CatalogFolder, InstalledBesideTheProgramOrAtTheTopOfTheBuildTree) {
  // The process number keeps test programs that run at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("drills_catalogs_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "usr/share/locale");
  fs::create_directories(root / "build/share/locale");
  fs::create_directories(root / "bare");
  // The program files themselves are never made; the folder is worked out from the path and from
  // which share/locale exists. From usr/bin it is one level up, from build it is right beside the
  // program.
  EXPECT_EQ(desktop::detail::catalog_folder((root / "usr/bin/dayquiz").string()), (root / "usr/share/locale").string());
  EXPECT_EQ(desktop::detail::catalog_folder((root / "build/dayquiz").string()), (root / "build/share/locale").string());
  // Neither place exists here, and the answer is an empty string, not a guessed path.
  EXPECT_EQ(desktop::detail::catalog_folder((root / "bare/dayquiz").string()), "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace drills
