// The web app's files: the web build's folder, read once at start into a
// fixed map from URL path to file. A request's path is only ever looked up
// in the map, never joined to a folder, so it cannot reach any other file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace drills::classroom {

struct WebFile {
  std::filesystem::path path;
  std::optional<std::filesystem::path> gzip;  // X.gz beside X
  std::string content_type;
  std::string etag;  // from size and time of change, as found at start
};

class WebFiles {
 public:
  WebFiles() = default;
  // Reads the folder's file list (regular files, no hidden ones, links
  // only to regular files). A missing folder gives an empty map.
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
