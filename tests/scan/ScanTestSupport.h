// What the scan tests share across the systems: file contents with and without duplicates, the
// report lines the scan writes, a whole scan run on a fresh report, and a whole listing read into
// a map. Paths are built with the system's separator (test::TempDir, test::NativePath), so the
// expected report lines read as the system writes its paths. Single-threaded use only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scan/FindFileW.h"
#include "scan/FolderScan.h"
#include "tests/engine/EngineTestUtil.h"

namespace qm::test {

// Content with one duplicate line, and that content fixed.
inline const std::string kDup = "alpha\nbeta\nalpha\n";
inline const std::string kDupFixed = "alpha\nbeta\n";
// Content without duplicates, in a form any rewrite would change (LF, lone CR, no final break,
// not sorted).
inline const std::string kClean = "zeta\nalpha\rbeta";

// The report line of a fixed file.
inline std::string Fixed(const std::string& path, int n) {
    return path + " -> Fixed " + std::to_string(n) + " duplicate lines.";
}

// The report line of a link that leads out of the scanned folder.
inline std::string LinkOut(const std::string& path) {
    return path + " -> Not fixed: a link out of the folder.";
}

// Runs one scan into a fresh report and returns the report's lines.
inline std::vector<std::string> Scan(const TScanParams& params, TScanProgress* progress = nullptr) {
    TLineList log;
    std::atomic<bool> stop{false};
    ScanFolder(params, log, stop, progress);
    return Lines(log);
}

inline TScanParams Params(const std::string& folder, const std::string& mask,
                          bool subfolders = false) {
    TScanParams p;
    p.Folder = folder;
    p.Mask = mask;
    p.Subfolders = subfolders;
    return p;
}

// The lines, indented, one per line: for failure messages and for a child's output.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += "  " + l + "\n";
    return s;
}

// `path` with every backslash turned into a forward slash (Windows takes either).
inline std::string ForwardSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// Every entry FindFirstW/FindNextW yield for `pattern`, by name, with its attributes; checks on
// the way that no name comes twice, that the end stays the end and that closing is final.
inline std::map<std::string, std::uint32_t> ListAll(const std::string& pattern,
                                                    std::uint32_t requested,
                                                    int* firstResult = nullptr) {
    std::map<std::string, std::uint32_t> seen;
    TSearchRecW rec;
    int rc = FindFirstW(pattern, requested, rec);
    if (firstResult != nullptr)
        *firstResult = rc;
    if (rc == 0) {
        do {
            EXPECT_EQ(seen.count(rec.Name), 0u) << "listed twice: " << rec.Name;
            seen[rec.Name] = rec.Attr;
        } while (FindNextW(rec) == 0);
        EXPECT_EQ(FindNextW(rec), kNoMoreFiles) << "the end stays the end";
    } else {
        EXPECT_EQ(rec.FindHandle, nullptr) << "a failed FindFirstW leaves no listing open";
    }
    FindCloseW(rec);
    EXPECT_EQ(rec.FindHandle, nullptr);
    FindCloseW(rec);  // a second close does nothing
    return seen;
}

// The attributes of the file pass and of the subfolder pass of the walk.
inline constexpr std::uint32_t kFilePass =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrArchive;
inline constexpr std::uint32_t kFolderPass = kAttrFolder;

}  // namespace qm::test
