/*
 * Builds the complete HTML pages of the class server as strings. Each public page function
 * collects fragments from the helpers in the unnamed namespace, then hands its body to layout,
 * which adds head, navigation, logout forms and the warning about unencrypted connections. Nothing
 * here reads a database: callers pass in finished view structures. Some of these are prepared by
 * the functions in the middle, which need no Viewer: drill_counts tallies mistakes,
 * add_recent_runs fills the summaries behind the overview table, and run_page cuts one page of
 * runs and sets the cursors its links carry. Shorter overloads of a page fill a view with what
 * they are given and call the full version.
 */
#include "classroom/pages.h"

#include <algorithm>
#include <map>
#include <set>

#include "classroom/exports.h"
#include "classroom/html.h"
#include "classroom/svg.h"
#include "classroom/urls.h"
#include "dayquiz/questions.h"
#include "sumquiz/questions.h"

namespace drills::classroom {

namespace {

// Every POST form built in this file carries this field; only the login form drops it, when it has
// no token. A new form has to include it too. This overload takes the bare token for the login
// page, which is not handed a Viewer.
Html csrf_field(std::string_view csrf) { return html("<input type=\"hidden\" name=\"csrf\" value=\"{}\">", csrf); }
Html csrf_field(const Viewer& viewer) { return csrf_field(viewer.csrf); }

// An empty message gives empty Html, so pages can put this at the top of the body without testing
// first.
Html error_line(std::string_view message) {
  if (message.empty()) return {};
  return html("<p class=\"error\" role=\"alert\">{}</p>\n", message);
}

// The database as the commands on the pages name it.
std::string database_argument(std::string_view database) {
  // The result is pasted into commands that people copy into a shell, hence shell_quote. Without a
  // known name the placeholder DATENBANK stands in, unquoted.
  return "--database " + (database.empty() ? std::string("DATENBANK") : shell_quote(database));
}

// Where the pages are not served over HTTPS to another computer.
Html insecure_banner(std::string_view database) {
  return html(
      "<p class=\"insecure\" role=\"alert\">Diese Verbindung ist nicht verschlüsselt: Passwörter gehen ungeschützt "
      "durchs Netz, und die Tablets können ohne Netz nicht üben. HTTPS einschalten: <code>classroom {} --cert "
      "ZERTIFIKAT.pem --key SCHLUESSEL.pem</code> starten (siehe Anleitung).</p>\n",
      database_argument(database));
}

// Switches for the few pages that differ from the plain frame. All are off by default, so a page
// names only what it turns on: classes_page sets logout_everywhere, class_page sets wide and live.
struct Layout {
  bool logout_everywhere = false;  // the button that ends every session of the teacher
  bool wide = false;               // the class at a glance takes the whole width of a laptop
  bool live = false;               // the script that keeps the class at a glance current
};

// Every page ends here, so a change to the frame reaches all of them. The title is used twice, in
// the head and as the h1, and so pages do not write a main heading of their own.
std::string layout(const Viewer& viewer, std::string_view title, const Html& body, Layout options = {}) {
  Html page = html(
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{} – Klassenserver</title>\n"
      "<link rel=\"stylesheet\" href=\"{}\">\n{}</head>\n<body>\n"
      "<header><nav><a href=\"{}\">Klassen</a> <a href=\"{}\">Datenschutz</a>",
      title, stylesheet_url(), options.live ? html("<script src=\"{}\" defer></script>\n", live_script_url()) : Html{},
      classes_url(), privacy_url());
  // An empty teacher name means nobody is logged in, as on the login page. Both logout forms
  // depend on it, including the one asked for through options.
  if (!viewer.teacher_name.empty()) {
    page += html(
        "<form class=\"logout\" method=\"post\" action=\"{}\">{}<button type=\"submit\">Abmelden ({})</button></form>",
        logout_url(), csrf_field(viewer), viewer.teacher_name);
    if (options.logout_everywhere) {
      page += html(
          "<form class=\"logout everywhere\" method=\"post\" action=\"{}\">{}"
          "<button type=\"submit\">Überall abmelden</button></form>",
          logout_everywhere_url(), csrf_field(viewer));
    }
  }
  // The placeholders are filled in order: class of main, banner, heading, body. The banner stands
  // above the heading and appears on whichever page is shown, since it depends on the viewer
  // alone.
  page += html("</nav></header>\n<main{}>\n{}<h1>{}</h1>\n{}</main>\n</body>\n</html>\n",
               options.wide ? Html::trusted(" class=\"wide\"") : Html{},
               viewer.insecure ? insecure_banner(viewer.database) : Html{}, title, body);
  // The page is moved from here and must not be used afterwards.
  return std::move(page).str();
}

std::string date_or_dash(const std::optional<Millis>& time) { return time ? format_local(*time) : "–"; }

// "2 (Fragen 1, 3)"; a long list ends in "…" after a few questions, so that
// it keeps its column narrow.
std::string wrong_summary(const std::vector<int>& wrong, size_t shown = 3) {
  // This short form has no space and no bracket. last_run_cell splits the text at its first space
  // and so calls this for its outcome only when there are mistakes.
  if (wrong.empty()) return "0";
  std::string text = std::to_string(wrong.size()) + " (Frage";
  // Completes the word begun above: one question gives "1 (Frage 4)", two give "2 (Fragen 1, 3)".
  text += wrong.size() > 1 ? "n " : " ";
  for (size_t i = 0; i < wrong.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(wrong[i]);
  }
  // The leading number still counts every question: {1, 3, 5, 8} with the default of 3 gives "4
  // (Fragen 1, 3, 5, …)".
  if (wrong.size() > shown) text += ", …";
  return text + ")";
}

// Zero stands for a run given up before its first question was answered, which would read oddly as
// "nach Frage 0".
std::string ended_early_text(int ended_after) {
  return ended_after > 0 ? "abgebrochen nach Frage " + std::to_string(ended_after) : "abgebrochen vor Frage 1";
}

Html back_to_class(const ClassInfo& school_class) {
  return html("<p><a href=\"{}\">Klasse {}</a></p>\n", class_url(school_class.id), school_class.name);
}

// How many runs the printed sheet lists.
constexpr size_t printed_runs = 8;

// Keeps the order it is given. The printed sheet should show the latest runs, so the list has to
// come newest first, as run_page delivers it.
Html runs_table(const std::vector<Run>& runs) {
  Html rows;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    // A run ended early never reads as one without mistakes.
    Html wrong = run.finished ? Html::trusted("keine") : Html{};
    // Replaces the initial text, so "keine" survives only in a finished run without mistakes.
    if (!run.wrong.empty()) {
      Html items;
      for (int q : run.wrong) {
        items += html("<li><span class=\"question\">Frage {}:</span> {}</li>", q, log_line_utf8(run.drill, q));
      }
      wrong = html("<ol class=\"wrong\">{}</ol>", items);
    }
    // Appended, not assigned: a run that has mistakes and was also ended early shows the list
    // first and then this note.
    if (!run.finished) wrong += html("<p class=\"early\">{}</p>", ended_early_text(run.ended_after));
    // Index 8 is the ninth row and the first to get the class "more", by which the stylesheet can
    // tell the rows beyond printed_runs from the others.
    rows += html(
        "<tr{}><td>{}</td><td>{}</td><td>{}</td><td class=\"log\"><a href=\"{}\" download=\"{}\">{}</a></td></tr>\n",
        i >= printed_runs ? Html::trusted(" class=\"more\"") : Html{}, format_local(run.ended), drill_title(run.drill),
        wrong, run_log_url(run.id), log_file_name(run.drill), log_file_name(run.drill));
  }
  return html(
      "<div class=\"scroll\"><table class=\"runs\">\n<thead><tr><th>Datum</th><th>Übung</th>"
      "<th>Falsch beantwortet</th><th class=\"log\">Protokoll</th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
      rows);
}

// Relies on run_page for which links exist: a cursor that is not set means no link on that side.
// Each address names both the cursor and the side to read from it, because the same run could be
// the starting point in either direction.
Html paging_links(int64_t child_id, const RunPage& page) {
  if (!page.newer && !page.older) return {};
  Html links;
  if (page.newer) {
    links += html("<a rel=\"prev\" href=\"{}\">Neuere Durchgänge</a>",
                  child_page_url(child_id, PageCursor{PageSide::newer, *page.newer}));
  }
  if (page.older) {
    // The space separates the two links and is needed only when both are there.
    if (page.newer) links += Html::trusted(" ");
    links += html("<a rel=\"next\" href=\"{}\">Ältere Durchgänge</a>",
                  child_page_url(child_id, PageCursor{PageSide::older, *page.older}));
  }
  return html("<nav class=\"pages\" aria-label=\"Seiten\">{}</nav>\n", links);
}

// The last run of one drill in a cell of the class at a glance.
Html last_run_cell(const DrillSummary& d) {
  // Also protects the dereference of last_ended at the end of this function. The cell is still
  // written, since leaving it out would shift the rest of the row.
  if (d.runs == 0 || !d.last_ended) return html("<td class=\"last none\">–</td>");
  // Ending early is tested first, so an unfinished run without mistakes is never marked as clean,
  // and one with mistakes is marked early and not wrong.
  const char* kind = !d.last_finished ? "last early" : d.last_wrong.empty() ? "last clean" : "last wrong";
  Html outcome;
  // Four results are possible. Finished: "fehlerfrei", or the mistakes alone. Ended early: the
  // note alone, or the mistakes, a comma and the note. An unfinished run without mistakes leaves
  // outcome empty here and gets its text further down.
  if (d.last_wrong.empty()) {
    if (d.last_finished) outcome = html("fehlerfrei");
  } else {
    // A tablet shows the number alone; the questions stand in the title.
    const std::string summary = wrong_summary(d.last_wrong);
    // Splits "2 (Fragen 1, 3)" into "2" and " (Fragen 1, 3)". The space goes with the second part,
    // so hiding the list leaves no gap behind the number.
    const size_t paren = summary.find(' ');
    outcome = html("{}<span class=\"list\">{}</span><span class=\"unit\"> falsch</span>", summary.substr(0, paren),
                   summary.substr(paren));
    if (!d.last_finished) outcome += Html::trusted(", ");
  }
  if (!d.last_finished) outcome += html("<span class=\"note-early\">{}</span>", ended_early_text(d.last_ended_after));
  // Passing the full size as the limit lists every question in the title without an ellipsis, even
  // where the cell shortens them.
  return html("<td class=\"{}\" title=\"{}\"><span class=\"date\">{}</span> {}</td>", kind,
              d.last_wrong.empty() ? std::string() : wrong_summary(d.last_wrong, d.last_wrong.size()),
              format_local_short_date(*d.last_ended), outcome);
}

// Two different ranges meet here: the drawing covers only the runs kept in recent, while the
// number counts all of the child's runs of the drill. The empty cell for a child without runs
// keeps the columns aligned.
Html trend_cell(const DrillSummary& d) {
  if (d.runs == 0) return html("<td class=\"trend\"></td>");
  return html("<td class=\"trend\">{}<span class=\"count\" title=\"{}\">{}×</span></td>", trend_svg(d.recent),
              d.runs == 1 ? std::string("1 Durchgang") : std::to_string(d.runs) + " Durchgänge", d.runs);
}

// The rows carry their child's id, and the table the address of the
// class's new runs, for the script that keeps it current.
Html overview_table(int64_t class_id, const std::vector<ChildSummary>& children) {
  // The heads follow all_drills, but the cells follow the order of row.drills. Both must agree, or
  // results appear under the wrong drill; add_recent_runs depends on the same order when it uses
  // index 0 for the dayquiz.
  Html drill_heads;
  Html column_heads;
  for (Drill drill : all_drills) {
    drill_heads += html("<th colspan=\"2\" scope=\"colgroup\">{}</th>", drill_title(drill));
    column_heads += html("<th>Zuletzt</th><th>Verlauf</th>");
  }
  Html rows;
  for (const auto& row : children) {
    Html cells;
    // Two cells per drill, matching the colspan of 2 and the pair of column heads above.
    for (const auto& d : row.drills) cells += last_run_cell(d) + trend_cell(d);
    rows += html("<tr data-child=\"{}\"><th scope=\"row\"><a href=\"{}\" title=\"{}\">{}</a></th>{}</tr>\n",
                 row.child.id, child_url(row.child.id), row.child.name, row.child.name, cells);
  }
  return html(
      "<div class=\"scroll\"><table class=\"overview\" data-events=\"{}\">\n<thead><tr><th "
      "rowspan=\"2\">Kind</th>{}</tr>\n<tr>{}"
      "</tr></thead>\n<tbody>\n{}</tbody></table></div>\n"
      "<p class=\"note\">Verlauf: falsche Antworten der letzten Durchgänge, der neueste rechts; ein leerer Kreis ist "
      "ein abgebrochener Durchgang; dahinter die Zahl aller Durchgänge. Alles Weitere auf der Seite des Kindes.</p>\n",
      events_url(class_id), drill_heads, column_heads, rows);
}

Html devices_section(const Viewer& viewer, int64_t class_id, const std::vector<Device>& devices) {
  Html body = html("<h2>Geräte</h2>\n");
  // The heading stays even without devices, so the section is always found in the same place.
  if (devices.empty()) return body + html("<p>Noch kein Gerät ist beigetreten.</p>\n");
  Html rows;
  for (const auto& device : devices) {
    // A device without a name is shown by its id, for instance "Gerät 12". The same text fills the
    // rename field, so submitting the form unchanged sends that text as the new name.
    const std::string name = device.name.empty() ? "Gerät " + std::to_string(device.id) : device.name;
    Html actions;
    // A blocked device keeps its row, so its uploads remain accounted for, but it loses both forms
    // and can be neither renamed nor blocked again from here.
    if (device.revoked) {
      actions = html("gesperrt am {}", format_local(*device.revoked));
    } else {
      actions = html(
          "<form class=\"rename\" method=\"post\" action=\"{}\">{}<input name=\"name\" value=\"{}\" required "
          "maxlength=\"60\" aria-label=\"Neuer Name für {}\"><button type=\"submit\">Umbenennen</button></form>"
          "<form method=\"post\" action=\"{}\">{}<button type=\"submit\" class=\"danger\">Sperren</button></form>",
          rename_device_url(class_id, device.id), csrf_field(viewer), name, name,
          revoke_device_url(class_id, device.id), csrf_field(viewer));
    }
    rows += html(
        "<tr><th scope=\"row\">{}</th><td>{}</td><td>{}</td><td>{}</td><td class=\"device-actions\">{}</td></tr>\n",
        name, date_or_dash(device.last_upload), device.runs, format_local(device.joined), actions);
  }
  return body +
         html(
             "<div class=\"scroll\"><table class=\"devices\">\n<thead><tr><th>Name</th><th>Zuletzt gesendet</th>"
             "<th>Durchgänge</th><th>Beigetreten</th><th></th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
             rows);
}

// Lists the teacher who created the class first and without a button, so sharing can be ended only
// for the colleagues. Removing and adding both send the account name in the field "lehrkraft", to
// different addresses.
Html sharing_section(const Viewer& viewer, const ClassView& view) {
  const int64_t id = view.school_class.id;
  Html body = html("<h2>Lehrkräfte der Klasse</h2>\n");
  Html people = html("<li>{} (hat die Klasse angelegt)</li>", view.school_class.teacher_name);
  for (const auto& colleague : view.colleagues) {
    people += html(
        "<li>{} <form class=\"inline\" method=\"post\" action=\"{}\">{}<input type=\"hidden\" name=\"lehrkraft\" "
        "value=\"{}\"><button type=\"submit\" class=\"danger\">Nicht mehr teilen</button></form></li>",
        colleague, unshare_class_url(id), csrf_field(viewer), colleague);
  }
  body += html("<ul class=\"teachers\">{}</ul>\n", people);
  body += html(
      "<form method=\"post\" action=\"{}\" class=\"row\">{}"
      "<label>Mit einer Kollegin oder einem Kollegen teilen (Name des Kontos) "
      "<input name=\"lehrkraft\" required maxlength=\"60\" autocomplete=\"off\"></label>"
      "<button type=\"submit\">Klasse teilen</button></form>\n"
      "<p class=\"note\">Wer die Klasse mit Ihnen teilt, sieht alle Durchgänge und kann die Klasse verwalten.</p>\n",
      share_class_url(id), csrf_field(viewer));
  return body;
}

// The join link would name this computer alone: tablets cannot open it.
Html loopback_warning(const ClassView& view) {
  // Stays silent when no public URL is given or when it names something other than this computer
  // itself. class_page can therefore append the result unconditionally.
  if (view.public_url.empty() || !url_names_loopback(view.public_url)) return {};
  Html body = html(
      "<div class=\"warning\" role=\"alert\"><p><strong>Tablets können diesen Server so nicht erreichen.</strong> "
      "Der Beitrittslink beginnt mit <code>{}</code>; diese Adresse gibt es nur auf diesem Computer.</p>\n",
      view.public_url);
  // Without a network address there is no command worth suggesting, so the advice is to connect
  // the computer first.
  if (view.addresses.empty()) {
    body += html(
        "<p>Dieser Computer hat gerade keine Netzadresse, die Tablets erreichen können. Ihn mit dem Netz der "
        "Schule verbinden und den Server neu starten.</p>\n");
  } else {
    // The port is whatever follows the last colon, so "host:9000" gives 9000. The last one is
    // taken because an IPv6 address contains colons itself. A listen value without a colon falls
    // back to 8080.
    const size_t colon = view.listen.rfind(':');
    const std::string port = colon == std::string::npos ? "8080" : view.listen.substr(colon + 1);
    Html choices;
    for (const auto& address : view.addresses) {
      // A colon inside the address marks it as IPv6. It then needs brackets, or its own colons
      // could not be told from the one before the port.
      const bool v6 = address.find(':') != std::string::npos;
      const std::string listen = (v6 ? "[" + address + "]" : address) + ":" + port;
      choices += html("<li><code>classroom {} --listen {} --public-url {}</code></li>",
                      database_argument(view.database), listen, url_with_host(view.public_url, address));
    }
    body += html(
        "<p>Den Server mit einer Adresse dieses Computers neu starten, die die Tablets im selben Netz "
        "erreichen, etwa:</p>\n<ul class=\"commands\">{}</ul>\n",
        choices);
  }
  // Closes the div opened before the branch; both branches must leave it open.
  return body + html("</div>\n");
}

// The names of a drill's answer keys: the weekdays, or the three choices
// of each question.
std::vector<std::string> answer_labels(Drill drill, int question) {
  // For the dayquiz the question number is ignored, because every question has the same weekdays
  // as answers. For the sumquiz the labels are cut out of that question's text.
  std::vector<std::string> labels;
  if (drill == Drill::dayquiz) {
    for (const auto& entry : dayquiz::weekday_list) {
      const std::string text = cp437_to_utf8(entry.text);
      // Keeps the last word of the entry. If there is no space, rfind returns npos, and adding 1
      // wraps it to 0, so the whole text is kept.
      labels.push_back(text.substr(text.rfind(' ') + 1));
    }
    return labels;
  }
  // Questions are numbered from 1. A number outside the set makes at() throw instead of reading
  // past the end; 0 does so as well, as the cast turns -1 into a huge index.
  const std::string options = cp437_to_utf8(sumquiz::question_set.at(static_cast<size_t>(question - 1)).options);
  // Each label lies between one "[ ]" and the next, or the end of the text. From "[ ] 12  [ ] 14"
  // the first round takes what follows the three characters of the mark, trims it to "12" and
  // moves on to the second mark; the next round finds no further mark, takes "14" and ends the
  // loop.
  for (size_t at = options.find("[ ]"); at != std::string::npos;) {
    const size_t next = options.find("[ ]", at + 3);
    std::string label = options.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
    // Both trims also work on a label of spaces only: the first then erases everything up to npos,
    // and the second computes npos + 1, which is 0, and leaves the empty string as it is.
    label.erase(0, label.find_first_not_of(' '));
    label.erase(label.find_last_not_of(' ') + 1);
    labels.push_back(label);
    at = next;
  }
  return labels;
}

// Returns the number of the right key, counted from 1 like the columns of the answers table. 0
// means the question names no key; it equals no column, so no cell gets the mark.
int expected_key(Drill drill, int question) {
  const auto index = static_cast<size_t>(question - 1);
  const std::string_view key =
      drill == Drill::dayquiz ? dayquiz::questions.at(index).expected : sumquiz::question_set.at(index).expected;
  // Only the first character counts, as a decimal digit: '3' - '0' is 3.
  return key.empty() ? 0 : key.front() - '0';
}

// Shows how often each key was pressed per question. Row q - 1 of the counts belongs to question
// q, and column k to key k + 1.
Html answers_table(Drill drill, const AnswerTally& answers) {
  int64_t all = 0;
  for (const auto& row : answers.counts) {
    for (int64_t count : row) all += count;
  }
  Html body = html("<h2>Welche Antworten gegeben wurden</h2>\n");
  // The sum over all questions separates "no device sent keys" from "few answers". A table full of
  // zeros would suggest that nobody had practised.
  if (all == 0) {
    return body + html(
                      "<p>Im Zeitraum hat kein Gerät die gedrückten Tasten gesendet (ältere Geräte senden nur das "
                      "Protokoll der falschen Antworten).</p>\n");
  }
  // The number of columns shown: one per weekday for the dayquiz, one per choice for the sumquiz.
  // Header, totals and cells all use it and must stay the same width.
  const size_t keys = drill == Drill::dayquiz ? 7 : 3;
  Html head;
  if (drill == Drill::dayquiz) {
    // A tablet shows the weekdays' short forms.
    for (const auto& day : answer_labels(drill, 1)) {
      // substr counts bytes, not characters, so the short form needs labels whose first two
      // characters are ASCII.
      head += html("<th><span class=\"long\">{}</span><abbr class=\"short\" title=\"{}\">{}</abbr></th>", day, day,
                   day.substr(0, 2));
    }
  } else {
    // The sumquiz has different choices for each question, so the header can only number them; the
    // text of each choice goes into its cell.
    for (size_t k = 1; k <= keys; ++k) head += html("<th>Antwort {}</th>", static_cast<int>(k));
  }
  Html rows;
  for (int q = 1; q <= question_count; ++q) {
    const auto& counts = answers.counts[static_cast<size_t>(q - 1)];
    // Summed over the shown columns only, so the shares in a row refer to what the reader sees.
    int64_t total = 0;
    for (size_t k = 0; k < keys; ++k) total += counts[k];
    const auto labels = answer_labels(drill, q);
    const int right = expected_key(drill, q);
    Html cells;
    // The shade is the share in quarters, rounded up by adding total - 1. With 10 answers, a count
    // of 0 gives 0, 1 gives (4 + 9) / 10 = 1, 5 gives 2 and 8 gives 4. Only a count of zero gets
    // shade 0, so even a rare answer stays visible. A question without answers skips the division.
    for (size_t k = 0; k < keys; ++k) {
      // Five shades by the share of the question's answers.
      const int64_t shade = total == 0 ? 0 : (counts[k] * 4 + total - 1) / total;
      const bool is_right = static_cast<int>(k) + 1 == right;
      // The size test covers a question whose text has fewer marks than there are columns. Such a
      // cell shows its count without a label.
      Html label =
          drill == Drill::sumquiz && k < labels.size() ? html("<span class=\"choice\">{}</span> ", labels[k]) : Html{};
      cells += html("<td class=\"heat{}{}\" data-key=\"{}\" data-count=\"{}\">{}{}{}</td>", shade,
                    is_right ? Html::trusted(" right") : Html{}, static_cast<int>(k) + 1, counts[k], label, counts[k],
                    is_right ? Html::trusted(" <span class=\"mark\" title=\"richtig\">✓</span>") : Html{});
    }
    rows += html("<tr data-question=\"{}\"><th scope=\"row\">Frage {}<span class=\"text\">{}</span></th>{}</tr>\n", q,
                 q, log_line_utf8(drill, q), cells);
  }
  return body + html(
                    "<div class=\"scroll\"><table class=\"answers\">\n<thead><tr><th>Frage</th>{}</tr></thead>\n"
                    "<tbody>\n{}</tbody></table></div>\n<p class=\"note\">Wie oft jede Taste gedrückt wurde; ✓ die "
                    "richtige Antwort. Je dunkler, desto häufiger.</p>\n",
                    head, rows);
}

Html weeks_figure(const std::vector<WeekPoint>& weeks, std::string_view caption, bool with_table) {
  // Rows are built before the figure because their absence decides what stands below it.
  Html table_rows;
  for (const auto& week : weeks) {
    // Weeks without a run are left out of the table only; the drawing still gets the full list, so
    // its time axis can show the gap.
    if (week.runs == 0) continue;
    // This value is optional, as a week may hold only runs that were ended early. The row is still
    // written, with a dash in the last column.
    const auto value = week.wrong_per_run();
    table_rows += html("<tr data-week=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                       format_iso_week(week.week), format_iso_week(week.week), format_local_date(week.start), week.runs,
                       week.runs - week.finished, value ? format_decimal(*value) : std::string("–"));
  }
  Html figure = html("<figure class=\"weeks\">{}<figcaption>{}</figcaption></figure>\n", weeks_svg(weeks), caption);
  if (!with_table) return figure;
  if (table_rows.empty()) return figure + html("<p>Im Schuljahr noch kein Durchgang.</p>\n");
  return figure + html(
                      "<div class=\"scroll weeks-table\"><table class=\"weeks\">\n<thead><tr><th>Woche</th><th>ab</th>"
                      "<th>Durchgänge</th><th>abgebrochen</th><th>Falsche Antworten je vollständigem Durchgang</th>"
                      "</tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
                      table_rows);
}

// The questions most often answered wrongly in the runs shown.
Html often_wrong(const std::vector<Run>& runs) {
  // Counts only the runs it is handed. On a child's page those are the runs of the page being
  // viewed, so the list changes when someone pages on.
  Html body;
  for (Drill drill : all_drills) {
    // The map keeps the questions in ascending order, which the stable sort below relies on for
    // ties.
    std::map<int, int64_t> times;
    for (const auto& run : runs) {
      if (run.drill != drill) continue;
      for (int q : run.wrong) ++times[q];
    }
    if (times.empty()) continue;
    std::vector<std::pair<int, int64_t>> order(times.begin(), times.end());
    // Sorted by count alone, most frequent first. Because the sort is stable, equal counts stay in
    // question order: question 2 three times, 7 five times and 9 three times come out as 7, 2, 9.
    // An unstable sort could change the order of ties.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (order.size() > 5) order.resize(5);
    Html items;
    for (const auto& [q, count] : order) {
      items += html("<li><span class=\"question\">Frage {}:</span> {} <span class=\"times\">({}×)</span></li>", q,
                    log_line_utf8(drill, q), count);
    }
    body +=
        html("<div class=\"often-drill\"><h3>{}</h3>\n<ul class=\"often\">{}</ul></div>\n", drill_title(drill), items);
  }
  // Without any mistake the whole section goes, heading included.
  if (body.empty()) return {};
  return html("<section class=\"often-wrong\"><h2>Oft falsch beantwortet</h2>\n{}</section>\n", body);
}

}  // namespace

