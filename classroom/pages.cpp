#include "classroom/pages.h"

#include <algorithm>

#include "classroom/exports.h"
#include "classroom/html.h"
#include "classroom/svg.h"
#include "classroom/urls.h"

namespace drills::classroom {

namespace {

Html csrf_field(std::string_view csrf) { return html("<input type=\"hidden\" name=\"csrf\" value=\"{}\">", csrf); }
Html csrf_field(const Viewer& viewer) { return csrf_field(viewer.csrf); }

Html error_line(std::string_view message) {
  if (message.empty()) return {};
  return html("<p class=\"error\" role=\"alert\">{}</p>\n", message);
}

// Where the pages are not served over HTTPS to another computer.
Html insecure_banner() {
  return html(
      "<p class=\"insecure\" role=\"alert\">Diese Verbindung ist nicht verschlüsselt: Passwörter gehen ungeschützt "
      "durchs Netz, und die Tablets können ohne Netz nicht üben. HTTPS einschalten: <code>classroom</code> mit "
      "<code>--cert</code> und <code>--key</code> starten (siehe Anleitung).</p>\n");
}

struct Layout {
  bool logout_everywhere = false;  // the button that ends every session of the teacher
};

std::string layout(const Viewer& viewer, std::string_view title, const Html& body, Layout options = {}) {
  Html page = html(
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{} – Klassenserver</title>\n"
      "<link rel=\"stylesheet\" href=\"{}\">\n</head>\n<body>\n"
      "<header><nav><a href=\"{}\">Klassen</a> <a href=\"{}\">Datenschutz</a>",
      title, stylesheet_url(), classes_url(), privacy_url());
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
  page += html("</nav></header>\n<main>\n{}<h1>{}</h1>\n{}</main>\n</body>\n</html>\n",
               viewer.insecure ? insecure_banner() : Html{}, title, body);
  return std::move(page).str();
}

std::string date_or_dash(const std::optional<Millis>& time) { return time ? format_local(*time) : "–"; }

std::string wrong_summary(const std::vector<int>& wrong) {
  if (wrong.empty()) return "0";
  std::string text = std::to_string(wrong.size()) + " (Frage";
  text += wrong.size() > 1 ? "n " : " ";
  for (size_t i = 0; i < wrong.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(wrong[i]);
  }
  return text + ")";
}

Html back_to_class(const ClassInfo& school_class) {
  return html("<p><a href=\"{}\">Klasse {}</a></p>\n", class_url(school_class.id), school_class.name);
}

Html runs_table(const std::vector<Run>& runs) {
  Html rows;
  for (const auto& run : runs) {
    Html wrong = Html::trusted("keine");
    if (!run.wrong.empty()) {
      Html items;
      for (int q : run.wrong) {
        items += html("<li><span class=\"question\">Frage {}:</span> {}</li>", q, log_line_utf8(run.drill, q));
      }
      wrong = html("<ol class=\"wrong\">{}</ol>", items);
    }
    rows += html("<tr><td>{}</td><td>{}</td><td>{}</td><td><a href=\"{}\" download=\"{}\">{}</a></td></tr>\n",
                 format_local(run.ended), drill_title(run.drill), wrong, run_log_url(run.id), log_file_name(run.drill),
                 log_file_name(run.drill));
  }
  return html(
      "<div class=\"scroll\"><table class=\"runs\">\n<thead><tr><th>Datum</th><th>Übung</th>"
      "<th>Falsch beantwortet</th><th>Protokoll</th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
      rows);
}

Html paging_links(int64_t child_id, const RunPage& page) {
  if (!page.newer && !page.older) return {};
  Html links;
  if (page.newer) {
    links += html("<a rel=\"prev\" href=\"{}\">Neuere Durchgänge</a>",
                  child_page_url(child_id, PageCursor{PageSide::newer, *page.newer}));
  }
  if (page.older) {
    if (page.newer) links += Html::trusted(" ");
    links += html("<a rel=\"next\" href=\"{}\">Ältere Durchgänge</a>",
                  child_page_url(child_id, PageCursor{PageSide::older, *page.older}));
  }
  return html("<nav class=\"pages\" aria-label=\"Seiten\">{}</nav>\n", links);
}

}  // namespace

RunCursor cursor_of(const Run& run) { return {run.ended, run.id}; }

RunPage run_page(std::vector<Run> found, const std::optional<PageCursor>& asked, size_t per_page) {
  const bool more = found.size() > per_page;
  if (more) found.resize(per_page);
  const bool toward_newer = asked && asked->side == PageSide::newer;
  if (toward_newer) std::reverse(found.begin(), found.end());
  RunPage page{std::move(found), std::nullopt, std::nullopt};
  if (page.runs.empty()) return page;
  // The way back to the cursor always has runs: the page came from there.
  if (toward_newer || more) page.older = cursor_of(page.runs.back());
  if (toward_newer ? more : asked.has_value()) page.newer = cursor_of(page.runs.front());
  return page;
}

bool is_insecure(bool https, std::string_view listen_address) {
  if (https) return false;
  std::string_view address = listen_address;
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (address == "localhost" || address == "::1") return false;
  constexpr std::string_view mapped = "::ffff:";
  if (address.starts_with(mapped)) address.remove_prefix(mapped.size());
  if (!address.starts_with("127.")) return true;
  // Four numbers, the first 127.
  int parts = 0;
  for (std::string_view rest = address; !rest.empty(); ++parts) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return true;
    if (std::stoi(std::string(part)) > 255) return true;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    if (dot != std::string_view::npos && rest.empty()) return true;
  }
  return parts != 4;
}

