#pragma once

#include <string>

#include "platform/platform.h"

namespace drills::quizrun {

// Writes the frame as an 8-bit indexed PNG: the pixels are the colour
// indices, the 16-entry palette the palette in force. Returns false with a
// message on failure.
bool write_png(const std::string& path, const Frame& frame, std::string& error);

}  // namespace drills::quizrun
