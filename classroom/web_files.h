// The web app's files: the web build's folder, read once at start into a
// fixed map from URL path to the file's bytes. A request's path is only ever looked up
// in the map, never joined to a folder, so it cannot reach any other file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace drills::classroom {

// A file's bytes as read at start, and those of its .gz twin: nothing is
// opened at request time, so a file (or link) swapped in later is never
// served, and answers share the bytes instead of copying them.
struct WebFile {
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const std::string> gzip_bytes;  // X.gz beside X; null when none
  std::string content_type;
  std::string etag;  // from the bytes' hash
};

class WebFiles {
 public:
  WebFiles() = default;
  // Reads the folder's files (regular files, no hidden ones, links only to
  // regular files inside the folder). A missing folder gives an empty map.
  static WebFiles load(const std::filesystem::path& folder);

  bool empty() const { return files_.empty(); }
  size_t size() const { return files_.size(); }
  // "/" is index.html.
  const WebFile* find(const std::string& url_path) const;

 private:
  std::map<std::string, WebFile> files_;
};

std::string content_type_of(const std::filesystem::path& file);

// Whether an Accept-Encoding header takes gzip (with a q-value above 0).
bool accepts_gzip(const std::string& accept_encoding);

}  // namespace drills::classroom
