/*
 * Builds the teacher site's HTML pages as strings from data the caller has already loaded. Each
 * page function assembles a body and passes it to layout, which adds the head, the navigation and
 * the heading. Names, messages and other free text go through e where they enter the markup, while
 * numbers, fixed drill names and ready-made SVG go in directly. Forms and links spell out their
 * German paths here, so a renamed route has to be changed in these strings too.
 */
#include "classroom/pages.h"

#include "classroom/exports.h"
#include "classroom/svg.h"

namespace drills::classroom {

namespace {

// The result is used both as element text and inside double-quoted attributes, so the escaping has
// to cover quotes as well as angle brackets and ampersands.
std::string e(std::string_view text) { return html_escape(text); }

// Yields only digits and perhaps a minus sign, which is why its results are put into the markup
// without e.
std::string n(int64_t value) { return std::to_string(value); }

// Every POST form here includes this field except the login form, which is shown before there is a
// signed-in viewer.
std::string csrf_field(const Viewer& viewer) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + e(viewer.csrf) + "\">";
}

// The title arrives as plain text and is escaped here, for the title element and for the heading;
// a caller that escaped it first would make an ampersand show up as its entity. The body is the
// opposite: it goes in as finished HTML, so its builder must have escaped whatever it contains.
std::string layout(const Viewer& viewer, std::string_view title, const std::string& body) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      e(title) +
      " – Klassenserver</title>\n<link rel=\"stylesheet\" href=\"/lehrkraft/stil.css\">\n</head>\n<body>\n"
      "<header><nav><a href=\"/lehrkraft/\">Klassen</a> <a href=\"/lehrkraft/datenschutz\">Datenschutz</a>";
  // An empty teacher name stands for nobody signed in, and then there is no logout button. The two
  // navigation links appear either way.
  if (!viewer.teacher_name.empty()) {
    html += "<form class=\"logout\" method=\"post\" action=\"/lehrkraft/abmelden\">" + csrf_field(viewer) +
            "<button type=\"submit\">Abmelden (" + e(viewer.teacher_name) + ")</button></form>";
  }
  html += "</nav></header>\n<main>\n<h1>" + e(title) + "</h1>\n" + body + "</main>\n</body>\n</html>\n";
  return html;
}

std::string date_or_dash(const std::optional<Millis>& time) { return time ? format_local(*time) : "–"; }

// Keeps log order and repeats: 1, 3, 3 gives "3 (Fragen 1, 3, 3)", and a single 4 gives "1 (Frage
// 4)". The leading number counts wrong answers, not different questions.
std::string wrong_summary(const std::vector<int>& wrong) {
  if (wrong.empty()) return "0";
  std::string text = n(static_cast<int64_t>(wrong.size())) + " (Frage";
  text += wrong.size() > 1 ? "n " : " ";
  for (size_t i = 0; i < wrong.size(); ++i) {
    if (i > 0) text += ", ";
    text += n(wrong[i]);
  }
  return text + ")";
}

std::string class_url(const ClassInfo& school_class) { return "/lehrkraft/klassen/" + n(school_class.id); }

}  // namespace

// The text is escaped and set as one paragraph, so markup or line breaks in it have no effect.
std::string message_page(const Viewer& viewer, std::string_view title, std::string_view text) {
  return layout(viewer, title, "<p>" + e(text) + "</p>\n<p><a href=\"/lehrkraft/\">Zur Übersicht</a></p>\n");
}

// An empty message means no error box. The hint on creating an account depends on no_teacher_yet
// alone, so it can appear together with a message.
std::string login_page(std::string_view message, bool no_teacher_yet) {
  std::string body;
  if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + e(message) + "</p>\n";
  if (no_teacher_yet) {
    body +=
        "<p class=\"note\">Es gibt noch kein Konto für eine Lehrkraft. Auf dem Server anlegen mit:<br>"
        "<code>classroom teacher add NAME</code> (dann das Passwort eingeben).</p>\n";
  }
  body +=
      "<form method=\"post\" action=\"/lehrkraft/anmelden\" class=\"stack\">\n"
      "<label>Name <input name=\"name\" autocomplete=\"username\" required maxlength=\"60\"></label>\n"
      "<label>Passwort <input name=\"passwort\" type=\"password\" autocomplete=\"current-password\" required "
      "maxlength=\"1024\"></label>\n"
      "<button type=\"submit\">Anmelden</button>\n</form>\n";
  // A default Viewer has no teacher name, so layout leaves out the logout form and with it the
  // csrf field.
  return layout(Viewer{}, "Anmelden", body);
}

