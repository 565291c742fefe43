// The programs' own messages in the user's language: what the drills say
// around their screens (no display, no sound, the explanation below an
// error line, the history of logs). The drills' screen and log texts are
// theirs and never change.
#pragma once

#include <string>

namespace drills::desktop {

// Takes the language of the user's locale (LANG, LC_ALL, LC_MESSAGES,
// LANGUAGE) for the messages, from the catalogs beside the program: those
// installed under share/locale, or the build tree's. Only the messages
// change: numbers, character classes and everything else the drills print
// or write stay as they are. Where the locale is not installed, or no
// catalog has its language, the messages stay in English.
void use_user_language();

namespace detail {

// The folder of the catalogs for the program at `program` (its full path):
// the first of the places relative to it that exists; empty when none does.
std::string catalog_folder(const std::string& program);

}  // namespace detail

}  // namespace drills::desktop