// Gathers two numbers per question: how often it was answered wrongly and by how many different
// children. One child missing question 3 in two runs adds 2 to times but 1 to children.
DrillCounts drill_counts(const std::vector<Run>& runs, Drill drill, TimeSpan span) {
  DrillCounts counts;
  // Sets of child ids, since a child usually appears with several runs and must count once.
  std::set<int64_t> played;
  std::array<std::set<int64_t>, question_count> wrong_by;
  for (const auto& run : runs) {
    // The end of a run decides whether it falls in the period, so a run that began before it can
    // still count.
    if (run.drill != drill || !span.contains(run.ended)) continue;
    // Comes before the mistakes are looked at, so children without any are counted as having
    // played.
    played.insert(run.child_id);
    for (int q : run.wrong) {
      // Skips numbers outside 1 to question_count. Both arrays are indexed with q - 1 and have
      // exactly that many entries.
      if (q < 1 || q > question_count) continue;
      const auto index = static_cast<size_t>(q - 1);
      ++counts.tally[index].times;
      wrong_by[index].insert(run.child_id);
    }
  }
  counts.children_played = static_cast<int64_t>(played.size());
  for (size_t i = 0; i < wrong_by.size(); ++i) counts.tally[i].children = static_cast<int64_t>(wrong_by[i].size());
  return counts;
}

