// The teacher pages: her classes, a class with its children and devices, a
// child's runs page by page, a drill's chart, the exports, and deleting
// with a question first. Each handler gets what its id names from the
// route wrappers (app_parts.h), already checked to be the teacher's.
#include <algorithm>
#include <iostream>

#include "classroom/app_parts.h"
#include "classroom/exports.h"
#include "classroom/work_pool.h"

namespace drills::classroom {

namespace {

using namespace app_parts;

// The children's names of a form or a command line: each cleaned, none
// twice. Empty with `error` set when one is not a name.
std::vector<std::string> child_names(std::string_view list, std::string& error) {
  // The names gather here in the order of the list; the first bad entry throws them away, so a
  // caller gets a complete list or none.
  std::vector<std::string> names;
  for (const auto& raw : split_names(list)) {
    std::string why;
    auto name = clean_name(raw, why);
    if (!name) {
      // A refused entry can have any length, so the message repeats at most its first 4 *
      // max_name_length bytes.
      error = "Kind „" + raw.substr(0, 4 * max_name_length) + "“: " + why;
      return {};
    }
    // The comparison runs on the cleaned names, so two entries that differ as typed but clean to
    // the same name count as twice the same.
    if (std::find(names.begin(), names.end(), *name) != names.end()) {
      error = "Der Name „" + *name + "“ steht zweimal in der Liste.";
      return {};
    }
    names.push_back(std::move(*name));
  }
  // A list without entries reaches this point with no error set. With this message an empty result
  // always comes with a reason, which lets create_class test for emptiness alone.
  if (names.empty()) error = "Die Klasse braucht mindestens ein Kind.";
  return names;
}

// Reads an export batch by batch on the work pool: each piece of the
// answer is one batch's text, asked for only once the one before has been
// written, so the export holds one batch in memory whatever its size.
// `next` gives the next text and says whether more follows; it runs on a
// pool thread.
class PieceReader : public std::enable_shared_from_this<PieceReader> {
 public:
  using Next = std::function<std::string(bool& more)>;
  // `first` is text already read by the caller, and `more` says whether `next` has anything to
  // add. With `more` false, `next` is never called.
  PieceReader(WorkPool& pool, std::string first, bool more, Next next)
      : pool_(pool), first_(std::move(first)), more_(more), next_(std::move(next)) {}

  // Hands over one piece per call: a text, then an empty string for the regular end, or nullopt
  // when reading failed. Calls must not overlap, since first_ and more_ change without a lock.
  void operator()(HttpPieceSink deliver) {
    // The exchange leaves first_ definitely empty, which a plain move does not promise; the next
    // call relies on that to get past this line. This piece needs no pool thread.
    if (!first_.empty()) return deliver(std::exchange(first_, std::string()));
    if (!more_) return deliver(std::string());
    // The job owns a share of the reader, so the reader outlives a body source dropped before the
    // job has run. This works only for a reader held by a shared_ptr, as both exports create it.
    auto self = shared_from_this();
    // `deliver` is captured by copy because it is still needed below if the pool refuses the job.
    const bool posted = pool_.try_post([self, deliver] {
      try {
        // An empty text would read as the end, so a batch that yields nothing while more follow is
        // skipped. For batches "", "x" (the last) one call delivers "x", and the call after it
        // finds more_ false and delivers the end.
        std::string text;
        while (text.empty() && self->more_) text = self->next_(self->more_);
        deliver(std::move(text));
      } catch (const std::exception& e) {
        // The first batch was read before the reader existed, so an error here comes too late for
        // an error page; it is logged and the export broken off.
        std::cerr << "classroom: Export abgebrochen: " << e.what() << std::endl;
        deliver(std::nullopt);
      }
    });
    // A pool that takes no more jobs ends the export as failed; the calling thread does not read
    // the store in its place.
    if (!posted) deliver(std::nullopt);
  }