std::string classes_page(const Viewer& viewer, const std::vector<ClassSummary>& classes) {
  std::string body = "<p><a class=\"button\" href=\"/lehrkraft/klassen/neu\">Neue Klasse</a></p>\n";
  if (classes.empty()) {
    body += "<p>Noch keine Klasse.</p>\n";
  } else {
    body +=
        "<div class=\"scroll\"><table>\n<thead><tr><th>Klasse</th><th>Kinder</th><th>Durchgänge</th>"
        "<th>Letzter Durchgang</th></tr></thead>\n<tbody>\n";
    for (const auto& c : classes) {
      // The last run is an optional time, shown as a dash for a class without one.
      body += "<tr><td><a href=\"/lehrkraft/klassen/" + n(c.id) + "\">" + e(c.name) + "</a></td><td>" + n(c.children) +
              "</td><td>" + n(c.runs) + "</td><td>" + date_or_dash(c.last_run) + "</td></tr>\n";
    }
    body += "</tbody></table></div>\n";
  }
  // Only a link: the page opened by it can ask for confirmation before anything is deleted.
  body += "<p class=\"danger\"><a href=\"/lehrkraft/alles-loeschen\">Alle meine Klassen löschen</a></p>\n";
  return layout(viewer, "Meine Klassen", body);
}

// The name and children parameters refill the form, so that after a refused entry the teacher can
// correct it rather than type the whole list again. For a fresh form they and the message are
// empty.
std::string new_class_page(const Viewer& viewer, std::string_view message, std::string_view name,
                           std::string_view children) {
  std::string body;
  if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + e(message) + "</p>\n";
  // The children's names follow the textarea tag directly, since blanks or indentation put between
  // them would become part of the submitted text.
  body += "<form method=\"post\" action=\"/lehrkraft/klassen\" class=\"stack\">\n" + csrf_field(viewer) +
          "\n<label>Name der Klasse <input name=\"name\" required maxlength=\"60\" placeholder=\"3b\" value=\"" +
          e(name) +
          "\"></label>\n<label>Kinder, ein Name pro Zeile (Vornamen oder ausgedachte Namen)"
          "<textarea name=\"kinder\" rows=\"12\" required>" +
          e(children) +
          "</textarea></label>\n<button type=\"submit\">Klasse anlegen</button>\n</form>\n"
          "<p><a href=\"/lehrkraft/\">Abbrechen</a></p>\n";
  return layout(viewer, "Neue Klasse", body);
}

// Takes the full link as an argument because it cannot be rebuilt from school_class. With
// new_class false the same page serves for a replacement link, and only the opening sentence is
// dropped.
std::string join_page(const Viewer& viewer, const ClassInfo& school_class, const std::string& link, bool new_class) {
  std::string body;
  if (new_class) body += "<p>Die Klasse ist angelegt.</p>\n";
  // The link appears three times, as target, as visible text and as QR code. The first two are
  // escaped; qr_svg gets the raw link, since the code must hold the exact address, and its SVG
  // goes in as markup.
  body +=
      "<p>Diesen Link auf jedem Tablet der Klasse einmal öffnen, oder den QR-Code mit der Kamera scannen:</p>\n"
      "<p class=\"link\"><a id=\"join-link\" href=\"" +
      e(link) + "\">" + e(link) + "</a></p>\n<figure>" + qr_svg(link) +
      "</figure>\n<p class=\"note\">Der Link wird nur jetzt angezeigt; der Server speichert ihn nicht. Wer ihn "
      "hat, kann ein Gerät zur Klasse hinzufügen: nicht weitergeben. Ein neuer Link auf der Seite der Klasse "
      "ersetzt ihn; beigetretene Geräte senden weiter.</p>\n<p><a class=\"button\" href=\"" +
      class_url(school_class) + "\">Zur Klasse " + e(school_class.name) + "</a></p>\n";
  return layout(viewer, "Beitrittslink für " + school_class.name, body);
}