// Fills the last `count` runs into each child's summary per drill and takes the state of the
// latest one from the same list. The runs may come in any order and may include other children,
// who are ignored. Other fields, such as the number of all runs, are left as the caller set them.
void add_recent_runs(std::vector<ChildSummary>& children, const std::vector<Run>& runs, size_t count) {
  // Holds pointers into runs, not copies, so sorting is cheap and no log is copied needlessly.
  // They are valid for this call only.
  std::map<std::pair<int64_t, size_t>, std::vector<const Run*>> by_child;
  for (const auto& run : runs) {
    // The second part of the key is the position in row.drills: 0 for the dayquiz, 1 otherwise.
    by_child[{run.child_id, run.drill == Drill::dayquiz ? size_t{0} : size_t{1}}].push_back(&run);
  }
  for (auto& row : children) {
    for (size_t d = 0; d < row.drills.size(); ++d) {
      auto found = by_child.find({row.child.id, d});
      // Nothing to add: the summary keeps whatever it held before. From here on the list has at
      // least one entry, so back() is valid.
      if (found == by_child.end()) continue;
      auto& list = found->second;
      // Oldest first, as the trend puts the newest on the right. The id decides between runs that
      // ended in the same millisecond, so the order does not change from one call to the next.
      std::sort(list.begin(), list.end(),
                [](const Run* a, const Run* b) { return std::pair(a->ended, a->id) < std::pair(b->ended, b->id); });
      DrillSummary& summary = row.drills[d];
      summary.recent.clear();
      // Starts so that at most count runs remain: 12 runs with a count of 10 start at index 2. The
      // comparison comes first because the sizes are unsigned and 3 - 10 would wrap around.
      for (size_t i = list.size() > count ? list.size() - count : 0; i < list.size(); ++i) {
        Run copy = *list[i];
        // The overview does not show the log, so the copies need not carry it along.
        copy.log.clear();
        summary.recent.push_back(std::move(copy));
      }
      summary.last_finished = list.back()->finished;
      summary.last_ended_after = list.back()->ended_after;
    }
  }
}