 private:
  // Held by reference: the pool must outlive every reader.
  WorkPool& pool_;
  std::string first_;
  // Written by next_ on a pool thread and read again by the next call.
  bool more_;
  Next next_;
};

// Copies of the returned source share one reader and thus one reading position; the reader lives
// as long as any of them.
HttpBodySource pieces_of(std::shared_ptr<PieceReader> reader) {
  return [reader](HttpPieceSink deliver) { (*reader)(std::move(deliver)); };
}

}  // namespace

// Takes the session itself instead of going through page(), so that a visitor gets the login form
// with status 200 and not a redirect.
void App::Impl::start_page(const Request& req, Response& res) {
  auto s = session(req);
  if (!s) return send_login_page(req, res, 200, "");
  send_html(res, 200, classes_page(viewer_of(*s), store.classes_of(s->teacher.id)));
}

// Open to visitors too: without a session the page is drawn for a viewer with no name and no CSRF
// token.
void App::Impl::privacy(const Request& req, Response& res) {
  auto s = session(req);
  send_html(res, 200, privacy_page(s ? viewer_of(*s) : visitor(), config.retention_days));
}

void App::Impl::new_class(const Request&, Response& res, const Session& s) {
  send_html(res, 200, new_class_page(viewer_of(s), "", "", ""));
}

// Every refusal shows the form again with the name and the children exactly as typed, so nothing
// has to be entered twice.
void App::Impl::create_class(const Request& req, Response& res, const Session& s) {
  const Viewer viewer = viewer_of(s);
  const std::string raw_name = req.param("name");
  const std::string raw_children = req.param("kinder");
  std::string error;
  auto name = clean_name(raw_name, error);
  std::vector<std::string> children;
  // The children are checked only once the name is good, so `error` holds the message of the first
  // problem, and the prefix below is put before name errors alone.
  if (name) children = child_names(raw_children, error);
  if (!name || children.empty()) {
    return send_html(res, 400,
                     new_class_page(viewer, (name ? "" : "Name der Klasse: ") + error, raw_name, raw_children));
  }
  // The store receives only the hash. The secret itself exists in this request alone, so the link
  // cannot be shown again later; new_join_link makes a fresh one.
  std::string secret = random_token(16);
  auto id = store.add_class(s.teacher.id, *name, children, token_hash(secret), now());
  if (!id) {
    return send_html(res, 409,
                     new_class_page(viewer, "Sie haben schon eine Klasse „" + *name + "“.", raw_name, raw_children));
  }
  // join_page needs the full ClassInfo, so the new class is read back; if it is gone by then, the
  // answer is 404.
  auto created = store.find_class(*id, s.teacher.id);
  if (!created) return not_found(res, s);
  // The page is sent directly, since a redirect would lose the secret that its link contains.
  send_html(res, 201, join_page(viewer, *created, join_link(base_url(req), secret), true));
}

// Draws the class page afresh from the store, for the plain view and for the forms on it that
// fail: they pass their message and status, so the teacher stays on the page she was using.
void App::Impl::show_class(const Request& req, Response& res, const Session& s, const ClassInfo& c,
                           std::string_view message, int status) {
  ClassView view;
  view.school_class = c;
  view.children = store.class_overview(c.id);
  view.devices = store.devices_of(c.id);
  view.message = std::string(message);
  for (auto& teacher : store.teachers_of_class(c.id)) {
    // The store's list can include the teacher who created the class; she is left out, while a
    // colleague who is viewing the page finds her own name in it.
    if (teacher.id != c.teacher_id) view.colleagues.push_back(std::move(teacher.name));
  }
  view.database = config.database;
  // Without a configured listen address the page shows the local address and port this request
  // arrived on.
  view.listen = config.listen.empty() ? req.local_address + ":" + std::to_string(req.local_port) : config.listen;
  view.public_url = base_url(req);
  // Only asked for where the page warns with them.
  if (url_names_loopback(view.public_url)) view.addresses = machine_addresses();
  send_html(res, status, classroom::class_page(viewer_of(s), view));
}

void App::Impl::class_overview(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  show_class(req, res, s, c, "", 200);
}

// Gives the class the hash of a new secret. As in create_class the answer is the page itself,
// because only this request knows the secret.
void App::Impl::new_join_link(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  std::string secret = random_token(16);
  store.set_join_hash(c.id, token_hash(secret));
  send_html(res, 200, join_page(viewer_of(s), c, join_link(base_url(req), secret), false));
}

void App::Impl::add_child(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  std::string error;
  auto name = clean_name(req.param("name"), error);
  if (!name) return show_class(req, res, s, c, "Kind: " + error, 400);
  if (!store.add_child(c.id, *name)) {
    return show_class(req, res, s, c, "In der Klasse gibt es schon ein Kind „" + *name + "“.", 409);
  }
  // After a success the browser is sent on with a redirect, so reloading the class page does not
  // post the form again.
  see_other(res, class_url(c.id));
}

// The class page's stream of new runs (live.js reads it; the page works
// without it).
void App::Impl::class_events(const Request&, Response& res, const Session&, const ClassInfo& c) {
  // This replaces the whole response, so a header set before this line would be lost.
  res = live->subscribe(c.id);
}

void App::Impl::revoke(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  // Group 1 of the route is the class, already resolved by with_class; group 2 is the device.
  auto device = id_of(req.matches.at(2));
  // The store gets the class and the teacher along with the device. An unreadable id and a device
  // the store does not accept for them give the same 404.
  if (!device || !store.revoke_device(c.id, s.teacher.id, *device, now())) return not_found(res, s);
  see_other(res, class_url(c.id));
}

void App::Impl::rename_device(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  auto device = id_of(req.matches.at(2));
  // The id is checked before the name, so a wrong address answers 404 even when the name is bad
  // too.
  if (!device) return not_found(res, s);
  std::string error;
  auto name = clean_device_name(req.param("name"), error);
  if (!name) return show_class(req, res, s, c, "Gerät: " + error, 400);
  if (!store.rename_device(c.id, s.teacher.id, *device, *name)) return not_found(res, s);
  see_other(res, class_url(c.id));
}

namespace {

// The colleague's name as typed into the form: blanks around it dropped.
std::string colleague_name(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone ends here; substr would throw with npos as its start.
  if (start == std::string::npos) return "";
  // For " abc\n" the start is 1 and the last non-blank is at 3, so 3 - 1 + 1 = 3 characters
  // remain.
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

void App::Impl::share(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  const std::string other = colleague_name(req.param("lehrkraft"));
  if (other.empty()) return show_class(req, res, s, c, "Bitte den Namen des Kontos der Lehrkraft angeben.", 400);
  // A name this long is answered as unknown without asking the store, and the message does not
  // repeat it.
  if (other.size() > 4 * max_name_length) {
    return show_class(req, res, s, c, "Eine Lehrkraft dieses Namens gibt es auf diesem Server nicht.", 404);
  }
  // There is no default, so a compiler can warn when ShareResult gains a value. not_allowed leaves
  // the switch for the 403 below.
  switch (store.share_class(c.id, s.teacher.id, other)) {
    case ShareResult::shared:
      return see_other(res, class_url(c.id));
    case ShareResult::already:
      return show_class(req, res, s, c, "„" + other + "“ sieht und verwaltet diese Klasse schon.", 409);
    case ShareResult::unknown_teacher:
      return show_class(req, res, s, c, "Eine Lehrkraft „" + other + "“ gibt es auf diesem Server nicht.", 404);
    case ShareResult::not_allowed:
      break;
  }
  show_class(req, res, s, c, "Diese Klasse dürfen Sie nicht teilen.", 403);
}

void App::Impl::unshare(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  const std::string other = colleague_name(req.param("lehrkraft"));
  // Compared with the creator's name, whoever asks: neither a colleague nor the creator herself
  // can take the class from her.
  if (other == c.teacher_name) {
    return show_class(req, res, s, c,
                      "Wer die Klasse angelegt hat, behält sie; nur Kolleginnen und Kollegen lassen "
                      "sich entfernen.",
                      403);
  }
  // An empty name is caught before the store is asked.
  if (other.empty() || !store.unshare_class(c.id, s.teacher.id, other)) {
    return show_class(req, res, s, c, "Die Klasse ist nicht mit „" + other + "“ geteilt.", 404);
  }
  // A colleague who leaves the class no longer sees it.
  see_other(res, other == s.teacher.name ? classes_url() : class_url(c.id));
}

void App::Impl::drill_chart(const Request& req, Response& res, const Session& s, const ClassInfo& c) {
  auto drill = drill_from_name(req.matches.at(2));
  if (!drill) return not_found(res, s);
  auto period = parse_period(req.query_param(period_parameter));
  if (!period) {
    return send_html(res, 400,
                     message_page(viewer_of(s), "Fehlerhafte Adresse",
                                  "Diesen Zeitraum gibt es nicht: „woche“, „4wochen“ oder „schuljahr“."));
  }
  // One reading of the clock serves both spans and the weeks, so they agree even when the request
  // straddles midnight.
  const Millis at = now();
  const TimeSpan span = period_span(*period, at);
  // The weekly bars cover the school year whatever period was chosen; the tallies and answers
  // follow the chosen one.
  const TimeSpan year = period_span(Period::school_year, at);
  DrillTally tally = store.drill_tally(c.id, *drill, span);
  DrillView view;
  view.school_class = c;
  view.drill = *drill;
  view.period = *period;
  view.tally = tally.tally;
  view.children_played = tally.children_played;
  view.children_total = tally.children_total;
  view.answers = store.answer_tally(c.id, *drill, span);
  view.weeks = week_points(store.class_marks(c.id, *drill, year), year, at);
  send_html(res, 200, classroom::drill_page(viewer_of(s), view));
}

void App::Impl::export_csv(const Request&, Response& res, const Session&, const ClassInfo& c) {
  // The first batch is read here, so that a failing store still gets its
  // 503 before anything is sent.
  RunPiece first = store.runs_of_class(c.id, std::nullopt, export_batch, false);
  std::string text = class_csv_head() + class_csv_rows(first.runs);
  // When the first batch is also the last, the text is complete here, and the reader, told that
  // nothing follows, never calls its function.
  if (!first.next) text += class_csv_end();
  // The position lives behind a shared_ptr, so the function below can advance it from call to call
  // and copies of that function share it.
  auto cursor = std::make_shared<std::optional<ClassRunCursor>>(first.next);
  // The function runs after this handler has returned, so it takes the class id by value and not
  // the reference `c`. It also uses `this`, which must outlive the export.
  auto reader = std::make_shared<PieceReader>(pool, std::move(text), first.next.has_value(),
                                              [this, id = c.id, cursor](bool& more) {
                                                // The cursor moves on only after this read has
                                                // succeeded.
                                                RunPiece piece = store.runs_of_class(id, *cursor, export_batch, false);
                                                *cursor = piece.next;
                                                more = piece.next.has_value();
                                                std::string rows = class_csv_rows(piece.runs);
                                                // Only the batch without a successor adds the end.
                                                // Three batches give head and rows, then rows, then
                                                // rows and end.
                                                if (!more) rows += class_csv_end();
                                                return rows;
                                              });
  res.headers.add("Content-Disposition", attachment_header(csv_file_name(c.name, now())));
  res.headers.set("Content-Type", "text/csv; charset=utf-8");
  res.pieces = pieces_of(reader);
}

void App::Impl::child(const Request& req, Response& res, const Session& s, const ChildOfTeacher& found) {
  bool valid = true;
  // `valid` tells a malformed position from a missing one: both give no cursor, but only the
  // malformed one is refused.
  auto cursor = parse_page_cursor(req.query_param(newer_parameter), req.query_param(older_parameter), valid);
  if (!valid) {
    return send_html(res, 400,
                     message_page(viewer_of(s), "Fehlerhafte Adresse", "Diese Seite der Durchgänge gibt es nicht."));
  }
  RunPageRequest asked;
  // The conditional picks the member to assign to, so at most one of the two bounds is set;
  // without a cursor both stay unset.
  if (cursor) (cursor->side == PageSide::newer ? asked.newer_than : asked.older_than) = cursor->at;
  asked.size = runs_per_page;
  ChildView view;
  view.school_class = found.class_info;
  view.child = found.child;
  view.page = store.runs_of_child(found.child.id, asked, false);
  const Millis at = now();
  const TimeSpan year = period_span(Period::school_year, at);
  for (size_t i = 0; i < all_drills.size(); ++i) {
    // The index ties each series to its drill: weeks[i] belongs to all_drills[i]. All of them use
    // the same year and moment.
    view.weeks[i] = week_points(store.child_marks(found.child.id, all_drills[i], year), year, at);
  }
  send_html(res, 200, classroom::child_page(viewer_of(s), view));
}

// Works like export_csv, with the first batch read before the answer starts, but pages backwards
// through one child's runs and also carries a count of those written.
void App::Impl::child_data(const Request&, Response& res, const Session&, const ChildOfTeacher& found) {
  RunPageRequest asked;
  asked.size = export_batch;
  RunPage first = store.runs_of_child(found.child.id, asked, true);
  std::string text = child_json_head(found.class_info, found.child, now()) + child_json_runs(first.runs, 0);
  auto written = std::make_shared<size_t>(first.runs.size());
  auto older = std::make_shared<std::optional<RunCursor>>(first.older);
  if (!first.older) text += child_json_end(*written);
  auto reader = std::make_shared<PieceReader>(pool, std::move(text), first.older.has_value(),
                                              [this, id = found.child.id, written, older](bool& more) {
                                                RunPageRequest next;
                                                next.older_than = *older;
                                                next.size = export_batch;
                                                RunPage page = store.runs_of_child(id, next, true);
                                                // This call needs the count before this batch is
                                                // added, and child_json_end needs the total after.
                                                // With batches of 100 and 250 runs, the batches get
                                                // 0, 100 and 200, and the end gets 250.
                                                std::string piece = child_json_runs(page.runs, *written);
                                                *written += page.runs.size();
                                                *older = page.older;
                                                more = page.older.has_value();
                                                if (!more) piece += child_json_end(*written);
                                                return piece;
                                              });
  // The file is named by the child's id, which keeps the child's name out of the header.
  res.headers.add("Content-Disposition", attachment_header("kind-" + std::to_string(found.child.id) + ".json"));
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  res.pieces = pieces_of(reader);
}

void App::Impl::run_log(const Request&, Response& res, const Session&, const RunLog& log) {
  res.headers.add("Content-Disposition", "attachment; filename=\"" + std::string(log_file_name(log.drill)) + "\"");
  // The log's bytes go out unconverted, so the charset must name code page 437 and not UTF-8.
  res.set_content(log.bytes, "text/plain; charset=IBM437");
}

// Only asks; the deletion itself happens in delete_class, which expects the confirmation field.
void App::Impl::confirm_class_delete(const Request&, Response& res, const Session& s, const ClassInfo& c) {
  send_html(res, 200,
            confirm_page(viewer_of(s), "Klasse " + c.name + " löschen",
                         "Die Klasse „" + c.name +
                             "“ mit allen Kindern, Geräten und Durchgängen wird gelöscht. Das lässt sich nicht "
                             "rückgängig machen.",
                         class_delete_url(c.id), class_url(c.id)));
}

void App::Impl::delete_class(const Request& req, Response& res, const Session&, const ClassInfo& c) {
  // Anything but "ja", a missing field included, leaves the class as it is and returns to its
  // page.
  if (req.param("bestaetigt") != "ja") return see_other(res, class_url(c.id));
  store.delete_class(c.id);
  // The class page no longer exists at this point, so the way leads to the list of classes.
  see_other(res, classes_url());
}

void App::Impl::confirm_child_delete(const Request&, Response& res, const Session& s, const ChildOfTeacher& found) {
  send_html(res, 200,
            confirm_page(viewer_of(s), found.child.name + " löschen",
                         "„" + found.child.name +
                             "“ und alle Durchgänge dieses Kindes werden gelöscht. Das "
                             "lässt sich nicht rückgängig machen.",
                         child_delete_url(found.child.id), child_url(found.child.id)));
}

void App::Impl::delete_child(const Request& req, Response& res, const Session&, const ChildOfTeacher& found) {
  // Both outcomes return to the class, since the child's own page is gone after a deletion.
  if (req.param("bestaetigt") != "ja") return see_other(res, class_url(found.class_info.id));
  store.delete_child(found.child.id);
  see_other(res, class_url(found.class_info.id));
}

void App::Impl::confirm_delete_all(const Request&, Response& res, const Session& s) {
  send_html(res, 200,
            confirm_page(viewer_of(s), "Alle meine Klassen löschen",
                         "Alle Ihre Klassen mit allen Kindern, Geräten und Durchgängen werden gelöscht. Ihr "
                         "Konto bleibt. Das lässt sich nicht rückgängig machen.",
                         delete_all_url(), classes_url()));
}

void App::Impl::delete_all(const Request& req, Response& res, const Session& s) {
  // Deletes the classes and not the account, as the question promised; with or without the
  // confirmation the list of classes follows.
  if (req.param("bestaetigt") == "ja") store.delete_classes_of(s.teacher.id);
  see_other(res, classes_url());
}

}  // namespace drills::classroom
