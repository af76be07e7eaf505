// The program's entry in the desktop's "Open With" list: the desktop entry file
// "Quillmere.desktop" in the user's applications folder ($XDG_DATA_HOME/applications, by default
// ~/.local/share/applications). It starts the program with the chosen file on its command line.
// Its name is the installed entry's, so the user's entry takes that one's place in the menus
// while it exists; it carries the same icon and categories.
//
// On Windows it is the shell shortcut "Quillmere.lnk" in the user's SendTo folder (the shell's
// SendTo menu), targeting the running program with its folder as the working folder; the
// desktop entry texts below are then unused.
//
// Thread safety: the functions keep no state; call them from one thread at a time per folder.
#pragma once

#include <string>

namespace qm {

// The user's applications folder, without a trailing "/": $XDG_DATA_HOME/applications when
// XDG_DATA_HOME is an absolute path, else $HOME/.local/share/applications; "" when neither
// names a folder. On Windows the SendTo folder as the shell names it ("" when it names none).
std::string SendToFolder();

// The full path of the entry file, or "" when SendToFolder() is "".
std::string SendToLinkPath();

// `argument` quoted for an Exec line by the Desktop Entry rules, before the string escapes of
// the file format: wrapped in double quotes, with '"', '`', '$' and '\' preceded by a backslash
// and '%' doubled. A program path quoted so is always one argument, taken literally.
std::string QuoteExecArgument(const std::string& argument);

// `value` escaped as a string value of a desktop entry: '\' as "\\", newline as "\n", tab as
// "\t", carriage return as "\r".
std::string EscapeEntryValue(const std::string& value);

// The icon name and the menu categories of the program's desktop entries.
inline constexpr const char* kEntryIcon = "quillmere";
inline constexpr const char* kEntryCategories = "Utility;TextTools;";

// The whole entry for the program at `programPath` (absolute): Type, Name, Exec (the quoted
// path and " %f": the program acts on one file), Path (the program's folder), Icon, Categories,
// MimeType text/plain, Terminal=false.
std::string SendToEntryText(const std::string& programPath);

// Writes the entry for the running program, replacing an existing file of that name (atomic:
// a temporary file renamed over it). Creates the applications folder when it is missing.
// Failures are silent; nothing happens when the folder cannot be named.
// On Windows the shortcut is written through the shell's link object; throws std::runtime_error
// when that object cannot be had (a file that cannot be saved is still silent).
void CreateSendToLink();

// Deletes the entry file if a regular file of that name exists. Failures are silent.
void RemoveSendToLink();

}  // namespace qm
