// The devices' side of the class server: what a tablet or a desktop drill
// sends (POST /api/v1/devices to join, POST /api/v1/runs per run) read
// into the store's terms, and the answer an upload's outcome gets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "classroom/store.h"

namespace drills::classroom {

// Size limits of the requests. An upload is the log in base64 (a third
// more than 64 KiB) and a little JSON around it.
inline constexpr size_t max_upload_body = 96 * 1024;
inline constexpr size_t max_join_body = 4 * 1024;

// The longest token or secret a request may bring; longer ones are not
// looked up at all.
inline constexpr size_t max_token_length = 128;

// Why an upload is not taken: its status and German message.
struct ApiError {
  int status = 400;
  std::string message;
};

// The body of POST /api/v1/runs as the run to store (`received` not yet
// set), or why it is none. Only the JSON: the device and the store are the
// caller's.
std::variant<NewRun, ApiError> parse_upload(std::string_view body);

// The token of an "Authorization: Bearer TOKEN" header; empty when there
// is none or it is too long to be one.
std::string_view bearer_token(std::string_view authorization);

// What the device hears for an upload's outcome: the status, the JSON body
// and, for 429 and 503, the seconds of Retry-After (0: none).
struct UploadAnswer {
  int status = 500;
  std::string body;
  long retry_after = 0;
};
UploadAnswer upload_answer(const RunOutcome& outcome, std::string_view uuid);

// A device that could not be answered for want of storage or room tries
// again after this many seconds.
inline constexpr long retry_after_seconds = 30;

}  // namespace drills::classroom
