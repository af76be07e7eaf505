// The per-user settings store of the window program: five yes/no values in the INI file
// $XDG_CONFIG_HOME/Brantwick/Quillmere.conf (default ~/.config/Brantwick/Quillmere.conf), read
// and written through QSettings in its INI format. No copy is kept in memory: every call opens the
// store, does its one read or write, syncs and closes it, so a read sees the file as it is now and
// a write is on disk when the call returns.
//
// Value names: "EulaAccepted", "SendTo", "EnableSort", "IgnoreEmptyLines", "RemoveEmptyLines".
// A value is a number when its text is a decimal integer from 0 to 4294967295; 0 means no,
// anything else yes. A write stores "0" or "1".
//
// On Windows the store is the registry key HKEY_CURRENT_USER\Software\Brantwick\Quillmere,
// through QSettings in its native format: every call opens (or creates) the key, and a value is
// a number when it is a REG_DWORD. A value of another type reads as "Failed to get data for '%s'"
// when its data takes more than four bytes, else as "Invalid data type for '%s'"; a write
// stores a REG_DWORD 1 or 0. A key that cannot be opened or created with write access makes the
// store unavailable, as an unwritable file does here.
//
// Thread safety: main thread only; calls must not overlap.
#pragma once

#include <stdexcept>
#include <string>

namespace qm {

// The error of a failed read or write; what() is the user-facing text, e.g.
// "Invalid data type for 'EnableSort'".
class ERegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Returns true iff the value `name` exists and holds a number other than 0. A missing value reads
// as false, and so does every value when the store's folder or file cannot be created or written
// (a folder or file without any write bit counts as not writable). Creates the store's folder and
// an empty file when they are missing.
// Throws ERegistryError "Failed to get data for '<name>'" for a decimal integer outside
// 0..4294967295 and "Invalid data type for '<name>'" for any other text or non-text value.
bool LoadRegBool(const std::string& name);

// Stores `value` under `name` as "1" or "0", replacing whatever was stored there. Does nothing,
// silently, when the store's folder or file cannot be created or written.
// Throws ERegistryError "Failed to set data for '<name>'" when the write fails otherwise; the
// file is then as it was. Lines the settings format cannot read (text without "=", comments) do
// not make a write fail; the rewritten file no longer holds them, every value and section does.
// Other values keep their text.
void SaveRegBool(const std::string& name, bool value);

// The full path of the store's file (on Windows the key's, "\HKEY_CURRENT_USER\Software\...").
std::string SettingsFilePath();

}  // namespace qm