// Says in words how a run went. Finished runs give "fehlerfrei" or, say, "2 (Fragen 1, 3)"; one
// ended early after question 4 with question 1 wrong gives "1 (Frage 1), abgebrochen nach Frage
// 4". ended_after plays no part when the run is finished.
std::string run_outcome(const std::vector<int>& wrong, bool finished, int ended_after) {
  if (finished) return wrong.empty() ? "fehlerfrei" : wrong_summary(wrong);
  const std::string early = ended_early_text(ended_after);
  return wrong.empty() ? early : wrong_summary(wrong) + ", " + early;
}

// End time and id together fix a position even when several runs ended in the same millisecond.
// The time alone could skip or repeat runs at a page break.
RunCursor cursor_of(const Run& run) { return {run.ended, run.id}; }

// Expects found to start next to the cursor and to hold one run more than per_page if there are
// further ones; the extra run only proves that and is dropped. Reading toward newer runs therefore
// means oldest first, which is turned around, so a page always shows the newest first. With
// per_page 2 and runs 5, 6, 7 found on the newer side, 7 is dropped and the page shows 6, 5.
RunPage run_page(std::vector<Run> found, const std::optional<PageCursor>& asked, size_t per_page) {
  const bool more = found.size() > per_page;
  // Must happen before the reversal: the surplus run is the last one, farthest from the cursor.
  // After reversing, this would cut off the run next to it.
  if (more) found.resize(per_page);
  const bool toward_newer = asked && asked->side == PageSide::newer;
  if (toward_newer) std::reverse(found.begin(), found.end());
  RunPage page{std::move(found), std::nullopt, std::nullopt};
  // An empty page has no first or last run to make a cursor from, and so gets no links.
  if (page.runs.empty()) return page;
  // The way back to the cursor always has runs: the page came from there.
  if (toward_newer || more) page.older = cursor_of(page.runs.back());
  // Going toward newer runs, there are more only if the surplus run was found. Otherwise any
  // cursor means the reader came from a newer page, while the very first page, asked for without
  // one, has nothing newer to offer.
  if (toward_newer ? more : asked.has_value()) page.newer = cursor_of(page.runs.front());
  return page;
}