// Shows the class's drills and export, the table of children, the devices and the join link. Each
// section with a list has its own sentence for the empty case, and the forms stay available then,
// so children can be added to an empty class.
std::string class_page(const Viewer& viewer, const ClassInfo& school_class, const std::vector<ChildSummary>& children,
                       const std::vector<Device>& devices, std::string_view message) {
  const std::string url = class_url(school_class);
  std::string body;
  if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + e(message) + "</p>\n";
  body += "<p class=\"actions\">";
  for (Drill drill : all_drills) {
    // The path uses drill_name, the form that drill_from_name reads back, while the label uses the
    // German drill_title.
    body += "<a class=\"button\" href=\"" + url + "/uebung/" + std::string(drill_name(drill)) + "\">Übung " +
            std::string(drill_title(drill)) + "</a> ";
  }
  body += "<a class=\"button\" href=\"" + url + "/export.csv\">CSV-Export</a></p>\n";
  if (children.empty()) {
    body += "<p>Diese Klasse hat keine Kinder.</p>\n";
  } else {
    // Two header rows: the child's column spans both, and each drill spans four columns. That 4
    // has to match the headings in the second row and the cells written per drill below, or the
    // columns shift.
    body += "<div class=\"scroll\"><table class=\"overview\">\n<thead><tr><th rowspan=\"2\">Kind</th>";
    for (Drill drill : all_drills) body += "<th colspan=\"4\">" + std::string(drill_title(drill)) + "</th>";
    body += "</tr>\n<tr>";
    for (size_t d = 0; d < all_drills.size(); ++d) {
      body += "<th>Durchgänge</th><th>Zuletzt</th><th>Fehler zuletzt</th><th>Fehler gesamt</th>";
    }
    body += "</tr></thead>\n<tbody>\n";
    for (const auto& row : children) {
      body += "<tr><th scope=\"row\"><a href=\"/lehrkraft/kinder/" + n(row.child.id) + "\">" + e(row.child.name) +
              "</a></th>";
      // The cells carry no drill name, so row.drills must hold one entry per drill in the order of
      // all_drills, which the header follows.
      for (const auto& d : row.drills) {
        // Without runs the error cells show a dash, so that a 0 there is kept for a child who did
        // the drill and made no mistake. The run count itself is shown as 0.
        body += "<td>" + n(d.runs) + "</td><td>" + (d.last_ended ? format_local_date(*d.last_ended) : "–") +
                "</td><td>" + (d.runs ? wrong_summary(d.last_wrong) : "–") + "</td><td>" +
                (d.runs ? n(d.wrong_total) : "–") + "</td>";
      }
      body += "</tr>\n";
    }
    body += "</tbody></table></div>\n";
  }

  body += "<h2>Kind hinzufügen</h2>\n<form method=\"post\" action=\"" + url + "/kinder\" class=\"row\">" +
          csrf_field(viewer) +
          "<label>Name <input name=\"name\" required maxlength=\"60\"></label>"
          "<button type=\"submit\">Hinzufügen</button></form>\n"
          "<p class=\"note\">Ein neues Kind erscheint auf einem Tablet, wenn es der Klasse noch einmal beitritt.</p>\n";

  body += "<h2>Geräte</h2>\n";
  if (devices.empty()) {
    body += "<p>Noch kein Gerät ist beigetreten.</p>\n";
  } else {
    body +=
        "<div class=\"scroll\"><table>\n<thead><tr><th>Gerät</th><th>Beigetreten</th><th>Zuletzt gesendet</th>"
        "<th>Durchgänge</th><th></th></tr></thead>\n<tbody>\n";
    for (const auto& device : devices) {
      // Devices are known only by their number, and a device that has sent nothing gets a dash for
      // its last upload.
      body += "<tr><td>Gerät " + n(device.id) + "</td><td>" + format_local(device.joined) + "</td><td>" +
              date_or_dash(device.last_upload) + "</td><td>" + n(device.runs) + "</td><td>";
      // A revoked device stays in the list with the date in place of the button, so its runs
      // remain accounted for and the page offers no second revocation.
      if (device.revoked) {
        body += "gesperrt am " + format_local(*device.revoked);
      } else {
        body += "<form method=\"post\" action=\"" + url + "/geraete/" + n(device.id) + "/sperren\">" +
                csrf_field(viewer) + "<button type=\"submit\">Sperren</button></form>";
      }
      body += "</td></tr>\n";
    }
    body += "</tbody></table></div>\n";
  }

  // Making a new link changes stored data, so it is a POST with the csrf field. Deleting the
  // class, below, is a plain link, because it first leads to another page.
  body += "<h2>Beitrittslink</h2>\n<form method=\"post\" action=\"" + url + "/beitritt\">" + csrf_field(viewer) +
          "<button type=\"submit\">Neuen Beitrittslink erzeugen</button></form>\n"
          "<p class=\"note\">Der alte Link gilt danach nicht mehr; beigetretene Geräte senden weiter.</p>\n"
          "<p class=\"danger\"><a href=\"" +
          url + "/loeschen\">Klasse löschen</a></p>\n";
  return layout(viewer, "Klasse " + school_class.name, body);
}

