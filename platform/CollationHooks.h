// Test hook of the collation on ICU (platform/posix/Collation.cpp): a switch that leaves the
// ASCII sort-key table unused, so that tests can compare its keys and orders with ICU's own.
// Not on Windows. Platform-private: only tests use it.
//
// Thread safety: may be called from any thread; it applies to the sort keys asked for after it.
#pragma once

namespace qm::platform::collation_hooks {

// With false, ICU makes every sort key; with true (the default) pure-ASCII lines take their keys
// from the table wherever the locale has one.
void UseAsciiTable(bool on);

}  // namespace qm::platform::collation_hooks