// Decides whether the warning banner is due: not with HTTPS, and not when the server listens on
// this computer alone. Expects the address without its port. Whatever is not clearly a loopback
// address counts as insecure, so in doubt the warning appears.
bool is_insecure(bool https, std::string_view listen_address) {
  if (https) return false;
  std::string_view address = listen_address;
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (address == "localhost" || address == "::1") return false;
  constexpr std::string_view mapped = "::ffff:";
  // An IPv4 address may come written in IPv6 form; without this prefix it goes through the same
  // test as a plain one.
  if (address.starts_with(mapped)) address.remove_prefix(mapped.size());
  // The prefix alone does not settle it, because a host name can begin with "127." too. So the
  // rest is checked number by number.
  if (!address.starts_with("127.")) return true;
  // Four numbers, the first 127.
  int parts = 0;
  for (std::string_view rest = address; !rest.empty(); ++parts) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    // This has to come before std::stoi, which would throw on text without digits and on numbers
    // too large for an int. Three digits at most rule out both.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return true;
    if (std::stoi(std::string(part)) > 255) return true;
    // After the last number there is no dot, and the emptied rest ends the loop.
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    // A dot at the very end would otherwise go unnoticed: the rest is empty, the loop stops, and
    // four numbers would have been counted.
    if (dot != std::string_view::npos && rest.empty()) return true;
  }
  return parts != 4;
}

