// The web app's files, read into memory at start (web_files.h), and the
// teacher pages' style sheet, compiled in.
#include "classroom/app_parts.h"

namespace drills::classroom {

// The style sheet, compiled in from teacher.css.
extern const std::string_view teacher_css;

namespace {

using namespace app_parts;

// The web app's own pages need WebAssembly and blob: images for the log
// download; their meta policy says so, and this header must not take it
// away.
constexpr const char* app_policy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' blob:; frame-ancestors 'none'";

}  // namespace

void App::Impl::stylesheet(const Request&, Response& res) {
  res.headers.set("Cache-Control", "no-cache");
  res.set_content(std::string(teacher_css), "text/css; charset=utf-8");
}

void App::Impl::live_script_file(const Request&, Response& res) {
  res.headers.set("Cache-Control", "no-cache");
  res.set_content(std::string(live_script), "text/javascript; charset=utf-8");
}

void App::Impl::app_file(const Request& req, Response& res) {
  if (is_api(req)) return json_error(res, 404, "Diese Schnittstelle gibt es nicht.");
  if (req.path.starts_with("/lehrkraft")) {
    return send_html(res, 404, message_page(Viewer{}, "Nicht gefunden", "Diese Seite gibt es nicht."));
  }
  const WebFile* file = web.find(req.path);
  if (!file) {
    if (req.path == "/") {
      return send_html(res, 200,
                       message_page(Viewer{}, "Klassenserver",
                                    "Die Web-App der Übungen ist auf diesem Server nicht eingerichtet. Die Seiten "
                                    "für Lehrkräfte liegen unter /lehrkraft/."));
    }
    return send_html(res, 404, message_page(Viewer{}, "Nicht gefunden", "Diese Datei gibt es nicht."));
  }
  const bool gzip = file->gzip_bytes && accepts_gzip(req.header("Accept-Encoding"));
  const std::string etag = gzip ? file->etag.substr(0, file->etag.size() - 1) + "-gz\"" : file->etag;
  res.headers.set("Content-Security-Policy", app_policy);
  // The service worker keeps the files; the browser asks again each time
  // and gets 304 while nothing changed.
  res.headers.set("Cache-Control", "no-cache");
  res.headers.add("Vary", "Accept-Encoding");
  res.headers.add("ETag", etag);
  if (req.header("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  // The bytes were read at start; the answer shares them.
  if (gzip) res.headers.add("Content-Encoding", "gzip");
  res.headers.set("Content-Type", file->content_type);
  res.shared_body = gzip ? file->gzip_bytes : file->bytes;
}

}  // namespace drills::classroom
