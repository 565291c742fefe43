#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace drills::quizrun {

// The tones file, written row by row as the tones start: tab-separated,
// header "start_unit divisor sound_units silent_units".
class TonesFile {
 public:
  // Creates the file and writes the header; false with a message when it
  // cannot be created.
  bool open(const std::string& path, std::string& error);
  void add(const ToneStart& tone);
  // False with a message when any of it could not be written.
  bool close(std::string& error);

 private:
  std::string path_;
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
  int write_errno_ = 0;
};

}  // namespace drills::quizrun