std::string message_page(const Viewer& viewer, std::string_view title, std::string_view text) {
  return layout(viewer, title, html("<p>{}</p>\n<p><a href=\"{}\">Zur Übersicht</a></p>\n", text, classes_url()));
}

// Takes its few values one by one, as there is no logged-in Viewer yet. message is shown above the
// form and may be empty.
std::string login_page(std::string_view message, bool no_teacher_yet, std::string_view csrf, bool insecure,
                       std::string_view database) {
  Html body = error_line(message);
  // On a fresh server nobody can log in, so the page gives the command that creates the first
  // account, already filled in with the database in use if that is known.
  if (no_teacher_yet) {
    body += html(
        "<p class=\"note\">Es gibt noch kein Konto für eine Lehrkraft. Auf dem Server anlegen mit:<br>"
        "<code>classroom {} teacher add NAME</code> (dann das Passwort eingeben).</p>\n",
        database_argument(database));
  }
  body += html(
      "<form method=\"post\" action=\"{}\" class=\"stack\">\n{}"
      "<label>Name <input name=\"name\" autocomplete=\"username\" required maxlength=\"60\"></label>\n"
      "<label>Passwort <input name=\"passwort\" type=\"password\" autocomplete=\"current-password\" required "
      "maxlength=\"1024\"></label>\n"
      "<button type=\"submit\">Anmelden</button>\n</form>\n",
      login_url(), csrf.empty() ? Html{} : csrf_field(csrf) + Html::trusted("\n"));
  // Carries only what the banner needs. No teacher name is set, and the token goes straight into
  // the form above.
  Viewer visitor;
  visitor.insecure = insecure;
  visitor.database = std::string(database);
  return layout(visitor, "Anmelden", body);
}

std::string classes_page(const Viewer& viewer, const std::vector<ClassSummary>& classes) {
  Html body = html("<p><a class=\"button\" href=\"{}\">Neue Klasse</a></p>\n", new_class_url());
  if (classes.empty()) {
    body += html("<p>Noch keine Klasse.</p>\n");
  } else {
    Html rows;
    for (const auto& c : classes) {
      rows += html("<tr><td><a href=\"{}\">{}</a></td><td>{}</td><td>{}</td><td>{}</td></tr>\n", class_url(c.id),
                   c.name, c.children, c.runs, date_or_dash(c.last_run));
    }
    body += html(
        "<div class=\"scroll\"><table>\n<thead><tr><th>Klasse</th><th>Kinder</th><th>Durchgänge</th>"
        "<th>Letzter Durchgang</th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
        rows);
  }
  body += html("<p class=\"danger\"><a href=\"{}\">Alle meine Klassen löschen</a></p>\n", delete_all_url());
  // The only page that offers to end all sessions of the teacher.
  return layout(viewer, "Meine Klassen", body, Layout{.logout_everywhere = true});
}

// name and children refill the form, so after an error the teacher sees the message together with
// the list already typed and need not enter it again.
std::string new_class_page(const Viewer& viewer, std::string_view message, std::string_view name,
                           std::string_view children) {
  Html body = error_line(message);
  body += html(
      "<form method=\"post\" action=\"{}\" class=\"stack\">\n{}\n"
      "<label>Name der Klasse <input name=\"name\" required maxlength=\"60\" placeholder=\"3b\" value=\"{}\">"
      "</label>\n<label>Kinder, ein Name pro Zeile (Vornamen oder ausgedachte Namen)"
      "<textarea name=\"kinder\" rows=\"12\" required>{}</textarea></label>\n"
      "<button type=\"submit\">Klasse anlegen</button>\n</form>\n"
      "<p><a href=\"{}\">Abbrechen</a></p>\n",
      create_class_url(), csrf_field(viewer), name, children, classes_url());
  return layout(viewer, "Neue Klasse", body);
}

