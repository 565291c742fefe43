#include "services/log.h"

#include "services/console.h"

namespace drills {

// Placeholder until the log lands.
TextFile::TextFile(Console& console) : console_(console) {}
TextFile::~TextFile() = default;
void TextFile::create(std::string_view, Where) {}
void TextFile::append(std::string_view, Where) {}
void TextFile::write_line(std::string_view, Where) {}
void TextFile::close(Where) {}

WrongAnswerLog::WrongAnswerLog(Console& console, std::string_view file_name)
    : console_(console), file_name_(file_name) {}
void WrongAnswerLog::write_header(std::string_view, int, Where) {}
void WrongAnswerLog::append_line(std::string_view, Where) {}
void WrongAnswerLog::write_footer(long, long, Where) {}

std::string number_text(double value) {
  long v = static_cast<long>(value);
  return (v < 0 ? "-" : " ") + std::to_string(v < 0 ? -v : v);
}

}  // namespace drills
