// What the teacher sees: ISO weeks and the time ranges of a chart, the
// weeks chart, early ends that never read as runs without mistakes, the
// class at a glance with its devices, colleagues and the warning for a
// loopback join link, a drill's chart with the answers given. All in the
// time zone Europe/Berlin.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classroom/html.h"
#include "classroom/pages.h"
#include "classroom/svg.h"
#include "classroom/urls.h"
#include "time_zone.h"

namespace drills::classroom {
namespace {

// Inside a test, Run is the test's own member function.
using RunRecord = Run;

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The result is dereferenced unchecked, so the string must be a valid RFC 3339 time. Each literal
// in these tests carries its own offset, which fixes the instant whatever zone is in force; the
// zone matters for formatting and for finding local midnights.
Millis at(const char* rfc3339) { return *parse_rfc3339(rfc3339); }

// Tests that format local times or look for local midnights use this fixture. GoogleTest builds a
// new one for each test, so the zone is set and put back around every single test.
class Berlin : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a system that doesn't know the zone
  // gives one clear failure instead of a series of wrong times.
  void SetUp() override { ASSERT_TRUE(zone_.set()); }

 private:
  // As a member it is constructed before SetUp runs, which is why SetUp can ask for the outcome.
  // Its destructor restores TZ even after a failed assertion.
  testing::ScopedTimeZone zone_{"Europe/Berlin"};
};

// An ISO week belongs to the year that holds its Thursday. 2027-01-03 is a Sunday whose Thursday
// was 2026-12-31, hence 2026-W53; 2019-12-30 is a Monday whose Thursday is 2020-01-02, hence
// 2020-W01. Only civil dates are involved, so no zone is set.
TEST(ClassroomCalendar, IsoWeeksAtYearEnds) {
  const struct {
    CivilDate date;
    const char* week;
  } cases[] = {
      {{2026, 12, 28}, "2026-W53"}, {{2027, 1, 3}, "2026-W53"},   {{2027, 1, 4}, "2027-W01"},
      {{2021, 1, 3}, "2020-W53"},   {{2021, 1, 4}, "2021-W01"},   {{2019, 12, 30}, "2020-W01"},
      {{2024, 12, 30}, "2025-W01"}, {{2008, 12, 29}, "2009-W01"}, {{2010, 1, 3}, "2009-W53"},
      {{2027, 6, 16}, "2027-W24"},  {{2000, 2, 29}, "2000-W09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_iso_week(iso_week(c.date)), c.week) << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
  // Weekdays run from 1 for Monday to 7 for Sunday, so the Sunday before a Monday has the highest
  // number, not 0.
  EXPECT_EQ(iso_weekday({2027, 1, 4}), 1);
  EXPECT_EQ(iso_weekday({2027, 1, 3}), 7);
  // 2028 is a leap year, so 28 February is followed by the 29th; a negative step has to borrow
  // across both month and year.
  EXPECT_EQ(add_days({2028, 2, 28}, 1), (CivilDate{2028, 2, 29}));
  EXPECT_EQ(add_days({2027, 1, 1}, -1), (CivilDate{2026, 12, 31}));
}

TEST_F(Berlin, TheTimeRangesOfAChart) {
  // A missing value means the school year, while an unknown one gives nullopt. The two must stay
  // apart, and matching is exact: capitals, inner spaces and trailing spaces are all refused.
  EXPECT_EQ(parse_period(""), Period::school_year);
  EXPECT_EQ(parse_period("woche"), Period::week);
  EXPECT_EQ(parse_period("4wochen"), Period::four_weeks);
  EXPECT_EQ(parse_period("schuljahr"), Period::school_year);
  for (const char* bad : {"Woche", "4 wochen", "jahr", "woche "}) EXPECT_EQ(parse_period(bad), std::nullopt) << bad;
  EXPECT_EQ(drill_url(3, Drill::sumquiz, Period::four_weeks), "/lehrkraft/klassen/3/uebung/sumquiz?zeitraum=4wochen");

  // Four weeks means the current week and the three before it: from 6 January 2027 the end is
  // Monday 11 January, and 28 days earlier is 14 December. The span from 8 March to 5 April
  // crosses the clock change of 28 March, so its ends have different offsets and it lasts 28 days
  // less one hour. Adding a fixed number of milliseconds would miss midnight.
  const struct {
    const char* now;
    Period period;
    const char* start;
    const char* end;
  } cases[] = {
      // A Wednesday; weeks start on Monday at local midnight.
      {"2027-01-06T10:00:00+01:00", Period::week, "2027-01-04T00:00:00+01:00", "2027-01-11T00:00:00+01:00"},
      {"2027-01-06T10:00:00+01:00", Period::four_weeks, "2026-12-14T00:00:00+01:00", "2027-01-11T00:00:00+01:00"},
      // Sunday night still belongs to the week that began on Monday.
      {"2027-01-10T23:59:59+01:00", Period::week, "2027-01-04T00:00:00+01:00", "2027-01-11T00:00:00+01:00"},
      {"2027-01-11T00:00:00+01:00", Period::week, "2027-01-11T00:00:00+01:00", "2027-01-18T00:00:00+01:00"},
      // Over the change to summer time: the week is an hour short.
      {"2027-03-30T12:00:00+02:00", Period::week, "2027-03-29T00:00:00+02:00", "2027-04-05T00:00:00+02:00"},
      {"2027-04-01T12:00:00+02:00", Period::four_weeks, "2027-03-08T00:00:00+01:00", "2027-04-05T00:00:00+02:00"},
      // The school year starts on 1 August.
      {"2027-01-06T10:00:00+01:00", Period::school_year, "2026-08-01T00:00:00+02:00", "2027-08-01T00:00:00+02:00"},
      {"2026-08-01T00:00:00+02:00", Period::school_year, "2026-08-01T00:00:00+02:00", "2027-08-01T00:00:00+02:00"},
      {"2026-07-31T23:59:59+02:00", Period::school_year, "2025-08-01T00:00:00+02:00", "2026-08-01T00:00:00+02:00"},
  };
  for (const auto& c : cases) {
    const TimeSpan span = period_span(c.period, at(c.now));
    EXPECT_EQ(format_local_offset(span.start), c.start) << c.now << " " << period_name(c.period);
    EXPECT_EQ(format_local_offset(span.end), c.end) << c.now << " " << period_name(c.period);
    // The start is inclusive and the end exclusive: 2027-01-11T00:00 ends one week in the table
    // and, as the current time, already belongs to the next.
    EXPECT_TRUE(span.contains(at(c.now)));
  }
}

// Builds a run from what the tests vary. The wrong list holds one question number per wrong
// answer, so a question missed twice appears twice. The id is 1 every time and the child is not
// set; a test that needs them distinct sets them afterwards.
RunRecord run_at(const char* ended, Drill drill, std::vector<int> wrong, bool finished = true, int ended_after = 9) {
  RunRecord run;
  run.id = 1;
  run.drill = drill;
  run.ended = at(ended);
  run.started = run.ended - 60'000;
  run.wrong = std::move(wrong);
  run.finished = finished;
  // A finished run ends after question 9 whatever the caller passed; the argument counts only
  // together with finished = false.
  run.ended_after = finished ? 9 : ended_after;
  return run;
}

TEST_F(Berlin, WeeksOverTheYearEnd) {
  // The current time lies in 2027-W01 although the span runs on to August. The list is expected to
  // stop at the current week, which leaves three weeks, not one for every week of the span.
  const Millis now = at("2027-01-06T10:00:00+01:00");
  const TimeSpan span{at("2026-12-21T00:00:00+01:00"), at("2027-08-01T00:00:00+02:00")};
  const std::vector<RunRecord> runs = {
      run_at("2026-12-28T09:00:00+01:00", Drill::dayquiz, {1, 2, 3}),
      run_at("2027-01-03T23:30:00+01:00", Drill::dayquiz, {1}),  // Sunday: still 2026-W53
      // Ended early without a mistake: it must not pull the week's
      // number down.
      run_at("2026-12-29T09:00:00+01:00", Drill::dayquiz, {}, false, 1),
      run_at("2027-01-04T08:00:00+01:00", Drill::dayquiz, {}, false, 2),
      run_at("2027-01-05T08:00:00+01:00", Drill::sumquiz, {1}),           // another drill
      run_at("2026-12-20T08:00:00+01:00", Drill::dayquiz, {1, 1, 1, 1}),  // before the span
  };
  const auto weeks = weeks_of(runs, Drill::dayquiz, span, now);
  ASSERT_EQ(weeks.size(), 3u);
  EXPECT_EQ(format_iso_week(weeks[0].week), "2026-W52");
  // The run of 20 December falls in the week before the span and must not show up here. A week
  // without runs still gets its entry, so the chart has no gaps.
  EXPECT_EQ(weeks[0].runs, 0);
  EXPECT_EQ(format_iso_week(weeks[1].week), "2026-W53");
  EXPECT_EQ(weeks[1].runs, 3);
  EXPECT_EQ(weeks[1].finished, 2);
  // Four wrong answers over the two finished runs give 2.0. Dividing by all three runs would give
  // 1.33 and make the week look better than it was.
  EXPECT_EQ(weeks[1].wrong_per_run(), 2.0);
  EXPECT_EQ(format_iso_week(weeks[2].week), "2027-W01");
  EXPECT_EQ(weeks[2].runs, 1);
  // With no finished run there is nothing to divide by, and nullopt keeps that apart from a real
  // 0.0.
  EXPECT_EQ(weeks[2].wrong_per_run(), std::nullopt);
  EXPECT_EQ(format_local_offset(weeks[2].start), "2027-01-04T00:00:00+01:00");

  const std::string svg = weeks_svg(weeks).str();
  EXPECT_THAT(svg, HasSubstr("<svg class=\"weeks\""));
  EXPECT_THAT(svg, HasSubstr("data-week=\"2026-W52\" data-runs=\"0\" data-value=\"\""));
  EXPECT_THAT(svg, HasSubstr("data-week=\"2026-W53\" data-runs=\"3\" data-value=\"2.0\""));
  // Both W52 and W01 have an empty data-value; the early class and the run count tell a week of
  // early ends from a week without runs.
  EXPECT_THAT(svg, HasSubstr("class=\"week early\" data-week=\"2027-W01\" data-runs=\"1\" data-value=\"\""));
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 0);
  size_t marks = 0;
  // Starting the next search one past the last hit counts each mark once. Three marks mean that no
  // week is drawn twice or dropped.
  for (size_t i = svg.find("data-week="); i != std::string::npos; i = svg.find("data-week=", i + 1)) ++marks;
  EXPECT_EQ(marks, 3u);

  // The child's page: the chart and the numbers below it, only weeks with
  // runs in the table.
  ChildView view;
  view.school_class = {7, 1, "3b", "Frau Berg"};
  view.child = {12, 7, "Ana"};
  // The lists are placed by drill, dayquiz first; sumquiz gets an empty one.
  view.weeks = {weeks, {}};
  const std::string page = child_page(Viewer{"Frau Berg", "c", false}, view);
  EXPECT_THAT(page, HasSubstr("<svg class=\"weeks\""));
  // The cells are the week, its Monday, the runs, the runs ended early (3 - 2 = 1) and the mean.
  // The table writes a decimal comma, whereas the chart's data-value has a point.
  EXPECT_THAT(page, HasSubstr("<tr data-week=\"2026-W53\"><td>2026-W53</td><td>28.12.2026</td><td>3</td><td>1</td>"
                              "<td>2,0</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<tr data-week=\"2027-W01\"><td>2027-W01</td><td>04.01.2027</td><td>1</td><td>1</td>"
                              "<td>–</td></tr>"));
  EXPECT_THAT(page, Not(HasSubstr("<tr data-week=\"2026-W52\">")));
}

TEST_F(Berlin, AnEarlyEndNeverReadsAsPerfect) {
  const struct {
    std::vector<int> wrong;
    bool finished;
    int ended_after;
    const char* shown;
  } outcomes[] = {
      {{}, true, 9, "fehlerfrei"},
      {{1, 3}, true, 9, "2 (Fragen 1, 3)"},
      {{1, 1, 3, 4, 4, 7}, true, 9, "6 (Fragen 1, 1, 3, …)"},
      {{}, false, 1, "abgebrochen nach Frage 1"},
      {{}, false, 0, "abgebrochen vor Frage 1"},
      {{2}, false, 3, "1 (Frage 2), abgebrochen nach Frage 3"},
  };
  // At most three question numbers are listed, followed by an ellipsis, but the count in front is
  // the full one: six mistakes show as 6 with 1, 1, 3. An unfinished run names the question it
  // ended after, and 0 reads as before question 1.
  for (const auto& o : outcomes) EXPECT_EQ(run_outcome(o.wrong, o.finished, o.ended_after), o.shown);

  // The class at a glance and the child's runs.
  DrillSummary early;
  // The total of 4 is independent of the two recent runs below; the page must show the total as
  // its count and draw only the recent ones.
  early.runs = 4;
  early.last_ended = at("2027-01-04T08:00:00+01:00");
  early.last_finished = false;
  early.last_ended_after = 1;
  early.recent = {run_at("2027-01-01T08:00:00+01:00", Drill::sumquiz, {1, 2}),
                  run_at("2027-01-04T08:00:00+01:00", Drill::sumquiz, {}, false, 1)};
  ClassView view;
  view.school_class = {7, 1, "3b", "Frau Berg"};
  // The first summary, for dayquiz, is left empty. A drill never played must not read as free of
  // mistakes either, which the check over the whole page covers too.
  view.children = {ChildSummary{{12, 7, "Ana"}, {DrillSummary{}, early}}};
  const std::string page = class_page(Viewer{"Frau Berg", "c", false}, view);
  EXPECT_THAT(page, HasSubstr("<td class=\"last early\" title=\"\"><span class=\"date\">04.01.</span> <span "
                              "class=\"note-early\">abgebrochen nach Frage 1</span></td>"));
  EXPECT_THAT(page, Not(HasSubstr("fehlerfrei")));
  EXPECT_THAT(page, HasSubstr("<circle class=\"run early\" data-wrong=\"0\""));
  // The label lists the runs oldest first and marks the early one, so its 0 isn't taken for a
  // perfect result by someone who hears the chart.
  EXPECT_THAT(page, HasSubstr("aria-label=\"Falsche Antworten der letzten Durchgänge: 2, 0 (abgebrochen)\""));
  EXPECT_THAT(page, HasSubstr("<span class=\"count\" title=\"4 Durchgänge\">4×</span>"));

  // This overload takes the runs themselves. They are passed newest first, so the early run
  // belongs in the first row.
  const std::string child = child_page(Viewer{"Frau Berg", "c", false}, view.school_class, view.children[0].child,
                                       std::vector<RunRecord>{early.recent[1], early.recent[0]});
  // Cuts out the first row of the table body, so that text elsewhere on the page can neither
  // satisfy nor spoil the two checks.
  const std::string first_row =
      child.substr(child.find("<tbody>"), child.find("</tr>", child.find("<tbody>")) - child.find("<tbody>"));
  EXPECT_THAT(first_row, HasSubstr("abgebrochen nach Frage 1"));
  EXPECT_THAT(first_row, Not(HasSubstr("keine")));
}

TEST_F(Berlin, TheClassPageDevicesColleaguesAndCommands) {
  ClassView view;
  // Markup characters in the names of class and device show whether the page escapes them in text,
  // in attributes and in the title.
  view.school_class = {7, 1, "3<b>", "Frau Berg"};
  Device named{4, at("2027-01-04T08:00:00+01:00"), at("2027-01-05T09:15:00+01:00"), std::nullopt, 12, "Tablet <7>"};
  // An empty name falls back to "Gerät" and the device's id.
  Device unnamed{5, at("2027-01-04T08:00:00+01:00"), std::nullopt, std::nullopt, 0, ""};
  Device revoked{6, at("2027-01-04T08:00:00+01:00"), std::nullopt, at("2027-01-05T10:00:00+01:00"), 0, "Alt"};
  view.devices = {named, unnamed, revoked};
  view.colleagues = {"Herr Kurz"};
  view.database = "sqlite:/srv/schule/klassen daten.db";
  view.listen = "127.0.0.1:8080";
  view.public_url = "http://127.0.0.1:8080";
  view.addresses = {"192.168.1.20", "fd00::5"};
  const std::string page = class_page(Viewer{"Frau Berg", "tok", false}, view);

  EXPECT_THAT(page, HasSubstr("<th scope=\"row\">Tablet &lt;7&gt;</th><td>05.01.2027, 09:15</td><td>12</td>"));
  EXPECT_THAT(page, HasSubstr("<form class=\"rename\" method=\"post\" action=\"/lehrkraft/klassen/7/geraete/4/name\">"
                              "<input type=\"hidden\" name=\"csrf\" value=\"tok\"><input name=\"name\" "
                              "value=\"Tablet &lt;7&gt;\""));
  EXPECT_THAT(page, HasSubstr("action=\"/lehrkraft/klassen/7/geraete/4/sperren\""));
  EXPECT_THAT(page, HasSubstr("<th scope=\"row\">Gerät 5</th>"));
  EXPECT_THAT(page, HasSubstr("gesperrt am 05.01.2027, 10:00"));
  // A revoked device stays listed with the time it was blocked but gets no form for renaming.
  EXPECT_THAT(page, Not(HasSubstr("/geraete/6/name")));

  // The teacher who created the class has no button for ending the sharing; each colleague does.
  EXPECT_THAT(page, HasSubstr("<li>Frau Berg (hat die Klasse angelegt)</li>"));
  EXPECT_THAT(page, HasSubstr("<li>Herr Kurz <form class=\"inline\" method=\"post\" "
                              "action=\"/lehrkraft/klassen/7/nicht-mehr-teilen\">"));
  EXPECT_THAT(page, HasSubstr("action=\"/lehrkraft/klassen/7/teilen\""));
  EXPECT_THAT(page, HasSubstr("<input name=\"lehrkraft\" required"));

  EXPECT_THAT(page, HasSubstr("Tablets können diesen Server so nicht erreichen."));
  // Two layers of quoting meet here: the space in the path makes the shell quotes necessary, and
  // HTML then turns each quote into &#39;. Every address of the machine gets its own command with
  // the port kept.
  EXPECT_THAT(page, HasSubstr("<li><code>classroom --database &#39;sqlite:/srv/schule/klassen daten.db&#39; --listen "
                              "192.168.1.20:8080 --public-url http://192.168.1.20:8080</code></li>"));
  EXPECT_THAT(page, HasSubstr("--listen [fd00::5]:8080 --public-url http://[fd00::5]:8080</code>"));
  EXPECT_THAT(page, HasSubstr("<title>Klasse 3&lt;b&gt; – Klassenserver</title>"));

  // The public URL is still loopback, so the warning remains, but there is no address to build a
  // command from and the page says so.
  view.addresses.clear();
  EXPECT_THAT(class_page(Viewer{"Frau Berg", "tok", false}, view), HasSubstr("keine Netzadresse"));
  view.public_url = "https://schule.example:8443";
  EXPECT_THAT(class_page(Viewer{"Frau Berg", "tok", false}, view), Not(HasSubstr("role=\"alert\"")));

  // A known database goes into the command as it is, unquoted because nothing in it needs quoting;
  // without one a placeholder stands there.
  EXPECT_THAT(login_page("", true, "", false, "sqlite:/srv/klassen.db"),
              HasSubstr("<code>classroom --database sqlite:/srv/klassen.db teacher add NAME</code>"));
  EXPECT_THAT(login_page("", true), HasSubstr("<code>classroom --database DATENBANK teacher add NAME</code>"));
  // The warning depends on the host of the join link passed in, so the same class gives both
  // outcomes.
  EXPECT_THAT(join_page(Viewer{"Frau Berg", "tok", false}, view.school_class, "http://localhost:8080/#join=x", false),
              HasSubstr("Tablets können diesen Link nicht öffnen"));
  EXPECT_THAT(join_page(Viewer{"Frau Berg", "tok", false}, view.school_class, "http://10.0.0.2:8080/#join=x", false),
              Not(HasSubstr("Tablets können diesen Link nicht öffnen")));
}

TEST(ClassroomUrls, LoopbackLinksAndOtherHosts) {
  const struct {
    const char* url;
    bool loopback;
    const char* moved;  // with the host 192.168.1.20
  } cases[] = {
      {"http://127.0.0.1:8080", true, "http://192.168.1.20:8080"},
      {"http://127.8.0.1/", true, "http://192.168.1.20/"},
      {"http://localhost:8080/#join=x", true, "http://192.168.1.20:8080/#join=x"},
      {"http://LOCALHOST", true, "http://192.168.1.20"},
      {"https://[::1]:8443/a", true, "https://192.168.1.20:8443/a"},
      {"http://[::ffff:127.0.0.1]:80", true, "http://192.168.1.20:80"},
      {"http://192.168.1.5:8080", false, "http://192.168.1.20:8080"},
      {"https://schule.example", false, "https://192.168.1.20"},
      {"http://127.0.0.1.example:80", false, "http://192.168.1.20:80"},
      {"http://user@127.0.0.1:80", true, "http://user@192.168.1.20:80"},
  };
  // All of 127.x.x.x counts as loopback, as do localhost in any case, ::1 and the IPv4-mapped
  // form. A user name before the host doesn't hide it, and 127.0.0.1.example is an ordinary host
  // name, so comparing prefixes would be wrong. Moving a URL replaces the host alone: scheme,
  // user, port, path and fragment stay.
  for (const auto& c : cases) {
    EXPECT_EQ(url_names_loopback(c.url), c.loopback) << c.url;
    EXPECT_EQ(url_with_host(c.url, "192.168.1.20"), c.moved) << c.url;
  }
  EXPECT_EQ(url_with_host("http://127.0.0.1:8080", "fd00::5"), "http://[fd00::5]:8080");
  // The addresses come without brackets, so one with a colon, an IPv6 address, needs them before
  // it can stand in a URL. On a machine that reports none, the loop checks nothing.
  for (const auto& address : machine_addresses()) {
    EXPECT_FALSE(
        url_names_loopback("http://" + (address.find(':') != std::string::npos ? "[" + address + "]" : address)))
        << address;
  }
  EXPECT_EQ(shell_quote("sqlite:/srv/a.db"), "sqlite:/srv/a.db");
  // Inside single quotes a shell has no escape, so the quote is closed, an escaped one added and
  // the quoting opened again.
  EXPECT_EQ(shell_quote("sqlite:/srv/it's here.db"), "'sqlite:/srv/it'\\''s here.db'");
  EXPECT_EQ(shell_quote("postgresql://u@h/db?x=1&y=2"), "'postgresql://u@h/db?x=1&y=2'");
}

TEST_F(Berlin, ADrillsChartOverATimeRange) {
  DrillView view;
  view.school_class = {7, 1, "3b", "Frau Berg"};
  view.drill = Drill::dayquiz;
  view.period = Period::four_weeks;
  view.children_played = 7;
  view.children_total = 19;
  // Question 3: three children made five mistakes. The chart's default measure is children, so the
  // value expected below is 3, not 5.
  view.tally[2] = {3, 5};
  // Question 1 (Friday's next day, key 7): five said Saturday, two Friday.
  view.answers.counts[0][6] = 5;
  // Both indices start at 0 while questions and keys start at 1, so key 6 of question 1 is [0][5].
  view.answers.counts[0][5] = 2;
  const std::string page = drill_page(Viewer{"Frau Berg", "tok", false}, view);
  EXPECT_THAT(page, HasSubstr("<strong>7 von 19 Kindern</strong> haben im Zeitraum „Letzte 4 Wochen“ geübt."));
  EXPECT_THAT(page, HasSubstr("<a class=\"button current\" aria-current=\"page\" "
                              "href=\"/lehrkraft/klassen/7/uebung/dayquiz?zeitraum=4wochen\">Letzte 4 Wochen</a>"));
  EXPECT_THAT(page, HasSubstr("href=\"/lehrkraft/klassen/7/uebung/dayquiz?zeitraum=woche\">Diese Woche</a>"));
  EXPECT_THAT(page, HasSubstr("data-question=\"3\" data-measure=\"kinder\" data-value=\"3\""));
  EXPECT_THAT(page, HasSubstr("<th>Frage</th><th><span class=\"long\">Sonntag</span><abbr class=\"short\" "
                              "title=\"Sonntag\">So</abbr></th><th><span class=\"long\">Montag</span>"));
  EXPECT_THAT(page, HasSubstr("title=\"Samstag\">Sa</abbr></th></tr>"));
  // The shade follows a cell's share of the answers to its question, not the largest cell: 5 of 7
  // gives heat3, whereas 4 of 4 further down gives heat4. The right key is marked whatever its
  // count.
  EXPECT_THAT(page, HasSubstr("<td class=\"heat2\" data-key=\"6\" data-count=\"2\">2</td>"
                              "<td class=\"heat3 right\" data-key=\"7\" data-count=\"5\">5"));
  // A question without any answers keeps its row.
  EXPECT_THAT(page, HasSubstr("<tr data-question=\"2\"><th scope=\"row\">Frage 2"));

  view.drill = Drill::sumquiz;
  // Clears the counts of the other drill, which would otherwise be read as answers to sumquiz.
  view.answers = {};
  view.answers.counts[8][1] = 4;  // "8 cm" for Ruko; 6 cm is right
  const std::string sums = drill_page(Viewer{"Frau Berg", "tok", false}, view);
  EXPECT_THAT(sums, HasSubstr("<th>Antwort 1</th><th>Antwort 2</th><th>Antwort 3</th></tr>"));
  EXPECT_THAT(sums, HasSubstr("<td class=\"heat4\" data-key=\"2\" data-count=\"4\"><span class=\"choice\">8 cm</span> "
                              "4</td><td class=\"heat0 right\" data-key=\"3\" data-count=\"0\"><span "
                              "class=\"choice\">6 cm</span> 0"));

  view.answers = {};
  EXPECT_THAT(drill_page(Viewer{"Frau Berg", "tok", false}, view),
              HasSubstr("hat kein Gerät die gedrückten Tasten gesendet"));
}

TEST_F(Berlin, ChartsAndTrendsFromAClasssRuns) {
  const TimeSpan week = period_span(Period::week, at("2027-01-06T10:00:00+01:00"));
  std::vector<RunRecord> runs;
  // Gives each run the next id and its child. The 2 for the last question takes effect only for
  // runs that aren't finished.
  const auto add = [&](int64_t child, const char* ended, std::vector<int> wrong, bool finished = true) {
    RunRecord run = run_at(ended, Drill::dayquiz, std::move(wrong), finished, 2);
    run.child_id = child;
    run.id = static_cast<int64_t>(runs.size()) + 1;
    runs.push_back(run);
  };
  add(1, "2027-01-04T08:00:00+01:00", {3, 3});
  add(1, "2027-01-05T08:00:00+01:00", {3}, false);
  add(2, "2027-01-05T09:00:00+01:00", {3, 5});
  add(3, "2027-01-05T09:00:00+01:00", {});
  add(4, "2027-01-03T23:59:00+01:00", {1});  // last week
  // Copies child 4's run, then moves it into the week but to another drill. Each of the two is
  // thus left out for a single reason: one for its time, the other for its drill.
  RunRecord other = runs.back();
  other.drill = Drill::sumquiz;
  other.ended = at("2027-01-05T08:00:00+01:00");
  other.child_id = 5;
  runs.push_back(other);
  const DrillCounts counts = drill_counts(runs, Drill::dayquiz, week);
  // Child 3 made no mistake but still played, so the count is 3 and not 2.
  EXPECT_EQ(counts.children_played, 3);
  EXPECT_EQ(counts.tally[2].children, 2);
  // Child 1 missed question 3 twice in one run and once in the run that ended early, child 2 once:
  // four times, two children. Mistakes of early runs count here.
  EXPECT_EQ(counts.tally[2].times, 4);
  EXPECT_EQ(counts.tally[4].times, 1);
  EXPECT_EQ(counts.tally[0].times, 0);

  std::vector<ChildSummary> children = {ChildSummary{{1, 7, "Ana"}, {}}, ChildSummary{{4, 7, "Ben"}, {}}};
  // Puts each child's newer run ahead of the older one, the order in which the runs are handed on.
  std::reverse(runs.begin(), runs.end());
  // With a limit of 1 the newest run must be the one kept, here the early end of 5 January.
  add_recent_runs(children, runs, 1);
  ASSERT_EQ(children[0].drills[0].recent.size(), 1u);
  EXPECT_EQ(children[0].drills[0].recent[0].ended, at("2027-01-05T08:00:00+01:00"));
  EXPECT_FALSE(children[0].drills[0].last_finished);
  EXPECT_EQ(children[0].drills[0].last_ended_after, 2);
  EXPECT_TRUE(children[0].drills[1].recent.empty());
  // The second call replaces what the first one stored: appending would leave three runs. The list
  // itself is ordered oldest first, the reverse of the input.
  add_recent_runs(children, runs);
  EXPECT_EQ(children[0].drills[0].recent.size(), 2u);
  EXPECT_LT(children[0].drills[0].recent[0].ended, children[0].drills[0].recent[1].ended);
  // Ben's only run is from the week before; no time span is passed here, so it still counts.
  EXPECT_TRUE(children[1].drills[0].last_finished);
}

}  // namespace
}  // namespace drills::classroom
