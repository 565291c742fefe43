// The class at a glance and a child's sheet in a real browser: Chromium
// (Debian's, headless, its own profile, only file:// pages) lays out a
// class of 25 children at 1,366 and 768 px, and the page must not be wider
// than the window; a child's page prints on one A4 page. The screenshots
// stay in the test's folder (teacher_views_screens/) to look at.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classroom/pages.h"
#include "time_zone.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that Chromium gets
// the test's environment.
extern char** environ;

namespace drills::classroom {

// Declared outside the unnamed namespace on purpose: inside it, this would name another variable,
// private to this file, and the link would fail.
extern const std::string_view teacher_css;

namespace {

namespace fs = std::filesystem;

using RunRecord = Run;

// Dereferences the result unchecked, so only valid RFC 3339 literals may be passed.
Millis at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

std::optional<std::string> find_chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// Runs Chromium headless in its own process group and returns what it
// wrote on stdout; none when it did not finish within a minute (then the
// group it started is killed).
std::optional<std::string> run_chromium(const std::string& chromium, const fs::path& profile,
                                        std::vector<std::string> args) {
  // The first entry becomes argv[0]; the caller's own switches are added after the common ones.
  // The resolver rule makes every host name fail, so a page cannot fetch anything by name, and the
  // data folder keeps the run apart from a user's own profile.
  std::vector<std::string> all = {chromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--no-sandbox",
                                  "--no-default-browser-check",
                                  "--disable-extensions",
                                  "--disable-sync",
                                  "--disable-breakpad",
                                  "--disable-crash-reporter",
                                  "--host-resolver-rules=MAP * ~NOTFOUND",
                                  "--user-data-dir=" + profile.string()};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers point into the strings of all, which must therefore not change or grow until
  // the process is started. posix_spawn needs the null at the end.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A file rather than a pipe: the loop below only waits for the exit, and a pipe that nobody
  // reads would fill up and block Chromium on a long page. The profile folder must exist already.
  const fs::path out_file = profile / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose id is its own pid. That is what lets
  // kill(-pid) reach Chromium and its helpers without hitting the test itself.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, chromium.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number directly. The two structures are released before this
  // check, so they are freed on failure too.
  if (failed != 0) return std::nullopt;

  // The steady clock, so that a change of the system time neither shortens nor extends the minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the process runs, so the loop looks again every 50
  // ms and ends once it is reaped.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      // Waits once more after the kill, so that the ended process is collected and does not stay
      // behind as a zombie.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Its helpers share its group; none may outlive the test.
  kill(-pid, SIGKILL);
  // The exit status is not looked at: a returned string says only that Chromium ended in time, and
  // it is empty when nothing was written. Callers judge by the output or the file they asked for.
  std::ifstream in(out_file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The page with the style sheet beside it, and for measuring a script of
// the test's own that writes the widths into the body.
std::string local_copy(std::string page, bool measure) {
  const std::string link = "href=\"" + stylesheet_url() + "\"";
  // The page must contain the link exactly as built here. Otherwise find gives npos and replace
  // throws, which fails the test instead of measuring a page without its style.
  page.replace(page.find(link), link.size(), "href=\"stil.css\"");
  if (measure) {
    // Placed just before the closing body tag, so the table is already there when the script runs.
    // It writes five numbers joined by x, in the order in which measure reads them. A cell may
    // exceed its width by one pixel for rounding, and cells cut with an ellipsis are not counted,
    // since they are meant to clip. Without a matching table the script stops before it sets the
    // attribute.
    page.insert(page.rfind("</body>"),
                "<script>const t = document.querySelector('table.overview, table.answers');"
                "document.body.setAttribute('data-fit', document.documentElement.scrollWidth + 'x' + "
                "window.innerWidth + 'x' + Math.ceil(t.getBoundingClientRect().right) + 'x' + "
                "document.documentElement.scrollHeight + 'x' + "
                "[...document.querySelectorAll('td, th')].filter(c => c.scrollWidth > c.clientWidth + 1 && "
                "getComputedStyle(c).textOverflow !== 'ellipsis').length);"
                "</script>");
  }
  return page;
}

RunRecord run_of(Drill drill, Millis ended, std::vector<int> wrong, bool finished) {
  RunRecord run;
  // The id comes from the end time in seconds, so runs ended at different seconds get different
  // ids. Each run lasts three minutes.
  run.id = ended / 1000;
  run.drill = drill;
  run.ended = ended;
  run.started = ended - 180'000;
  run.wrong = std::move(wrong);
  run.finished = finished;
  run.ended_after = finished ? 9 : 3;
  return run;
}

// 25 children with long names, every kind of last run, ten runs of trend.
ClassView class_of_25() {
  // The long and the hyphenated names test the width of the first column. There must be 25, as the
  // loop below indexes up to 24.
  const char* names[] = {"Anna-Lena Bergmann-Özdemir",
                         "Jörg",
                         "Ünal",
                         "Aylin",
                         "Maximilian-Alexander",
                         "Ben",
                         "Chiara",
                         "Dragan",
                         "Elif",
                         "Finn-Luca",
                         "Greta",
                         "Hamza",
                         "Ida",
                         "Jonas",
                         "Kübra",
                         "Leonie-Sophie",
                         "Mats",
                         "Nele",
                         "Oskar",
                         "Paula",
                         "Quentin",
                         "Rosa",
                         "Samuel",
                         "Tilda",
                         "Yusuf"};
  ClassView view;
  view.school_class = {7, 1, "3b", "Frau Berg"};
  const Millis last = at("2027-01-04T10:00:00+01:00");
  for (int i = 0; i < 25; ++i) {
    ChildSummary row{{100 + i, 7, names[i]}, {}};
    for (size_t d = 0; d < 2; ++d) {
      // Leaves the summary as it was created, for a child without runs. The drill is added in, so
      // the gaps differ: child 4 lacks the first drill, child 3 the second.
      if ((i + static_cast<int>(d)) % 9 == 4) continue;  // some never played
      DrillSummary& s = row.drills[d];
      s.runs = 10 + i * 3;
      s.last_ended = last - i * 3'600'000;
      // Oldest first, from ten days before the last time to one day before it. The runs have 0 to
      // 6 wrong answers, and every fifth one ended early.
      for (int k = 0; k < 10; ++k) {
        std::vector<int> wrong(static_cast<size_t>((i + k) % 7), 1 + (k % 9));
        s.recent.push_back(run_of(all_drills[d], last - (10 - k) * 86'400'000, wrong, (i + k) % 5 != 0));
      }
      // The widest cells: a long list, and an early end with mistakes.
      s.last_wrong = i % 3 == 0 ? std::vector<int>{1, 1, 3, 4, 4, 5, 6, 7, 8, 9, 9, 9} : std::vector<int>{2};
      s.last_finished = i % 4 != 1;
      s.last_ended_after = s.last_finished ? 9 : 3;
      // Must come after the list is filled above, because it overrides it: child 12 gets the long
      // list and then loses it. Child 17 is an early end without a mistake.
      if (i % 5 == 2) s.last_wrong.clear();
      s.wrong_total = s.runs * 2;
    }
    view.children.push_back(row);
  }
  for (int i = 1; i <= 25; ++i) {
    view.devices.push_back(
        Device{i, last - 86'400'000, last - i * 60'000, std::nullopt, 30, "Tablet " + std::to_string(i)});
  }
  view.colleagues = {"Herr Kurz"};
  view.database = "sqlite:/var/lib/classroom/klassen.db";
  view.listen = "127.0.0.1:8080";
  view.public_url = "http://127.0.0.1:8080";
  view.addresses = {"192.168.1.20"};
  return view;
}

ChildView a_child() {
  ChildView view;
  view.school_class = {7, 1, "3b", "Frau Berg"};
  view.child = {100, 7, "Anna-Lena Bergmann-Özdemir"};
  const Millis now = at("2027-01-15T10:00:00+01:00");
  std::vector<RunRecord> runs;
  // Runs two days apart going back from now, so the newest is first and the last lies 98 days
  // before. The drills take turns, and (k * 7) % 6 gives 0 to 5 wrong answers: run 5 has 6, 2, 7,
  // 3, 8.
  for (int k = 0; k < 50; ++k) {
    const Drill drill = all_drills[static_cast<size_t>(k % 2)];
    std::vector<int> wrong;
    for (int q = 1; q <= (k * 7) % 6; ++q) wrong.push_back(1 + (q * k) % 9);
    runs.push_back(run_of(drill, now - Millis{k} * 2 * 86'400'000, wrong, k % 6 != 3));
  }
  // The first page of several: there are older runs to go to, but no newer ones.
  view.page = RunPage{.runs = runs, .older = RunCursor{1, 1}, .newer = std::nullopt};
  const TimeSpan year = period_span(Period::school_year, now);
  // Both drills take their weeks from the same mixed list, so weeks_of has to pick out the runs of
  // the drill it is given.
  for (size_t d = 0; d < 2; ++d) view.weeks[d] = weeks_of(runs, all_drills[d], year, now);
  return view;
}

// Counts the page objects in the raw bytes. The node that holds the pages is of type /Pages and
// begins with the same text, so it is left out: one such node and one page give 1. Page objects
// inside compressed streams are not seen and would give 0, not a false 1.
int pdf_pages(const std::string& pdf) {
  int pages = 0;
  for (size_t i = pdf.find("/Type /Page"); i != std::string::npos; i = pdf.find("/Type /Page", i + 1)) {
    if (pdf.compare(i, 12, "/Type /Pages") != 0) ++pages;
  }
  if (pages > 0) return pages;
  // The same search for the spelling without a space, which PDF allows as well. It is tried only
  // when the first found nothing, so no page counts twice.
  for (size_t i = pdf.find("/Type/Page"); i != std::string::npos; i = pdf.find("/Type/Page", i + 1)) {
    if (pdf.compare(i, 11, "/Type/Pages") != 0) ++pages;
  }
  return pages;
}

// The widths of the page and of its main table at a window width.
struct Fit {
  // The document's scroll width. It is never below the visible width and grows beyond it as soon
  // as something sticks out, so a page that fits has the width of its window.
  int page = 0;
  int window = 0;
  int table_right = 0;
  int height = 0;
  int spilling = 0;  // cells whose content is wider than they are
};

// Loads the measuring copy at the given width and reads the numbers back from the printed DOM.
// Gives none when Chromium did not start or finish, or when the script left no complete set of
// numbers, so a page that was not measured cannot pass as one that fits.
std::optional<Fit> measure(const std::string& chromium, const fs::path& folder, const std::string& file, int width) {
  auto dom = run_chromium(
      chromium, folder / "profile",
      {"--window-size=" + std::to_string(width) + ",900", "--dump-dom", "file://" + (folder / file).string()});
  if (!dom) return std::nullopt;
  // The equals sign and quote belong to the search: the script's own text is in the dump too and
  // names the attribute, but without them.
  const size_t mark = dom->find("data-fit=\"");
  if (mark == std::string::npos) return std::nullopt;
  Fit fit;
  // Something like 1366x1366x1340x1210x0. Anything but five numbers read counts as not measured.
  if (std::sscanf(dom->c_str() + mark, "data-fit=\"%dx%dx%dx%dx%d\"", &fit.page, &fit.window, &fit.table_right,
                  &fit.height, &fit.spilling) != 5) {
    return std::nullopt;
  }
  return fit;
}

class ClassroomInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a browser a developer's run is skipped, but under CI it fails, so the tests cannot
    // drop out there unnoticed. In both cases the body does not run, which is why the tests may
    // dereference chromium_ without asking.
    chromium_ = find_chromium();
    if (!chromium_) {
      if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true") FAIL() << "no Chromium under CI";
      GTEST_SKIP() << "Chromium is not installed";
    }
    // Fixes the local time zone, so that the times on the pages do not depend on the machine.
    zone_.emplace("Europe/Berlin");
    ASSERT_TRUE(zone_->set());
    // A folder of each test's own: ctest runs the cases side by side.
    folder_ =
        fs::current_path() / "teacher_views_screens" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears only the profile, which a run that was broken off may have left behind. The pages and
    // screenshots beside it stay.
    fs::remove_all(folder_ / "profile");
    fs::create_directories(folder_ / "profile");
    // Goes into the folder of the pages, where the relative link set by local_copy looks for it.
    write_file(folder_ / "stil.css", teacher_css);
  }
  void TearDown() override {
    zone_.reset();
    // TearDown also runs after a skip, when folder_ is still empty. Without the check the path
    // would be just "profile" in the working directory, and that would be deleted.
    if (!folder_.empty()) fs::remove_all(folder_ / "profile");
  }

  std::optional<std::string> chromium_;
  std::optional<testing::ScopedTimeZone> zone_;
  fs::path folder_;
};

TEST_F(ClassroomInChromium, TheClassAtAGlanceFitsTheWidth) {
  const std::string page = class_page(Viewer{"Frau Berg", "tok", false}, class_of_25());
  // Two copies: the plain one is for the screenshots, the other carries the script and is only
  // measured.
  write_file(folder_ / "klasse.html", local_copy(page, false));
  write_file(folder_ / "klasse-messen.html", local_copy(page, true));
  for (int width : {1366, 768}) {
    const std::string size = "--window-size=" + std::to_string(width) + ",900";
    const auto fit = measure(*chromium_, folder_, "klasse-messen.html", width);
    ASSERT_TRUE(fit) << "the page was not measured at " << width;
    // Confirms that Chromium took the width asked for; otherwise the comparisons below would be
    // made against another window.
    EXPECT_EQ(fit->window, width);
    EXPECT_LE(fit->page, width) << "the page is wider than the window";
    EXPECT_LE(fit->table_right, width) << "the class table is cut off";
    EXPECT_EQ(fit->spilling, 0) << "cells whose text runs over into the next one";
    std::printf("%d px: page %d px wide, table ends at %d px, page %d px high\n", width, fit->page, fit->table_right,
                fit->height);

    const fs::path shot = folder_ / ("klasse-" + std::to_string(width) + ".png");
    ASSERT_TRUE(run_chromium(
        *chromium_, folder_ / "profile",
        {size, "--hide-scrollbars", "--screenshot=" + shot.string(), "file://" + (folder_ / "klasse.html").string()}));
    // Asks whether the file exists first, as file_size throws for a missing one. The limit of 1000
    // bytes only rules out an empty or broken picture.
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u) << shot;
  }
}

TEST_F(ClassroomInChromium, ADrillsAnswersFitATablet) {
  DrillView view;
  view.school_class = {7, 1, "3b", "Frau Berg"};
  view.children_played = 7;
  view.children_total = 19;
  const Millis now = at("2027-01-15T10:00:00+01:00");
  std::vector<RunRecord> runs;
  // One run a day going back 60 days, each with two mistakes and every seventh ended early, so
  // that many weeks have something to show.
  for (int k = 0; k < 60; ++k) {
    runs.push_back(run_of(Drill::dayquiz, now - Millis{k} * 86'400'000, {1 + k % 9, 1 + k % 4}, k % 7 != 0));
  }
  view.weeks = weeks_of(runs, Drill::dayquiz, period_span(Period::school_year, now), now);
  for (size_t q = 0; q < question_count; ++q) {
    view.tally[q] = {static_cast<int64_t>(q % 5), static_cast<int64_t>(q * 3)};
    // Gives values from 0 to 10, so the table has empty counts, single digits and the wider
    // two-digit ones: question 1 with key 1 gives 0, question 2 with key 2 gives 10.
    for (size_t k = 0; k < 7; ++k) view.answers.counts[q][k] = static_cast<int64_t>((q * 7 + k * 3) % 11);
  }
  // Both drills are laid out with the same numbers; only the drill changes, and its name keeps
  // their files apart.
  for (Drill drill : all_drills) {
    view.drill = drill;
    const std::string name = std::string(drill_name(drill));
    const std::string page = drill_page(Viewer{"Frau Berg", "tok", false}, view);
    write_file(folder_ / (name + ".html"), local_copy(page, false));
    write_file(folder_ / (name + "-messen.html"), local_copy(page, true));
    for (int width : {1366, 768}) {
      const auto fit = measure(*chromium_, folder_, name + "-messen.html", width);
      ASSERT_TRUE(fit) << name << " was not measured at " << width;
      EXPECT_LE(fit->page, width) << name;
      EXPECT_LE(fit->table_right, width) << name << ": the answers are cut off";
      EXPECT_EQ(fit->spilling, 0) << name << ": cells whose text runs over into the next one";
      const fs::path shot = folder_ / (name + "-" + std::to_string(width) + ".png");
      // Taller than the window used for measuring, because a screenshot shows only what is in the
      // window. The result is not checked: the picture is there to look at, and the measuring
      // above decides.
      run_chromium(*chromium_, folder_ / "profile",
                   {"--window-size=" + std::to_string(width) + ",2200", "--hide-scrollbars",
                    "--screenshot=" + shot.string(), "file://" + (folder_ / (name + ".html")).string()});
    }
  }
}

TEST_F(ClassroomInChromium, AChildsSheetPrintsOnOneA4Page) {
  const std::string page = child_page(Viewer{"Frau Berg", "tok", false}, a_child());
  write_file(folder_ / "kind.html", local_copy(page, false));
  const fs::path pdf = folder_ / "kind.pdf";
  // The browser's own header and footer are turned off, so that only the sheet itself is printed.
  ASSERT_TRUE(run_chromium(
      *chromium_, folder_ / "profile",
      {"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string(), "file://" + (folder_ / "kind.html").string()}));
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A file that could not be opened reads as empty, so this also catches a PDF that was never
  // written.
  ASSERT_FALSE(bytes.empty()) << "no PDF";
  EXPECT_EQ(pdf_pages(bytes), 1);
  const fs::path shot = folder_ / "kind-1366.png";
  run_chromium(
      *chromium_, folder_ / "profile",
      {"--window-size=1366,1400", "--screenshot=" + shot.string(), "file://" + (folder_ / "kind.html").string()});
}

}  // namespace
}  // namespace drills::classroom
