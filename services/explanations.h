// What each error number means for the people in front of the drill: one
// line that names the file and says what they can do, written below the
// unchanged error line. The texts are English message ids; where gettext is
// there and the user's language has a catalog, they come out translated.
//
// The table is plain data so that every front end takes its explanations
// from here: an error number, and a message id in which "{file}" stands
// where the file's name goes (ids without it name no file).
#pragma once

#include <string>
#include <string_view>

namespace drills {

// Marks a message id for the catalog's extraction; the text is unchanged.
constexpr const char* message_id(const char* text) { return text; }

struct ErrorExplanation {
  int error;
  const char* msgid;
};

inline constexpr std::string_view explanation_file_place = "{file}";

// clang-format off
inline constexpr ErrorExplanation error_explanations[] = {
    {5, message_id("The drill has met a fault of its own (a value out of range). Please report this line to its makers.")},
    {6, message_id("Too many answers were counted in one run. Start the drill again.")},
    {51, message_id("The file {file} could not be written (the system lost track of it). Start the drill again.")},
    {53, message_id("The picture file is missing (looked for: {file}). Copy bild.dat into this folder, or run tools/install.sh again (where the drills came as a package, install that package again).")},
    {54, message_id("The picture file {file} is damaged (empty or not a picture). Copy a good bild.dat there, or run tools/install.sh again (where the drills came as a package, install that package again).")},
    {57, message_id("The disk that holds {file} reports damage. Copy what you need from it elsewhere and have the disk checked.")},
    {61, message_id("The disk is full: {file} could not be written completely. Delete files you no longer need and start the drill again.")},
    {64, message_id("The file name {file} is not allowed (empty, or with * or ?). Please report this line to the drill's makers.")},
    {67, message_id("Too many files are open to open {file}. Close other programs and start the drill again.")},
    {68, message_id("{file} is not an ordinary file but a device or a special file. Rename or delete it.")},
    {70, message_id("The file {file} is write-protected or in use elsewhere. Is the drive write-protected, or the file open in another program? Close the other program, or start the drill in a folder of your own.")},
    {71, message_id("The drive of {file} is not ready. Is the USB stick or disc in its place? Put it in and start the drill again.")},
    {72, message_id("The medium failed while {file} was read or written. Was the USB stick pulled out, or is the disk faulty? Put the stick back and start the drill again; if it happens again, have the disk checked.")},
    {75, message_id("Access to {file} is refused. Is the folder write-protected, or is the file read-only, a folder, or another user's link? Start the drill from the menu, or in a folder of your own.")},
    {76, message_id("The folder of {file} does not exist. Start the drill in a folder that exists (from the menu it starts in your home folder).")},
    {201, message_id("A drawing could not be finished (a fill ran over). This is a fault of the drill: please report this line to its makers.")},
};
// clang-format on

// The message id of an error number; nullptr when it has none.
const char* explanation_msgid(int error);

// The message in the user's language: the catalog's translation where one
// is bound (desktop/messages.h binds it), else the id itself. The web build
// has no gettext and always gives the id.
const char* translated(const char* msgid);

// The explanation of `error` in the user's language, with `file` in its
// place and any control character in the name shown as "?". Empty when the
// number has no explanation, or when it names a file and none is given.
std::string explain_error(int error, std::string_view file);

// `name` as a full path: relative names are taken from the current folder,
// so that a parent can find the file.
std::string full_path(std::string_view name);

}  // namespace drills
