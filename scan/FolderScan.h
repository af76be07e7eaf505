// The folder scan: fixes in place every regular file of a folder (and, on request, of every
// folder below it) whose name matches a mask. A file from which duplicate removal takes at least
// one line is first copied to path + ".bak", then rewritten; a report line names it. Files that
// lose no line are not touched. The scan reads, writes and enters only what lies inside the
// folder it was given: a symbolic link that leads out of it is reported and passed over.
//
// Usage from a worker thread:
//
//     TScanParams params = ...;        // copied before the worker starts; only read by the scan
//     TScanProgress progress;          // optional; its counters may be read from any thread
//     std::atomic<bool> stop{false};   // raised by another thread to end the scan early
//     ScanFolder(params, scanLog, stop, &progress);   // returns when the walk has ended
//
// Thread safety: ScanFolder only reads `params` and `stopRequested`, only appends to `scanLog`
// (which no other thread may touch until ScanFolder has returned) and only increments the
// counters of `progress`. No lock is taken. ScanFolder never throws: every failure is either a
// report line or silence, as documented below, and the call always returns. The caller owns
// every argument and keeps it alive for the whole call.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "engine/Duplicates.h"
#include "engine/LineList.h"

namespace qm {

// What one scan works with.
struct TScanParams {
    std::string Folder;  // the folder to scan, as typed (not trimmed)
    std::string Mask;    // file-name mask, as typed (not trimmed); see MatchesMask in FindFileW.h
    bool Subfolders = false;  // also scan every folder below, at any depth
    TFixOptions Fix;          // how each file is fixed
};

// Live counters of a running scan, and an optional observer of the walk.
struct TScanProgress {
    // Files handed to the per-file step so far (matching regular files), and how many of them
    // were rewritten. Incremented by the scan after each file's step has ended.
    std::atomic<std::size_t> FilesChecked{0};
    std::atomic<std::size_t> FilesFixed{0};

    // If set, called on the scanning thread with a file's path right before its step begins
    // (after the stop flag was tested). The step then runs to its end whatever the callback does
    // to the stop flag. An exception it throws ends that file's step before it begins.
    std::function<void(const std::string& path)> FileStarting;
};

// Result of the per-file step.
enum class TFixResult {
    Untouched,  // no regular file there, or no line removed: nothing written
    Fixed,      // backup made (if asked), file rewritten, "Fixed" line appended
    NotFixed,   // the file could not be loaded, or lines would go but the backup or the save
                // failed: file as it was, "Not fixed" line appended
};

// Runs one scan of params.Folder with params.Mask. The base path is the folder with the system's
// separator ("/"; on Windows "\\") appended unless it already ends in a separator; report paths
// read base path + name. An empty folder names no folder and scans nothing.
// In each folder the matching files come first, in listing order, then (with Subfolders) each
// subfolder in listing order, depth first. Entries whose name starts with "." (on Windows also
// those with the hidden or system attribute) are files like any other but are never entered as
// folders (the top folder itself may be one). Only regular files are fixed: FIFOs, sockets and
// devices are passed over. A symbolic link to a regular file or a folder is fixed or entered like
// one when its target, every link followed, lies inside params.Folder (resolved the same way) or
// is that folder; a link whose target lies outside is never read, written or entered, and gets
// the report line
//     path + " -> Not fixed: a link out of the folder."
// (escaped as below; a link to a folder only with Subfolders, when the walk would enter it). The
// target is resolved when the walk reaches the entry: a link changed between that moment and the
// file's step is not noticed. Each folder (same device and inode) is entered at most once per scan,
// under the first name the walk reaches it by: neither a link loop nor several links to one folder
// make the walk check a file twice. A mask containing a separator names no file. `stopRequested` is
// tested before each file and each subfolder; the file at hand is always finished. A folder that
// cannot be listed contributes nothing, without a report line. REQUIRES: the sorted flag of
// `scanLog` is off (report lines are appended).
void ScanFolder(const TScanParams& params, TLineList& scanLog,
                const std::atomic<bool>& stopRequested, TScanProgress* progress = nullptr);

// The per-file step. Loads the file at `path` once (nothing there, or no regular file: left
// alone silently), runs duplicate removal (RemoveDuplicates) with `options`, and if the line
// count went down: saves the lines over the file, with the loaded bytes written to path + ".bak"
// first when `backup` is on (replacing an older backup only once the save is settled), and
// appends to `reportList` one of
//     path + " -> Fixed " + N + " duplicate lines."        (N = lines removed)
//     path + " -> Not fixed: " + the load error's text    (a regular file that could not be
//                                      read, e.g. "Cannot open file "ABSPATH". Permission denied.")
//     path + " -> Not fixed: " + the save error's text    (the file is left as it was; e.g.
//                                      "the file changed while it was being fixed." when another
//                                      process wrote to it between the load and the save, or
//                                      "Cannot create file "...". The file has several hard
//                                      links, which replacing it would split.")
//     path + " -> Not fixed: Cannot create backup file \"" + path + ".bak\"."
//                                      (the copy failed; the file is not rewritten without it)
// where a "Not fixed" line always ends with exactly one full stop (one is added to an error text
// that has none), with every LF and CR of the line written as \n and \r, and on POSIX, where a name
// may hold a backslash, every backslash as \\ (the second byte of a double-byte character
// excepted), so each report line is one line of text whatever the name. On Windows a backslash
// only separates the parts of a path and stays as it is: the path reads as the system writes it.
// Other errors (memory exhausted) propagate; the file is then either as it was or wholly rewritten,
// never half written. REQUIRES: the sorted flag of `reportList` is off.
TFixResult FixFileInPlace(const std::string& path, bool backup, TLineList& reportList,
                          const TFixOptions& options);

}  // namespace qm
