/*
 * Loads a folder of web files into memory and answers lookups from there. load walks the folder
 * and sends each candidate through inside, which follows links and refuses targets beyond the
 * root; what passes is stored with its type, tag and optional gzip twin under its URL path. find
 * then searches that map alone, and accepts_gzip reads from a request header whether the twin may
 * be sent. Problems while loading raise no message: the file concerned is left out.
 */
#include "classroom/web_files.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace drills::classroom {

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// One dotted part anywhere in the path is enough, so "a/.cache/b.js" is hidden as well as ".env".
bool hidden(const std::filesystem::path& relative) {
  for (const auto& part : relative) {
    if (part.string().starts_with(".")) return true;
  }
  return false;
}

// A file's bytes; none when it cannot be read whole.
std::shared_ptr<const std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return nullptr;
  return std::make_shared<const std::string>(std::move(bytes).str());
}

// FNV-1a: the ETag changes with the bytes, whatever their time says.
std::string etag_of(const std::string& bytes) {
  // The standard 64-bit FNV-1a start value and prime. The product is meant to overflow: unsigned
  // arithmetic wraps.
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  char text[40];
  // The quotes belong to the ETag syntax. At its longest the text takes 35 characters and the
  // ending null, which fits the buffer.
  std::snprintf(text, sizeof text, "\"%zx-%016llx\"", bytes.size(), static_cast<unsigned long long>(hash));
  return text;
}

// The file a path names, if it is a regular file inside `root` (a
// canonical folder) once every link is followed.
std::optional<std::filesystem::path> inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code error;
  auto real = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(real, error)) return std::nullopt;
  // Both paths are canonical here, so comparing names suffices: with root "/srv/web",
  // "/srv/web/a.js" gives "a.js", while "/srv/x.js" gives "../x.js" and is refused.
  auto relative = real.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return real;
}

}  // namespace

std::string content_type_of(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  auto found = types.find(lower(file.extension().string()));
  return found != types.end() ? found->second : "application/octet-stream";
}

WebFiles WebFiles::load(const std::filesystem::path& folder) {
  WebFiles files;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return files;
  const auto root = std::filesystem::canonical(folder, error);
  if (error) return files;
  std::filesystem::recursive_directory_iterator it(folder, error), end;
  // A step that fails ends the walk; the files gathered until then are kept.
  for (; !error && it != end; it.increment(error)) {
    const auto& entry = *it;
    // Lexically: a link keeps its own name.
    auto relative = entry.path().lexically_relative(folder);
    if (hidden(relative)) {
      // Entries below a hidden folder would be skipped anyway, since their path holds the dotted
      // part; this spares walking them.
      if (entry.is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    // A link to a file inside the folder is served, one to anywhere else
    // is not, and a link to a folder is not walked into.
    if (entry.path().extension() == ".gz") continue;
    auto real = inside(entry.path(), root);
    if (!real) continue;
    WebFile file;
    file.bytes = read_bytes(*real);
    if (!file.bytes) continue;
    // The type follows the name in the URL, not the name of a link's target.
    file.content_type = content_type_of(entry.path());
    auto gzip = entry.path();
    gzip += ".gz";
    if (auto real_gzip = inside(gzip, root)) file.gzip_bytes = read_bytes(*real_gzip);
    file.etag = etag_of(*file.bytes);
    files.files_.emplace("/" + relative.generic_string(), std::move(file));
  }
  return files;
}

const WebFile* WebFiles::find(const std::string& url_path) const {
  auto found = files_.find(url_path == "/" ? "/index.html" : url_path);
  return found != files_.end() ? &found->second : nullptr;
}

bool accepts_gzip(const std::string& accept_encoding) {
  size_t start = 0;
  // The "<=" gives an empty header one pass with an empty item, which matches nothing. For "br,
  // gzip;q=0.5" the first item is passed over and the second yields 0.5, hence true.
  while (start <= accept_encoding.size()) {
    size_t end = accept_encoding.find(',', start);
    if (end == std::string::npos) end = accept_encoding.size();
    std::string item = trim(std::string_view(accept_encoding).substr(start, end - start));
    std::string name = lower(trim(item.substr(0, item.find(';'))));
    if (name == "gzip" || name == "*") {
      auto q = item.find(";");
      if (q == std::string::npos) return true;
      std::string parameter = trim(item.substr(q + 1));
      if (!parameter.starts_with("q=")) return true;
      // stod throws when there is no number or it is out of range; the item then counts as a
      // refusal.
      try {
        return std::stod(parameter.substr(2)) > 0;
      } catch (const std::exception&) {
        return false;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace drills::classroom
