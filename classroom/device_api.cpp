/*
 * Turns a device's request into calls on the store or the writer, and their result into a JSON
 * answer. Joining is answered before the call returns: the secret's hash finds the class, and the
 * device gets a fresh token with the class's children. An upload passes size, token and body
 * checks, then waits in the writer's queue with a callback that replies once the outcome is known
 * and tells open class pages about a new run.
 */
#include "classroom/device_api.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "classroom/app_parts.h"
#include "classroom/run_writer.h"

namespace drills::classroom {

namespace {

using json = nlohmann::json;

json error_body(const std::string& message) { return json{{"error", message}}; }

}  // namespace

// The first check that fails decides the answer, so a NewRun comes back only when all have passed.
// Fields with other names are ignored.
std::variant<NewRun, ApiError> parse_upload(std::string_view text) {
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return ApiError{400, "Der Inhalt ist kein gültiges JSON-Objekt."};
  // A missing field and one that is not a string both give null, so one test covers both. The
  // pointer leads into `body`, which must outlive it and stay unchanged.
  auto text_field = [&](const char* name) -> const std::string* {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  NewRun run;
  const std::string* uuid = text_field("run");
  auto normal = uuid ? normalize_uuid(*uuid) : std::nullopt;
  if (!normal) return ApiError{400, "„run“ muss eine UUID sein."};
  run.uuid = *normal;
  const std::string* drill_text = text_field("drill");
  auto drill = drill_text ? drill_from_name(*drill_text) : std::nullopt;
  if (!drill) return ApiError{400, "„drill“ muss „dayquiz“ oder „sumquiz“ sein."};
  run.drill = *drill;
  auto child = body.find("child");
  if (child == body.end() || !child->is_number_integer()) {
    return ApiError{400, "„child“ muss die Nummer eines Kindes sein (eine ganze Zahl)."};
  }
  // get<int64_t>() would turn 9223372036854775808 into a negative number, so such values stop here
  // with the answer for a foreign child. Integers beyond 64 bits are parsed as floating point and
  // have already failed the test above.
  if (child->is_number_unsigned() && child->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return ApiError{403, "Dieses Kind gehört nicht zur Klasse dieses Geräts."};
  }
  run.child_id = child->get<int64_t>();
  for (auto [name, target] : {std::pair{"started", &run.started}, std::pair{"ended", &run.ended}}) {
    const std::string* time_text = text_field(name);
    auto time = time_text ? parse_rfc3339(*time_text) : std::nullopt;
    if (!time) {
      return ApiError{400, std::string("„") + name + "“ muss eine Zeit wie 2026-12-25T09:30:00.000Z sein (RFC 3339)."};
    }
    *target = *time;
  }
  const std::string* log = text_field("log");
  if (!log) return ApiError{400, "„log“ muss die Bytes des Protokolls in Base64 enthalten."};
  // The length of the longest allowed log in padded base64, tested before any decoding: 65536
  // bytes give 65538 / 3 * 4 = 87384 characters. That length can also hold 65537 or 65538 bytes,
  // so the decoded size is tested once more below.
  if (log->size() > (max_log_bytes + 2) / 3 * 4) return ApiError{413, "Das Protokoll ist größer als 64 KiB."};
  if (!decode_base64(*log, run.log)) return ApiError{400, "„log“ ist kein gültiges Base64."};
  if (run.log.size() > max_log_bytes) return ApiError{413, "Das Protokoll ist größer als 64 KiB."};
  ParsedLog parsed = parse_log(run.drill, run.log);
  if (!parsed.ok) {
    return ApiError{400, "Das Protokoll ist kein " + std::string(log_file_name(run.drill)) + ": " + parsed.error};
  }
  // The keys pressed and how the run ended, where the device says so
  // (older devices send neither).
  if (auto answers = body.find("answers"); answers != body.end()) {
    if (!answers->is_array() || answers->size() > max_answers) {
      return ApiError{400, "„answers“ muss eine Liste von {\"question\": 1-9, \"key\": \"1\"-\"7\"} sein."};
    }
    for (const auto& item : *answers) {
      // An item that is no object gets end() for both, so the test below refuses it. That test
      // must compare with end() before it dereferences either iterator.
      auto question = item.is_object() ? item.find("question") : item.end();
      auto key = item.is_object() ? item.find("key") : item.end();
      if (question == item.end() || key == item.end() || !question->is_number_integer() || !key->is_string() ||
          key->get_ref<const std::string&>().size() != 1) {
        return ApiError{400, "„answers“ muss eine Liste von {\"question\": 1-9, \"key\": \"1\"-\"7\"} sein."};
      }
      // Kept in 64 bits until the range is checked: cut to an int first, 4294967297 would pass as
      // question 1.
      const int64_t number = question->get<int64_t>();
      if (number < 1 || number > question_count) return ApiError{400, "„answers“: eine Frage außerhalb von 1 bis 9."};
      run.answers.push_back({static_cast<int>(number), key->get_ref<const std::string&>()[0]});
    }
    if (!valid_answers(run.drill, run.answers)) {
      return ApiError{400, "„answers“ passt nicht zu den Tasten dieser Übung oder zur Reihenfolge ihrer Fragen."};
    }
    // Keys that do not match the log's lines are left out rather than the
    // run refused: the log is the child's record, the keys only beside it.
    std::string disagreement;
    // run_end then sees the same empty list as for a device that sent no answers.
    if (!answers_agree(run.drill, run.answers, parsed.wrong, disagreement)) run.answers.clear();
  }
  // Stays empty when the field is absent, so run_end can tell "not sent" from false and, for
  // ended_after, from 0.
  std::optional<bool> finished;
  if (auto field = body.find("finished"); field != body.end()) {
    if (!field->is_boolean()) return ApiError{400, "„finished“ muss true oder false sein."};
    finished = field->get<bool>();
  }
  std::optional<int> ended_after;
  if (auto field = body.find("ended_after"); field != body.end()) {
    // 0 stands for an end before question 1. An unsigned value above INT64_MAX turns negative in
    // get<int64_t>() and is refused too.
    if (!field->is_number_integer() || field->get<int64_t>() < 0 || field->get<int64_t>() > question_count) {
      return ApiError{400, "„ended_after“ muss eine Frage von 0 bis 9 sein."};
    }
    ended_after = static_cast<int>(field->get<int64_t>());
  }
  std::string error;
  // The log, the keys and the device's own statements are settled into one end here; without one,
  // `error` is the message. This has to come before parsed.wrong is moved out below, since run_end
  // is handed `parsed`.
  auto end = run_end(run.drill, parsed, run.answers, finished, ended_after, error);
  if (!end) return ApiError{400, error};
  run.finished = end->finished;
  run.ended_after = end->ended_after;
  run.wrong = std::move(parsed.wrong);
  return run;
}

// The result is a view into the argument, so the caller's string must outlive it. With the 7
// characters of "Bearer ", a header of up to 135 bytes is accepted; the bare scheme with nothing
// after it gives an empty view.
std::string_view bearer_token(std::string_view authorization) {
  constexpr std::string_view bearer = "Bearer ";
  if (!authorization.starts_with(bearer) || authorization.size() == bearer.size() ||
      authorization.size() > bearer.size() + max_token_length) {
    return {};
  }
  return authorization.substr(bearer.size());
}

UploadAnswer upload_answer(const RunOutcome& outcome, std::string_view uuid) {
  using Kind = RunOutcome::Kind;
  switch (outcome.kind) {
    case Kind::created:
      return {201, json{{"run", uuid}}.dump()};
    case Kind::existing:
      return {200, json{{"run", uuid}}.dump()};
    case Kind::conflict:
      return {409, error_body("Unter dieser Durchgangsnummer ist schon ein anderer Durchgang gespeichert.").dump()};
    case Kind::wrong_child:
      return {403, error_body("Dieses Kind gehört nicht zur Klasse dieses Geräts.").dump()};
    case Kind::unknown_device:
      return {401, error_body("Der Klassenserver kennt dieses Gerät nicht (mehr). Mit dem Beitrittslink der Klasse "
                              "lässt es sich wieder anmelden.")
                       .dump()};
    case Kind::revoked:
      return {401, error_body("Dieses Gerät ist bei der Klasse abgemeldet. Mit dem Beitrittslink der Klasse lässt "
                              "es sich wieder anmelden.")
                       .dump()};
    // Milliseconds are rounded up, so that the device is not told to come back too early: 1500
    // gives (1500 + 999) / 1000 = 2. At least 1 is sent, because 0 would mean no Retry-After
    // header.
    case Kind::quota:
      return {429,
              error_body("Dieses Gerät hat in kurzer Zeit zu viele Durchgänge gesendet. Es sendet sie später von "
                         "selbst noch einmal.")
                  .dump(),
              static_cast<long>(std::max<Millis>(1, (outcome.retry_after + 999) / 1000))};
    case Kind::unavailable:
      break;
  }
  return {503, error_body(app_parts::storage_message).dump(), retry_after_seconds};
}

using namespace app_parts;

void App::Impl::join(const Request& req, Response& res) {
  if (req.body.size() > max_join_body) return json_error(res, 413, "Die Anfrage ist zu groß.");
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return json_error(res, 400, "Der Inhalt ist kein gültiges JSON-Objekt.");
  auto secret = body.find("join");
  if (secret == body.end() || !secret->is_string() || secret->get_ref<const std::string&>().empty() ||
      secret->get_ref<const std::string&>().size() > max_token_length) {
    return json_error(res, 400, "„join“ muss der Code aus dem Beitrittslink sein.");
  }
  // The device's own name ("Tablet 7"), optional: older devices send none.
  std::string name;
  if (auto field = body.find("name"); field != body.end()) {
    if (!field->is_string()) return json_error(res, 400, "„name“ muss der Name des Geräts sein (ein Text).");
    std::string error;
    auto cleaned = clean_device_name(field->get_ref<const std::string&>(), error);
    if (!cleaned) return json_error(res, 400, "„name“: " + error);
    name = std::move(*cleaned);
  }
  auto found = store.class_by_join_hash(token_hash(secret->get<std::string>()));
  if (!found) {
    return json_error(res, 401, "Dieser Beitrittslink gilt nicht (mehr). Bitte die Lehrkraft um einen neuen.");
  }
  // The plain token leaves only in this answer; the store is given its hash.
  std::string token = random_token(32);
  store.add_device(found->id, token_hash(token), now(), name);
  json children = json::array();
  for (const auto& c : store.children_of(found->id)) children.push_back({{"id", c.id}, {"name", c.name}});
  send_json(res, 201, json{{"token", token}, {"class", {{"name", found->name}}}, {"children", children}});
}

// A path that does not reach the queue replies here itself; once the run is queued, the reply is
// left to on_stored. That may be after this method has returned, so `reply` holds the request and
// `respond` by value.
void App::Impl::upload(std::shared_ptr<Request> req, HttpRespond respond) {
  auto reply = [req, respond](Response res) { respond(finished(*req, std::move(res))); };
  Response res;
  if (req->body.size() > max_upload_body) {
    json_error(res, 413, "Die Anfrage ist zu groß.");
    return reply(std::move(res));
  }
  // Needs a name of its own: `token` is a view into this string and is used down to the submit
  // call.
  const std::string authorization = req->header("Authorization");
  const std::string_view token = bearer_token(authorization);
  if (token.empty()) {
    json_error(res, 401, "Das Gerät hat sich nicht angemeldet (Authorization: Bearer fehlt).");
    return reply(std::move(res));
  }
  auto parsed = parse_upload(req->body);
  if (auto* error = std::get_if<ApiError>(&parsed)) {
    json_error(res, error->status, error->message);
    return reply(std::move(res));
  }
  NewRun& run = std::get<NewRun>(parsed);
  run.received = now();
  // Copied, like `shown`, before `run` is moved into the queue, since the callback needs both.
  std::string uuid = run.uuid;
  // What an open class page shows of it, once stored.
  LiveRun shown = live_run(run);
  // The device is looked up by the writer, in the batch's transaction.
  auto on_stored = [live = live, reply, uuid, shown](const RunOutcome& outcome) mutable {
    if (outcome.kind == RunOutcome::Kind::unavailable) {
      std::cerr << "classroom: Durchgang nicht gespeichert: " << outcome.message << std::endl;
    }
    // Only a new run is published, so sending it again does not show it twice on an open page. Its
    // id is first known from the outcome.
    if (outcome.kind == RunOutcome::Kind::created) {
      shown.run_id = outcome.run_id;
      live->publish(outcome.class_id, shown);
    }
    UploadAnswer answer = upload_answer(outcome, uuid);
    Response done;
    done.status = answer.status;
    done.set_content(std::move(answer.body), "application/json");
    if (answer.retry_after > 0) done.headers.set("Retry-After", std::to_string(answer.retry_after));
    reply(std::move(done));
  };
  const bool queued = writer.submit(token_hash(token), std::move(run), std::move(on_stored));
  if (!queued) {
    // The writer's queue is full (or it stops): the device keeps the run.
    json_error(res, 503, storage_message);
    res.headers.set("Retry-After", std::to_string(retry_after_seconds));
    reply(std::move(res));
  }
}

void App::Impl::health(const Request&, Response& res) {
  // The ok goes out only when check() returns without an exception.
  store.check();
  send_json(res, 200, json{{"status", "ok"}});
}

}  // namespace drills::classroom