std::string message_page(const Viewer& viewer, std::string_view title, std::string_view text) {
  return layout(viewer, title, html("<p>{}</p>\n<p><a href=\"{}\">Zur Übersicht</a></p>\n", text, classes_url()));
}

std::string login_page(std::string_view message, bool no_teacher_yet, std::string_view csrf, bool insecure) {
  Html body = error_line(message);
  if (no_teacher_yet) {
    body += html(
        "<p class=\"note\">Es gibt noch kein Konto für eine Lehrkraft. Auf dem Server anlegen mit:<br>"
        "<code>classroom teacher add NAME</code> (dann das Passwort eingeben).</p>\n");
  }
  body += html(
      "<form method=\"post\" action=\"{}\" class=\"stack\">\n{}"
      "<label>Name <input name=\"name\" autocomplete=\"username\" required maxlength=\"60\"></label>\n"
      "<label>Passwort <input name=\"passwort\" type=\"password\" autocomplete=\"current-password\" required "
      "maxlength=\"1024\"></label>\n"
      "<button type=\"submit\">Anmelden</button>\n</form>\n",
      login_url(), csrf.empty() ? Html{} : csrf_field(csrf) + Html::trusted("\n"));
  Viewer visitor;
  visitor.insecure = insecure;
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
  return layout(viewer, "Meine Klassen", body, Layout{.logout_everywhere = true});
}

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

std::string join_page(const Viewer& viewer, const ClassInfo& school_class, const std::string& link, bool new_class) {
  Html body = new_class ? html("<p>Die Klasse ist angelegt.</p>\n") : Html{};
  body += html(
      "<p>Diesen Link auf jedem Tablet der Klasse einmal öffnen oder den QR-Code mit der Kamera scannen:</p>\n"
      "<p class=\"link\"><a id=\"join-link\" href=\"{}\">{}</a></p>\n<figure>{}</figure>\n"
      "<p class=\"note\">Der Link wird nur jetzt angezeigt; der Server speichert ihn nicht. Wer ihn "
      "hat, kann ein Gerät zur Klasse hinzufügen: nicht weitergeben. Ein neuer Link auf der Seite der Klasse "
      "ersetzt ihn; beigetretene Geräte senden weiter.</p>\n<p><a class=\"button\" href=\"{}\">Zur Klasse {}</a></p>\n",
      link, link, qr_svg(link), class_url(school_class.id), school_class.name);
  return layout(viewer, "Beitrittslink für " + school_class.name, body);
}

std::string class_page(const Viewer& viewer, const ClassInfo& school_class, const std::vector<ChildSummary>& children,
                       const std::vector<Device>& devices, std::string_view message) {
  const int64_t id = school_class.id;
  Html body = error_line(message);
  Html actions;
  for (Drill drill : all_drills) {
    actions += html("<a class=\"button\" href=\"{}\">Übung {}</a> ", drill_url(id, drill), drill_title(drill));
  }
  body += html("<p class=\"actions\">{}<a class=\"button\" href=\"{}\">CSV-Export</a></p>\n", actions, export_url(id));
  if (children.empty()) {
    body += html("<p>Diese Klasse hat keine Kinder.</p>\n");
  } else {
    Html drill_heads;
    Html column_heads;
    for (Drill drill : all_drills) {
      drill_heads += html("<th colspan=\"4\">{}</th>", drill_title(drill));
      column_heads += html("<th>Durchgänge</th><th>Zuletzt</th><th>Fehler zuletzt</th><th>Fehler gesamt</th>");
    }
    Html rows;
    for (const auto& row : children) {
      Html cells;
      for (const auto& d : row.drills) {
        cells += html("<td>{}</td><td>{}</td><td>{}</td><td>{}</td>", d.runs,
                      d.last_ended ? format_local_date(*d.last_ended) : "–", d.runs ? wrong_summary(d.last_wrong) : "–",
                      d.runs ? std::to_string(d.wrong_total) : "–");
      }
      rows += html("<tr><th scope=\"row\"><a href=\"{}\">{}</a></th>{}</tr>\n", child_url(row.child.id), row.child.name,
                   cells);
    }
    body += html(
        "<div class=\"scroll\"><table class=\"overview\">\n<thead><tr><th rowspan=\"2\">Kind</th>{}</tr>\n<tr>{}"
        "</tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
        drill_heads, column_heads, rows);
  }

  body += html(
      "<h2>Kind hinzufügen</h2>\n<form method=\"post\" action=\"{}\" class=\"row\">{}"
      "<label>Name <input name=\"name\" required maxlength=\"60\"></label>"
      "<button type=\"submit\">Hinzufügen</button></form>\n"
      "<p class=\"note\">Ein neues Kind erscheint auf einem Tablet, wenn es der Klasse noch einmal beitritt.</p>\n",
      add_child_url(id), csrf_field(viewer));

  body += html("<h2>Geräte</h2>\n");
  if (devices.empty()) {
    body += html("<p>Noch kein Gerät ist beigetreten.</p>\n");
  } else {
    Html rows;
    for (const auto& device : devices) {
      Html state = device.revoked ? html("gesperrt am {}", format_local(*device.revoked))
                                  : html(
                                        "<form method=\"post\" action=\"{}\">{}<button type=\"submit\">Sperren</button>"
                                        "</form>",
                                        revoke_device_url(id, device.id), csrf_field(viewer));
      rows += html("<tr><td>Gerät {}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", device.id,
                   format_local(device.joined), date_or_dash(device.last_upload), device.runs, state);
    }
    body += html(
        "<div class=\"scroll\"><table>\n<thead><tr><th>Gerät</th><th>Beigetreten</th><th>Zuletzt gesendet</th>"
        "<th>Durchgänge</th><th></th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
        rows);
  }

  body += html(
      "<h2>Beitrittslink</h2>\n<form method=\"post\" action=\"{}\">{}"
      "<button type=\"submit\">Neuen Beitrittslink erzeugen</button></form>\n"
      "<p class=\"note\">Der alte Link gilt danach nicht mehr; beigetretene Geräte senden weiter.</p>\n"
      "<p class=\"danger\"><a href=\"{}\">Klasse löschen</a></p>\n",
      join_url(id), csrf_field(viewer), class_delete_url(id));
  return layout(viewer, "Klasse " + school_class.name, body);
}