// Serves both a newly created class and a renewed link; new_class only adds the first sentence.
// The link has to be passed in complete, as the page tells the teacher that it cannot be shown
// again.
std::string join_page(const Viewer& viewer, const ClassInfo& school_class, const std::string& link, bool new_class) {
  Html body = new_class ? html("<p>Die Klasse ist angelegt.</p>\n") : Html{};
  // The link is still shown after this warning. The remedy is on the class page, where
  // loopback_warning lists the commands to restart with.
  if (url_names_loopback(link)) {
    body += html(
        "<p class=\"warning\" role=\"alert\"><strong>Tablets können diesen Link nicht öffnen:</strong> er nennt "
        "eine Adresse, die es nur auf diesem Computer gibt. Auf der <a href=\"{}\">Seite der Klasse</a> steht, wie "
        "der Server für die Tablets erreichbar wird.</p>\n",
        class_url(school_class.id));
  }
  // The same link appears three times, as target, as readable text and as QR code, so a tablet can
  // be joined by tapping, typing or scanning.
  body += html(
      "<p>Diesen Link auf jedem Tablet der Klasse einmal öffnen oder den QR-Code mit der Kamera scannen:</p>\n"
      "<p class=\"link\"><a id=\"join-link\" href=\"{}\">{}</a></p>\n<figure>{}</figure>\n"
      "<p class=\"note\">Der Link wird nur jetzt angezeigt; der Server speichert ihn nicht. Wer ihn "
      "hat, kann ein Gerät zur Klasse hinzufügen: nicht weitergeben. Ein neuer Link auf der Seite der Klasse "
      "ersetzt ihn; beigetretene Geräte senden weiter.</p>\n<p><a class=\"button\" href=\"{}\">Zur Klasse {}</a></p>\n",
      link, link, qr_svg(link), class_url(school_class.id), school_class.name);
  return layout(viewer, "Beitrittslink für " + school_class.name, body);
}

std::string class_page(const Viewer& viewer, const ClassView& view) {
  const int64_t id = view.school_class.id;
  Html body = error_line(view.message);
  body += loopback_warning(view);
  Html actions;
  for (Drill drill : all_drills) {
    // The space at the end separates the buttons, including the last one from the export link that
    // follows.
    actions += html("<a class=\"button\" href=\"{}\">Übung {}</a> ", drill_url(id, drill), drill_title(drill));
  }
  body += html("<p class=\"actions\">{}<a class=\"button\" href=\"{}\">CSV-Export</a></p>\n", actions, export_url(id));
  if (view.children.empty()) {
    body += html("<p>Diese Klasse hat keine Kinder.</p>\n");
  } else {
    body += overview_table(id, view.children);
  }

  body += html(
      "<h2>Kind hinzufügen</h2>\n<form method=\"post\" action=\"{}\" class=\"row\">{}"
      "<label>Name <input name=\"name\" required maxlength=\"60\"></label>"
      "<button type=\"submit\">Hinzufügen</button></form>\n"
      "<p class=\"note\">Ein neues Kind erscheint auf einem Tablet, wenn es der Klasse noch einmal beitritt.</p>\n",
      add_child_url(id), csrf_field(viewer));

  body += devices_section(viewer, id, view.devices);
  // Without a teacher name the list would begin with a nameless creator, so the section is left
  // out.
  if (!view.school_class.teacher_name.empty()) body += sharing_section(viewer, view);

  body += html(
      "<h2>Beitrittslink</h2>\n<form method=\"post\" action=\"{}\">{}"
      "<button type=\"submit\">Neuen Beitrittslink erzeugen</button></form>\n"
      "<p class=\"note\">Der alte Link gilt danach nicht mehr; beigetretene Geräte senden weiter.</p>\n"
      "<p class=\"danger\"><a href=\"{}\">Klasse löschen</a></p>\n",
      join_url(id), csrf_field(viewer), class_delete_url(id));
  return layout(viewer, "Klasse " + view.school_class.name, body, Layout{.wide = true, .live = true});
}

// For callers without server details. The public URL stays unset, so loopback_warning has nothing
// to report.
std::string class_page(const Viewer& viewer, const ClassInfo& school_class, const std::vector<ChildSummary>& children,
                       const std::vector<Device>& devices, std::string_view message) {
  ClassView view;
  view.school_class = school_class;
  view.children = children;
  view.devices = devices;
  view.message = std::string(message);
  return class_page(viewer, view);
}

// Shows the weeks of the school year per drill, then one page of runs with its links, then the
// questions often missed on that page.
std::string child_page(const Viewer& viewer, const ChildView& view) {
  const Child& child = view.child;
  const RunPage& page = view.page;
  Html body = html("<p class=\"class-name\"><a href=\"{}\">Klasse {}</a></p>\n", class_url(view.school_class.id),
                   view.school_class.name);
  body += html(
      "<p class=\"actions\"><a class=\"button\" href=\"{}\">Daten herunterladen</a> "
      "<span class=\"note\">Zum Ausdrucken (eine Seite A4): im Browser „Drucken“ wählen.</span></p>\n",
      child_data_url(child.id));
  Html weeks;
  // view.weeks runs parallel to all_drills, so one index serves both. A drill without weeks is
  // skipped, and if none is left the heading goes as well.
  for (size_t i = 0; i < all_drills.size(); ++i) {
    if (view.weeks[i].empty()) continue;
    weeks += html("<section class=\"drill-weeks\"><h3>{}</h3>\n{}</section>\n", drill_title(all_drills[i]),
                  weeks_figure(view.weeks[i], "Falsche Antworten je vollständigem Durchgang, Woche für Woche", true));
  }
  if (!weeks.empty()) body += html("<h2>Im Schuljahr</h2>\n<div class=\"weeks-pair\">{}</div>\n", weeks);
  const Html paging = paging_links(child.id, page);
  body += html("<h2>Durchgänge</h2>\n");
  if (page.runs.empty()) {
    body += html("<p>Noch kein Durchgang.</p>\n");
  } else {
    body += runs_table(page.runs);
  }
  body += paging;
  body += often_wrong(page.runs);
  body += html("<p class=\"danger\"><a href=\"{}\">Kind und seine Durchgänge löschen</a></p>\n",
               child_delete_url(child.id));
  return layout(viewer, child.name, body);
}

std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child, const RunPage& page) {
  ChildView view;
  view.school_class = school_class;
  view.child = child;
  view.page = page;
  return child_page(viewer, view);
}

// Both cursors are left empty, so all the runs appear on one page without links. They have to be
// in the wanted order already.
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child,
                       const std::vector<Run>& runs) {
  return child_page(viewer, school_class, child, RunPage{runs, std::nullopt, std::nullopt});
}