// The table keeps the order of runs as passed in; nothing is sorted here. The download and delete
// links are built from the child's id, the way back from the class's.
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child,
                       const std::vector<Run>& runs) {
  const std::string url = "/lehrkraft/kinder/" + n(child.id);
  std::string body = "<p><a href=\"" + class_url(school_class) + "\">Klasse " + e(school_class.name) +
                     "</a></p>\n<p class=\"actions\"><a class=\"button\" href=\"" + url +
                     "/auskunft.json\">Daten herunterladen</a></p>\n";
  if (runs.empty()) {
    body += "<p>Noch kein Durchgang.</p>\n";
  } else {
    body +=
        "<div class=\"scroll\"><table class=\"runs\">\n<thead><tr><th>Datum</th><th>Übung</th>"
        "<th>Falsch beantwortet</th><th>Protokoll</th></tr></thead>\n<tbody>\n";
    for (const auto& run : runs) {
      // The date is the run's end, not its start or its arrival on the server.
      body += "<tr><td>" + format_local(run.ended) + "</td><td>" + std::string(drill_title(run.drill)) + "</td><td>";
      if (run.wrong.empty()) {
        body += "keine";
      } else {
        body += "<ol class=\"wrong\">";
        for (int q : run.wrong) {
          // The question number is written out because an item's place in the list is only its
          // place in the log: for 1, 3, 3 the third item is question 3.
          body += "<li><span class=\"question\">Frage " + n(q) + ":</span> " + e(log_line_utf8(run.drill, q)) + "</li>";
        }
        body += "</ol>";
      }
      // The address uses the run's database id, not its uuid. The download attribute proposes the
      // drill's own file name, so logs of the same drill get the same name.
      body += "</td><td><a href=\"/lehrkraft/laeufe/" + n(run.id) + "/protokoll\" download=\"" +
              std::string(log_file_name(run.drill)) + "\">" + std::string(log_file_name(run.drill)) +
              "</a></td></tr>\n";
    }
    body += "</tbody></table></div>\n";
  }
  body += "<p class=\"danger\"><a href=\"" + url + "/loeschen\">Kind und seine Durchgänge löschen</a></p>\n";
  return layout(viewer, child.name, body);
}

// Gives the tally twice, as a chart and as a table with the wording of each question. The array
// has a fixed size, so a question that nobody got wrong still has its row, with zeros.
std::string drill_page(const Viewer& viewer, const ClassInfo& school_class, Drill drill,
                       const std::array<QuestionTally, question_count>& tally) {
  std::string body = "<p><a href=\"" + class_url(school_class) + "\">Klasse " + e(school_class.name) +
                     "</a></p>\n<figure>" + tally_chart_svg(tally) +
                     "</figure>\n<div class=\"scroll\"><table>\n<thead><tr><th>Frage</th><th>Wortlaut</th>"
                     "<th>Kinder</th><th>Mal falsch</th></tr></thead>\n<tbody>\n";
  for (int q = 1; q <= question_count; ++q) {
    // Questions count from 1, the tally from 0: question 9 is at index 8.
    const auto& t = tally[static_cast<size_t>(q - 1)];
    body += "<tr><td>" + n(q) + "</td><td>" + e(log_line_utf8(drill, q)) + "</td><td>" + n(t.children) + "</td><td>" +
            n(t.times) + "</td></tr>\n";
  }
  body += "</tbody></table></div>\n";
  return layout(viewer, std::string(drill_title(drill)) + ", Klasse " + school_class.name, body);
}