std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child, const RunPage& page) {
  Html body = back_to_class(school_class);
  body += html("<p class=\"actions\"><a class=\"button\" href=\"{}\">Daten herunterladen</a></p>\n",
               child_data_url(child.id));
  const Html paging = paging_links(child.id, page);
  if (page.runs.empty()) {
    body += html("<p>Noch kein Durchgang.</p>\n");
  } else {
    body += runs_table(page.runs);
  }
  body += paging;
  body += html("<p class=\"danger\"><a href=\"{}\">Kind und seine Durchgänge löschen</a></p>\n",
               child_delete_url(child.id));
  return layout(viewer, child.name, body);
}

std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child,
                       const std::vector<Run>& runs) {
  return child_page(viewer, school_class, child, RunPage{runs, std::nullopt, std::nullopt});
}

std::string drill_page(const Viewer& viewer, const ClassInfo& school_class, Drill drill,
                       const std::array<QuestionTally, question_count>& tally) {
  Html rows;
  for (int q = 1; q <= question_count; ++q) {
    const auto& t = tally[static_cast<size_t>(q - 1)];
    rows += html("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", q, log_line_utf8(drill, q), t.children,
                 t.times);
  }
  Html body = back_to_class(school_class);
  body += html(
      "<figure>{}</figure>\n<div class=\"scroll\"><table>\n<thead><tr><th>Frage</th><th>Wortlaut</th>"
      "<th>Kinder</th><th>Mal falsch</th></tr></thead>\n<tbody>\n{}</tbody></table></div>\n",
      tally_chart_svg(tally), rows);
  return layout(viewer, std::string(drill_title(drill)) + ", Klasse " + school_class.name, body);
}

std::string confirm_page(const Viewer& viewer, std::string_view title, std::string_view text, std::string_view action,
                         std::string_view back) {
  Html body = html(
      "<p>{}</p>\n<form method=\"post\" action=\"{}\" class=\"row\">{}"
      "<input type=\"hidden\" name=\"bestaetigt\" value=\"ja\">"
      "<button type=\"submit\" class=\"danger\">Ja, endgültig löschen</button> <a href=\"{}\">Abbrechen</a></form>\n",
      text, action, csrf_field(viewer), back);
  return layout(viewer, title, body);
}

std::string privacy_page(const Viewer& viewer, long retention_days) {
  Html body = html(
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
      "<h2>Wie lange</h2>\n<p>Durchgänge werden nach {} Tagen automatisch gelöscht (gerechnet ab ihrem Ende oder "
      "ihrer Ankunft, je nachdem, was früher war). Die "
      "Lehrkraft kann jederzeit ein Kind, eine Klasse oder alle ihre Klassen löschen; dann sind auch alle "
      "Durchgänge darin gelöscht.</p>\n"
      "<h2>Wer es sehen kann</h2>\n<p>Nur die Lehrkraft, der die Klasse gehört, nach ihrer Anmeldung. Die Geräte "
      "der Klasse können Durchgänge senden, aber nichts lesen. Wer den Server betreibt, hat Zugang zur "
      "Datenbank.</p>\n"
      "<h2>Auskunft</h2>\n<p>Auf der Seite eines Kindes gibt „Daten herunterladen“ alle gespeicherten Daten dieses "
      "Kindes als Datei (JSON).</p>\n",
      retention_days);
  return layout(viewer, "Datenschutz", body);
}

}  // namespace drills::classroom