std::string drill_page(const Viewer& viewer, const DrillView& view) {
  const int64_t id = view.school_class.id;
  Html periods;
  for (Period period : all_periods) {
    // The current period stays a link but is marked with aria-current, so that screen readers
    // announce it too.
    periods += period == view.period ? html("<a class=\"button current\" aria-current=\"page\" href=\"{}\">{}</a>",
                                            drill_url(id, view.drill, period), period_title(period))
                                     : html("<a class=\"button quiet\" href=\"{}\">{}</a>",
                                            drill_url(id, view.drill, period), period_title(period));
  }
  Html body = back_to_class(view.school_class);
  body += html("<nav class=\"periods actions\" aria-label=\"Zeitraum\">{}</nav>\n", periods);
  // With no children known, "0 von 0 Kindern" would say nothing, so the sentence is dropped.
  if (view.children_total > 0) {
    body += html("<p class=\"played\"><strong>{} von {} Kindern</strong> haben im Zeitraum „{}“ geübt.</p>\n",
                 view.children_played, view.children_total, period_title(view.period));
  }
  Html rows;
  for (int q = 1; q <= question_count; ++q) {
    // Same numbering as in drill_counts: question q stands at index q - 1.
    const auto& t = view.tally[static_cast<size_t>(q - 1)];
    rows += html("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", q, log_line_utf8(view.drill, q), t.children,
                 t.times);
  }
  body += html(
      "<figure>{}</figure>\n<div class=\"scroll\"><table>\n<thead><tr><th>Frage</th><th>Wortlaut</th>"
      "<th>Kinder</th><th>Mal falsch</th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
      tally_chart_svg(view.tally), rows);
  body += answers_table(view.drill, view.answers);
  if (!view.weeks.empty()) {
    body += html("<h2>Die Klasse im Schuljahr</h2>\n{}",
                 weeks_figure(view.weeks, "Falsche Antworten je vollständigem Durchgang, Woche für Woche", true));
  }
  return layout(viewer, std::string(drill_title(view.drill)) + ", Klasse " + view.school_class.name, body);
}

// Sets only the class, the drill and the tally; period, answers and weeks keep the defaults of
// DrillView.
std::string drill_page(const Viewer& viewer, const ClassInfo& school_class, Drill drill,
                       const std::array<QuestionTally, question_count>& tally) {
  DrillView view;
  view.school_class = school_class;
  view.drill = drill;
  view.tally = tally;
  return drill_page(viewer, view);
}

// Asks once more before something is deleted. The hidden field bestaetigt=ja travels with the
// POST, so the receiver can tell a confirmed request from one that never passed this page. Going
// back is a plain link and sends nothing.
std::string confirm_page(const Viewer& viewer, std::string_view title, std::string_view text, std::string_view action,
                         std::string_view back) {
  Html body = html(
      "<p>{}</p>\n<form method=\"post\" action=\"{}\" class=\"row\">{}"
      "<input type=\"hidden\" name=\"bestaetigt\" value=\"ja\">"
      "<button type=\"submit\" class=\"danger\">Ja, endgültig löschen</button> <a href=\"{}\">Abbrechen</a></form>\n",
      text, action, csrf_field(viewer), back);
  return layout(viewer, title, body);
}

// Only the retention period is filled in. The other figures are fixed text and must be changed by
// hand along with the code, such as the 15 minutes for counted login attempts, which match
// login_quiet in login_throttle.h. The same goes for new kinds of stored data.
std::string privacy_page(const Viewer& viewer, long retention_days) {
  Html body = html(
      "<h2>Was gespeichert wird</h2>\n<ul>\n"
      "<li>Für jede Lehrkraft: ihr Name und ein Hash ihres Passworts (Argon2id), nie das Passwort selbst.</li>\n"
      "<li>Für jede Klasse: ihr Name und die Namen der Kinder, wie die Lehrkraft sie eingegeben hat (Vornamen oder "
      "ausgedachte Namen genügen).</li>\n"
      "<li>Für jeden Durchgang einer Übung: welches Kind, welche Übung, Beginn und Ende (nach der Uhr des Geräts), "
      "wann er ankam, ob er zu Ende gespielt oder nach welcher Frage er abgebrochen wurde, welche Fragen falsch "
      "beantwortet wurden, das Protokoll der falschen Antworten, so wie die Übung es geschrieben hat, und, wo das "
      "Gerät sie mitschickt, welche Taste bei welcher Frage gedrückt wurde.</li>\n"
      "<li>Für jedes Gerät (Tablet, Computer): den kurzen Namen, den es beim Beitritt oder von der Lehrkraft bekam "
      "(etwa „Tablet 7“), wann es der Klasse beitrat und wann es zuletzt sendete. Der Server speichert keine "
      "Netzadressen der Geräte und keine Standorte.</li>\n"
      "<li>Für die Anmeldung: eine Sitzung von höchstens 12 Stunden und, für den Schutz vor dem Erraten von "
      "Passwörtern, die Zahl der Fehlversuche je Konto und je Netzadresse des Browsers, für 15 Minuten.</li>\n"
      "</ul>\n<p>Auf den Geräten der Kinder setzt der Server keine Cookies. Das Tablet merkt sich die Klasse, die "
      "Namen der Kinder und seinen Geräteschlüssel im Speicher der Web-App.</p>\n"
      "<h2>Wo</h2>\n<p>Nur auf diesem Server, den die Schule selbst betreibt, in seiner Datenbank. Keine Daten gehen "
      "an andere Stellen: Die Seiten laden keine fremden Schriften, Skripte oder Statistikdienste, und der Server "
      "fragt nirgends nach Updates.</p>\n"
      "<h2>Wie lange</h2>\n<p>Durchgänge werden nach {} Tagen automatisch gelöscht (gerechnet ab ihrem Ende oder "
      "ihrer Ankunft, je nachdem, was früher war). Die "
      "Lehrkraft kann jederzeit ein Kind, eine Klasse oder alle ihre Klassen löschen; dann sind auch alle "
      "Durchgänge darin gelöscht.</p>\n"
      "<h2>Wer es sehen kann</h2>\n<p>Nur die Lehrkraft, der die Klasse gehört, und die Lehrkräfte, mit denen sie "
      "die Klasse teilt, nach ihrer Anmeldung. Die Geräte "
      "der Klasse können Durchgänge senden, aber nichts lesen. Wer den Server betreibt, hat Zugang zur "
      "Datenbank.</p>\n"
      "<h2>Auskunft</h2>\n<p>Auf der Seite eines Kindes gibt „Daten herunterladen“ alle gespeicherten Daten dieses "
      "Kindes als Datei (JSON).</p>\n",
      retention_days);
  return layout(viewer, "Datenschutz", body);
}

}  // namespace drills::classroom