// The step between a delete link and the deletion: the page changes nothing itself, and its button
// posts to action. The button's wording is fixed to deleting for good, so the page does not suit
// other questions. Both action and back are escaped as attribute values.
std::string confirm_page(const Viewer& viewer, std::string_view title, std::string_view text, std::string_view action,
                         std::string_view back) {
  // The hidden bestaetigt field is sent along with the POST, marking the request as one that came
  // through this confirmation.
  std::string body = "<p>" + e(text) + "</p>\n<form method=\"post\" action=\"" + e(action) + "\" class=\"row\">" +
                     csrf_field(viewer) +
                     "<input type=\"hidden\" name=\"bestaetigt\" value=\"ja\">"
                     "<button type=\"submit\" class=\"danger\">Ja, endgültig löschen</button> <a href=\"" +
                     e(back) + "\">Abbrechen</a></form>\n";
  return layout(viewer, title, body);
}

// Only the retention period is filled in; everything else is fixed text about how the server
// behaves, and must be edited by hand when that behaviour changes. The 15 minutes for failed
// logins, for instance, restate throttle_window and do not follow it.
std::string privacy_page(const Viewer& viewer, long retention_days) {
  const std::string days = std::to_string(retention_days);
  std::string body =
      "<h2>Was gespeichert wird</h2>\n<ul>\n"
      "<li>Für jede Lehrkraft: ihr Name und ein Hash ihres Passworts (Argon2id), nie das Passwort selbst.</li>\n"
      "<li>Für jede Klasse: ihr Name und die Namen der Kinder, wie die Lehrkraft sie eingegeben hat (Vornamen oder "
      "ausgedachte Namen genügen).</li>\n"
      "<li>Für jeden Durchgang einer Übung: welches Kind, welche Übung, Beginn und Ende (nach der Uhr des Geräts), "
      "wann er ankam, welche Fragen falsch beantwortet wurden und das Protokoll der falschen Antworten, so wie die "
      "Übung es geschrieben hat.</li>\n"
      "<li>Für jedes Gerät (Tablet, Computer): wann es der Klasse beitrat und wann es zuletzt sendete. Der Server "
      "speichert keine Gerätenamen, keine Netzadressen der Geräte und keine Standorte.</li>\n"
      "<li>Für die Anmeldung: eine Sitzung von höchstens 12 Stunden und, für den Schutz vor dem Erraten von "
      "Passwörtern, die Zahl der Fehlversuche je Konto und je Netzadresse des Browsers, für 15 Minuten.</li>\n"
      "</ul>\n<p>Auf den Geräten der Kinder setzt der Server keine Cookies. Das Tablet merkt sich die Klasse, die "
      "Namen der Kinder und seinen Geräteschlüssel im Speicher der Web-App.</p>\n"
      "<h2>Wo</h2>\n<p>Nur auf diesem Server, den die Schule selbst betreibt, in seiner Datenbank. Keine Daten gehen "
      "an andere Stellen: Die Seiten laden keine fremden Schriften, Skripte oder Statistikdienste, und der Server "
      "fragt nirgends nach Updates.</p>\n"
      "<h2>Wie lange</h2>\n<p>Durchgänge werden nach " +
      days +
      " Tagen automatisch gelöscht (gerechnet ab ihrem Ende oder ihrer Ankunft, je nachdem, was früher war). Die "
      "Lehrkraft kann jederzeit ein Kind, eine Klasse oder alle ihre Klassen löschen; dann sind auch alle "
      "Durchgänge darin gelöscht.</p>\n"
      "<h2>Wer es sehen kann</h2>\n<p>Nur die Lehrkraft, der die Klasse gehört, nach ihrer Anmeldung. Die Geräte "
      "der Klasse können Durchgänge senden, aber nichts lesen. Wer den Server betreibt, hat Zugang zur "
      "Datenbank.</p>\n"
      "<h2>Auskunft</h2>\n<p>Auf der Seite eines Kindes gibt „Daten herunterladen“ alle gespeicherten Daten dieses "
      "Kindes als Datei (JSON).</p>\n";
  return layout(viewer, "Datenschutz", body);
}

}  // namespace drills::classroom
