// The pages' HTML: the template escapes every kind of value and keeps
// markup, every page shows hostile text as text, the addresses and the
// cursors of a child's pages, the paging links, the warnings and buttons
// of the pages, and the names refused for their direction marks.
#include "classroom/html.h"

#include <cstdint>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classroom/pages.h"
#include "classroom/urls.h"

namespace drills::classroom {
namespace {

// Inside a test, Run is the test's own member function.
using RunRecord = Run;

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ClassroomHtml, EveryValueKindIsEscapedAndMarkupKept) {
  // Holds the five characters with a meaning in HTML: <, >, &, " and '. It also contains a
  // finished entity, which must come out as &amp;amp; because plain text is escaped character by
  // character, not read for entities.
  const std::string hostile = "<b a=\"1\" c='2'>&amp;</b>";
  const std::string escaped = "&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;";
  // The view and the pointer borrow the bytes of `hostile`, so it has to outlive them. All three
  // must give the same escaped text, whichever type carries it.
  const std::string_view view = hostile;
  const char* pointer = hostile.c_str();
  const Html markup = Html::trusted("<br>");
  const Html built = html("<i>{}</i>", hostile);
  struct Case {
    const char* kind;
    Html made;
    std::string expected;
  };
  // The slot case shows that inserted values are not scanned again: the first slot takes "{}" and
  // the second takes "x". If the filled text were searched once more, "x" would land inside the
  // href and the link would have no text.
  const Case cases[] = {
      {"std::string", html("<p>{}</p>", hostile), "<p>" + escaped + "</p>"},
      {"string_view", html("<p>{}</p>", view), "<p>" + escaped + "</p>"},
      {"const char*", html("<p>{}</p>", pointer), "<p>" + escaped + "</p>"},
      {"a literal", html("<p>{}</p>", "a<b"), "<p>a&lt;b</p>"},
      {"numbers", html("{} {} {}", 7, int64_t{-42}, size_t{3}), "7 -42 3"},
      {"trusted markup", html("<p>{}</p>", markup), "<p><br></p>"},
      // Escaped once, when it was built, not again.
      {"built markup", html("<p>{}</p>", built), "<p><i>" + escaped + "</i></p>"},
      // A value that looks like a slot fills nothing.
      {"a value like a slot", html("<a href=\"{}\">{}</a>", "{}", "x"), "<a href=\"{}\">x</a>"},
      {"no slots", html("<hr>"), "<hr>"},
      {"empty text", html("[{}]", ""), "[]"},
      {"UTF-8 kept", html("{}", "Übung „3b“ – ÄÖÜß"), "Übung „3b“ – ÄÖÜß"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made.str(), c.expected) << c.kind;

  // Joining pieces of Html must not escape them a second time. "a&b" becomes a&amp;b once, inside
  // html(), and += and + then append it as it is, so the list's own tags survive too.
  Html joined = Html::trusted("<ul>");
  for (const char* item : {"a&b", "c"}) joined += html("<li>{}</li>", item);
  EXPECT_EQ((joined + Html::trusted("</ul>")).str(), "<ul><li>a&amp;b</li><li>c</li></ul>");
}

// Every text a page takes from outside, hostile: none of it may come out
// as markup.
TEST(ClassroomHtml, EveryPageShowsHostileTextAsText) {
  // Two probes in one string: the tag shows up raw where text between tags is not escaped, and the
  // run "'& where quotes and ampersands are missed, as in an attribute. Escaped, they read
  // &lt;script&gt; and &quot;&#39;&amp;, so neither search matches.
  const std::string evil = "<script>x</script>\"'&";
  // Either piece only appears raw where the text went in unescaped (the
  // class page's own script element has no body).
  const auto leaked = [](const std::string& page) {
    return page.find("<script>") != std::string::npos || page.find("\"'&") != std::string::npos;
  };
  Viewer viewer{evil, evil};
  // Turns on the warning about the connection, so the pages are checked with that banner in them
  // as well.
  viewer.insecure = true;
  ClassInfo school_class{7, 1, evil, evil};
  Child child{12, 7, evil};
  RunRecord run;
  run.id = 3;
  run.ended = 1'767'600'000'000;
  run.wrong = {2};
  ClassSummary summary{7, evil, 1, 1, run.ended};
  // The first drill gets a run and a wrong answer, so the class pages have results to render and
  // not just an empty row.
  ChildSummary row{child, {}};
  row.drills[0].runs = 1;
  row.drills[0].last_ended = run.ended;
  row.drills[0].last_wrong = {2};
  row.drills[0].wrong_total = 1;
  Device device{5, run.ended, std::nullopt, std::nullopt, 0};
  // Has to be set before the table of cases below, since the pages are rendered while that table
  // is being built.
  viewer.database = evil;
  ClassView everything{school_class, {row}, {device}, evil, {evil}, evil, evil, "http://127.0.0.1/" + evil, {evil}};
  // Names the copy inside the view only. `device` itself stays unnamed, so the class page built
  // from separate arguments meets a device without a name and the one built from the view meets a
  // hostile name.
  everything.devices[0].name = evil;
  ChildView sheet{school_class, child, RunPage{std::vector<RunRecord>{run}, std::nullopt, std::nullopt}, {}};
  sheet.weeks[0] = {WeekPoint{{2027, 1}, run.ended, 1, 1, 1}};
  DrillView chart;
  chart.school_class = school_class;
  chart.children_total = 3;
  chart.answers.counts[0][0] = 1;
  // Copies the week filled in just above, so it must come after that assignment; earlier, the
  // chart would be tested with no weeks.
  chart.weeks = sheet.weeks[0];
  struct Case {
    const char* page;
    std::string text;
  };
  // Several page functions appear twice because they are overloaded: one form takes separate
  // arguments, the other a view struct. Both forms need a case, as passing one says nothing about
  // the other.
  const Case cases[] = {
      {"message", message_page(viewer, evil, evil)},
      {"login", login_page(evil, true, evil, true)},
      {"classes", classes_page(viewer, {summary})},
      {"new class", new_class_page(viewer, evil, evil, evil)},
      {"join", join_page(viewer, school_class, "http://x/#" + evil, true)},
      {"class", class_page(viewer, school_class, {row}, {device}, evil)},
      {"child",
       child_page(viewer, school_class, child, RunPage{std::vector<RunRecord>{run}, RunCursor{1, 2}, RunCursor{3, 4}})},
      {"drill", drill_page(viewer, school_class, Drill::sumquiz, {})},
      {"class at a glance", class_page(viewer, everything)},
      {"child's sheet", child_page(viewer, sheet)},
      {"drill over a range", drill_page(viewer, chart)},
      {"login with a database", login_page(evil, true, evil, true, evil)},
      {"confirm", confirm_page(viewer, evil, evil, evil, evil)},
      {"privacy", privacy_page(viewer, 30)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(leaked(c.text)) << c.page;
    // An empty string would pass the leak check, so this proves that a page was rendered at all.
    EXPECT_THAT(c.text, HasSubstr("<!DOCTYPE html>")) << c.page;
  }
}

TEST(ClassroomUrls, EachRoute) {
  // The paths are spelled out, not assembled, so a changed route fails here. A missing period or
  // cursor adds no query, which makes child_page_url(12, nullopt) equal to child_url(12). In
  // nach=-1000-5 the first minus is the sign of the time and the second separates it from the id
  // 5.
  const std::pair<std::string, std::string> cases[] = {
      {classes_url(), "/lehrkraft/"},
      {login_url(), "/lehrkraft/anmelden"},
      {logout_url(), "/lehrkraft/abmelden"},
      {logout_everywhere_url(), "/lehrkraft/ueberall-abmelden"},
      {new_class_url(), "/lehrkraft/klassen/neu"},
      {create_class_url(), "/lehrkraft/klassen"},
      {delete_all_url(), "/lehrkraft/alles-loeschen"},
      {class_url(7), "/lehrkraft/klassen/7"},
      {drill_url(7, Drill::sumquiz), "/lehrkraft/klassen/7/uebung/sumquiz"},
      {export_url(7), "/lehrkraft/klassen/7/export.csv"},
      {join_url(7), "/lehrkraft/klassen/7/beitritt"},
      {add_child_url(7), "/lehrkraft/klassen/7/kinder"},
      {revoke_device_url(7, 9), "/lehrkraft/klassen/7/geraete/9/sperren"},
      {rename_device_url(7, 9), "/lehrkraft/klassen/7/geraete/9/name"},
      {share_class_url(7), "/lehrkraft/klassen/7/teilen"},
      {unshare_class_url(7), "/lehrkraft/klassen/7/nicht-mehr-teilen"},
      {drill_url(7, Drill::dayquiz, Period::week), "/lehrkraft/klassen/7/uebung/dayquiz?zeitraum=woche"},
      {class_delete_url(7), "/lehrkraft/klassen/7/loeschen"},
      {child_url(12), "/lehrkraft/kinder/12"},
      {child_page_url(12, std::nullopt), "/lehrkraft/kinder/12"},
      {child_page_url(12, PageCursor{PageSide::newer, {1000, 5}}), "/lehrkraft/kinder/12?vor=1000-5"},
      {child_page_url(12, PageCursor{PageSide::older, {-1000, 5}}), "/lehrkraft/kinder/12?nach=-1000-5"},
      {child_data_url(12), "/lehrkraft/kinder/12/auskunft.json"},
      {child_delete_url(12), "/lehrkraft/kinder/12/loeschen"},
      {run_log_url(3), "/lehrkraft/laeufe/3/protokoll"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

TEST(ClassroomUrls, CursorsRoundTripAndOddOnesAreRefused) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  constexpr int64_t least = std::numeric_limits<int64_t>::min();
  // The smallest int64_t is the hard one: its digits without the sign, 9223372036854775808, exceed
  // the largest int64_t, so a parser that reads the digits first and negates afterwards would fail
  // on it.
  for (RunCursor cursor : {RunCursor{0, 1}, RunCursor{1'767'600'000'000, 42}, RunCursor{-5, 3}, RunCursor{most, most},
                           RunCursor{least, 1}}) {
    const std::string text = format_run_cursor(cursor);
    EXPECT_EQ(parse_run_cursor(text), cursor) << text;
  }
  // A cursor has a single accepted spelling: no leading zeros, plus signs, spaces, negative zero
  // or trailing characters. The id must be above zero, so 5-0 and 5--3 are refused, and numbers
  // too large for 64 bits are refused, not wrapped.
  for (const char* text : {"", "-", "5", "5-", "-5", "5-0", "5--3", "05-3", "5-03", "+5-3", " 5-3", "5-3 ", "-0-3",
                           "5-+3", "5-3x", "a-b", "5_3", "99999999999999999999-1", "5-99999999999999999999"}) {
    EXPECT_EQ(parse_run_cursor(text), std::nullopt) << '"' << text << '"';
  }

  struct Case {
    const char* vor;
    const char* nach;
    bool valid;
    std::optional<PageCursor> cursor;
  };
  const Case cases[] = {
      {"", "", true, std::nullopt},
      {"10-2", "", true, PageCursor{PageSide::newer, {10, 2}}},
      {"", "10-2", true, PageCursor{PageSide::older, {10, 2}}},
      {"10-2", "10-2", false, std::nullopt},
      {"x", "", false, std::nullopt},
      {"", "10-", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so the test fails if parse_page_cursor leaves
    // the flag untouched. The flag matters because an empty result stands both for no cursor asked
    // and for a bad one.
    bool valid = !c.valid;
    EXPECT_EQ(parse_page_cursor(c.vor, c.nach, valid), c.cursor) << c.vor << " / " << c.nach;
    EXPECT_EQ(valid, c.valid) << c.vor << " / " << c.nach;
  }
}

TEST(ClassroomHtml, APageOfRunsAndItsNeighboursCursors) {
  // Runs 1 to 5, run i ended at 100 i; two a page, newest first.
  const auto runs = [](std::initializer_list<int> ids) {
    // Keeps the ids in the order given, since run_page is handed its runs newest first on the way
    // to older ones and oldest first on the way to newer ones.
    std::vector<RunRecord> list;
    for (int i : ids) {
      RunRecord run;
      run.id = i;
      run.ended = 100 * i;
      list.push_back(run);
    }
    return list;
  };
  // A cursor is the end time and the id of a run at the edge of a page: at(4) is {400, 4}. The run
  // it names is not part of the page asked for with it.
  const auto at = [](int i) { return RunCursor{100 * i, i}; };
  const auto older = [&](int i) { return PageCursor{PageSide::older, at(i)}; };
  const auto newer = [&](int i) { return PageCursor{PageSide::newer, at(i)}; };
  struct Case {
    const char* page;
    std::vector<RunRecord> found;
    std::optional<PageCursor> asked;
    std::vector<int64_t> shown;
    std::optional<RunCursor> newer;
    std::optional<RunCursor> older;
  };
  // One run more than fits tells that there is a further page. Going older from 4 finds 3, 2, 1:
  // run 1 is dropped, 3 and 2 are shown, and the older cursor is at(2). Going newer from 2 finds
  // 3, 4, 5: run 5 is dropped, the rest is turned round to 4, 3, and the newer cursor is at(4).
  // The side one came from gets a cursor without an extra run, but an empty page gets none.
  const Case cases[] = {
      {"no runs", {}, std::nullopt, {}, std::nullopt, std::nullopt},
      {"all on the first", runs({2, 1}), std::nullopt, {2, 1}, std::nullopt, std::nullopt},
      {"the first of three", runs({5, 4, 3}), std::nullopt, {5, 4}, std::nullopt, at(4)},
      {"the middle, going older", runs({3, 2, 1}), older(4), {3, 2}, at(3), at(2)},
      {"the last", runs({1}), older(2), {1}, at(1), std::nullopt},
      {"the middle, going newer", runs({3, 4, 5}), newer(2), {4, 3}, at(4), at(3)},
      {"the first again, going newer", runs({4, 5}), newer(3), {5, 4}, std::nullopt, at(4)},
      {"nothing beyond an old cursor", {}, older(1), {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const RunPage page = run_page(c.found, c.asked, 2);
    std::vector<int64_t> shown;
    for (const auto& run : page.runs) shown.push_back(run.id);
    EXPECT_EQ(shown, c.shown) << c.page;
    EXPECT_EQ(page.newer, c.newer) << c.page;
    EXPECT_EQ(page.older, c.older) << c.page;
  }
}

TEST(ClassroomHtml, AChildsPagesLinkToTheirNeighbours) {
  const ClassInfo school_class{7, 1, "3b", "Frau Berg"};
  const Child child{12, 7, "Ana"};
  RunRecord run;
  run.id = 3;
  run.ended = 1'767'600'000'000;
  // Neither cursor matches the run on the page, so the links can only be right if they are made
  // from the cursors in RunPage and not worked out from the runs shown.
  const RunCursor first{2000, 9};
  const RunCursor last{1000, 4};
  const std::string newer = "href=\"/lehrkraft/kinder/12?vor=2000-9\"";
  const std::string older = "href=\"/lehrkraft/kinder/12?nach=1000-4\"";
  struct Case {
    const char* page;
    std::optional<RunCursor> newer;
    std::optional<RunCursor> older;
  };
  const Case cases[] = {
      {"the only page", std::nullopt, std::nullopt},
      {"the first of several", std::nullopt, last},
      {"one in the middle", first, last},
      {"the last", first, std::nullopt},
  };
  for (const auto& c : cases) {
    // The designated initializers must follow the order of the members, with `older` before
    // `newer`. The positional RunPage values elsewhere in these tests depend on that same order.
    const std::string page =
        child_page(Viewer{"Frau Berg", "t"}, school_class, child,
                   RunPage{.runs = std::vector<RunRecord>{run}, .older = c.older, .newer = c.newer});
    EXPECT_EQ(page.find(newer) != std::string::npos, c.newer.has_value()) << c.page;
    EXPECT_EQ(page.find(older) != std::string::npos, c.older.has_value()) << c.page;
    // The navigation element must be absent when there is no neighbour, not merely empty.
    EXPECT_EQ(page.find("<nav class=\"pages\"") != std::string::npos, c.newer || c.older) << c.page;
    EXPECT_THAT(page, HasSubstr("href=\"/lehrkraft/laeufe/3/protokoll\"")) << c.page;
  }
}

TEST(ClassroomHtml, WarningsAndTheFormsOfLoggingInAndOut) {
  const std::string banner = "Diese Verbindung ist nicht verschlüsselt";
  // The ampersand in the token makes the expected form below show tok&amp;en, so the hidden field
  // is checked for escaping too.
  Viewer teacher{"Frau Berg", "tok&en"};
  EXPECT_THAT(classes_page(teacher, {}), Not(HasSubstr(banner)));
  EXPECT_THAT(login_page("", false), Not(HasSubstr(banner)));
  // Stays set for the rest of the test; the checks for a missing banner therefore have to come
  // first.
  teacher.insecure = true;
  EXPECT_THAT(classes_page(teacher, {}), HasSubstr(banner));
  EXPECT_THAT(message_page(teacher, "T", "x"), HasSubstr(banner));
  EXPECT_THAT(login_page("", false, "", true), AllOf(HasSubstr(banner), HasSubstr("--cert"), HasSubstr("--key")));

  EXPECT_THAT(login_page("", false, "a\"b"), HasSubstr("<input type=\"hidden\" name=\"csrf\" value=\"a&quot;b\">"));
  // With no token the whole hidden field is left out, not written with an empty value.
  EXPECT_THAT(login_page("", false), Not(HasSubstr("name=\"csrf\"")));

  // Logging out everywhere is a form with the CSRF field, beside the
  // ordinary one, on the classes page.
  const std::string everywhere =
      "<form class=\"logout everywhere\" method=\"post\" action=\"/lehrkraft/ueberall-abmelden\"><input "
      "type=\"hidden\" name=\"csrf\" value=\"tok&amp;en\"><button type=\"submit\">Überall abmelden</button></form>";
  EXPECT_THAT(classes_page(teacher, {}), AllOf(HasSubstr(everywhere), HasSubstr("action=\"/lehrkraft/abmelden\"")));
  EXPECT_THAT(message_page(teacher, "T", "x"), Not(HasSubstr("ueberall-abmelden")));
  // A default Viewer gets neither logout form: the word searched for is part of both addresses and
  // of the button's text.
  EXPECT_THAT(classes_page(Viewer{}, {}), Not(HasSubstr("abmelden")));
}

TEST(ClassroomHtml, OnlyPlainHttpBeyondThisComputerIsInsecure) {
  const struct {
    bool https;
    const char* address;
    bool insecure;
  } cases[] = {
      {false, "127.0.0.1", false},   {false, "127.8.9.10", false},
      {false, "::1", false},         {false, "[::1]", false},
      {false, "localhost", false},   {false, "::ffff:127.0.0.1", false},
      {false, "0.0.0.0", true},      {false, "::", true},
      {false, "192.168.1.20", true}, {false, "127.0.0", true},
      {false, "127.0.0.1.5", true},  {false, "127.0.0.256", true},
      {false, "127.evil.com", true}, {false, "", true},
      {true, "0.0.0.0", false},      {true, "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_insecure(c.https, c.address), c.insecure) << c.https << " " << c.address;
}

TEST(ClassroomNames, DirectionMarksAreRefused) {
  const std::string refused = "Der Name enthält unsichtbare Steuerzeichen für die Schreibrichtung.";
  struct Case {
    const char* mark;
    const char* name;
  };
  const Case marks[] = {
      {"LRE", "\u202A"}, {"RLE", "\u202B"}, {"PDF", "\u202C"}, {"LRO", "\u202D"}, {"RLO", "\u202E"}, {"LRI", "\u2066"},
      {"RLI", "\u2067"}, {"FSI", "\u2068"}, {"PDI", "\u2069"}, {"LRM", "\u200E"}, {"RLM", "\u200F"}, {"ALM", "\u061C"},
  };
  for (const auto& c : marks) {
    // Tries the mark inside the name and at its very start, so a check that looks at only one of
    // these places fails.
    for (const std::string& name : {std::string("Ana") + c.name + "leB", std::string(c.name) + "Ana"}) {
      // Fresh for each name, so a message left by an earlier refusal cannot satisfy the
      // comparison.
      std::string error;
      EXPECT_EQ(clean_name(name, error), std::nullopt) << c.mark;
      EXPECT_EQ(error, refused) << c.mark;
    }
  }
  // Their neighbours stay allowed: joiners, the narrow no-break space,
  // the Arabic semicolon, right-to-left letters themselves.
  for (const char* name : {"Ana\u200DBen", "Ana\u200CBen", "Ana\u202FBen", "Ana\u061B", "\u05D3\u05E0\u05D4",
                           "\u0633\u0627\u0631\u0629"}) {
    std::string error;
    // The name must come back byte for byte, neither refused nor stripped. Some of these sit right
    // beside a refused mark, U+200D before U+200E, U+202F after U+202E and U+061B before U+061C,
    // so a range one too wide is caught.
    EXPECT_EQ(clean_name(name, error), std::optional<std::string>(name)) << error;
  }
}

}  // namespace
}  // namespace drills::classroom
