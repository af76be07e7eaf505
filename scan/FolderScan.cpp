#include "scan/FolderScan.h"

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "engine/Duplicates.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Listing.h"
#include "scan/FindFileW.h"

namespace qm {

namespace {

// Requested attributes of the two passes: the file pass takes every entry but folders (hidden
// and read-only files included), the subfolder pass passes over hidden entries.
constexpr std::uint32_t kFilePassAttrs =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrArchive;
constexpr std::uint32_t kFolderPassAttrs = kAttrFolder;

// A folder's device and inode.
using TFolderId = std::pair<std::uint64_t, std::uint64_t>;

// Whether `path` holds a path separator. Characters are stepped in the locale's character set,
// so the second byte of a double-byte character is never taken for a backslash.
bool HasSeparator(const std::string& path) {
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t n = platform::CharLength(path.data() + i, path.size() - i);
        if (n == 1 && platform::IsPathSeparator(path[i]))
            return true;
        i += n;
    }
    return false;
}

// `folder` with the system's separator appended, unless its last character already is one.
std::string FolderPrefix(const std::string& folder) {
    std::size_t last = folder.size();
    for (std::size_t i = 0; i < folder.size();) {
        last = i;
        i += platform::CharLength(folder.data() + i, folder.size() - i);
    }
    if (last < folder.size() && last + 1 == folder.size() &&
        platform::IsPathSeparator(folder[last]))
        return folder;
    return folder + platform::PathSeparator();
}

// Appends `line` to the report with every LF and CR written as \n and \r, and every backslash
// as \\ where a name may hold one (not on Windows, where it only separates the parts of a path
// and a path is shown as the system writes it): a file name may hold line breaks, and the report
// keeps exactly one line per file. Characters are stepped in the locale's character set, so the
// second byte of a double-byte character is never taken for a backslash.
void AddReportLine(TLineList& report, const std::string& line) {
    const bool escapeBackslash = !platform::IsPathSeparator('\\');
    std::string shown;
    shown.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t n = platform::CharLength(line.data() + i, line.size() - i);
        const char c = line[i];
        if (n == 1 && c == '\\' && escapeBackslash)
            shown += "\\\\";
        else if (n == 1 && c == '\n')
            shown += "\\n";
        else if (n == 1 && c == '\r')
            shown += "\\r";
        else
            shown.append(line, i, n);
        i += n;
    }
    report.AddLine(shown);
}

// Appends the report line of a file that was left as it was, naming the reason; the line ends
// with exactly one full stop, whether or not the reason's text brings its own.
void AddNotFixedLine(TLineList& report, const std::string& path, const std::string& reason) {
    std::string line = path + " -> Not fixed: " + reason;
    if (line.back() != '.')
        line += '.';
    AddReportLine(report, line);
}

// The reason given for an entry that the scan does not follow because it leads out of the folder.
constexpr const char* kLinkOutText = "a link out of the folder";

// One scan: the parameters, the report, the stop flag and the folders entered so far.
class TFolderWalk {
  public:
    TFolderWalk(const TScanParams& params, TLineList& scanLog,
                const std::atomic<bool>& stopRequested, TScanProgress* progress)
        : params_(params), scanLog_(scanLog), stop_(stopRequested), progress_(progress) {}

    void Run() {
        if (params_.Folder.empty())
            return;
        TFolderId top{};
        if (platform::FolderIdentity(params_.Folder, top.first, top.second))
            entered_.insert(top);
        if (!platform::ResolvedPath(params_.Folder, realTop_))
            realTop_.clear();  // nothing can be shown to lie inside: every link is kept out
        ScanFolder(params_.Folder, params_.Mask, params_.Subfolders);
    }

  private:
    bool StopRequested() const { return stop_.load(); }

    // Whether the listed entry at `path` may be fixed or entered: anything but a symbolic link
    // may; a link only when its target lies inside the scanned folder (or is that folder). A link
    // leading out is reported and passed over, so that nothing outside is ever read or written.
    bool MayFollow(const std::string& path, const TFindDataW& entry) {
        if (!entry.IsSymbolicLink)
            return true;
        std::string real;
        if (!realTop_.empty() && platform::ResolvedPath(path, real)) {
            if (real == realTop_)
                return true;
            const std::string prefix = FolderPrefix(realTop_);
            if (real.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        AddNotFixedLine(scanLog_, path, kLinkOutText);
        return false;
    }

    // FindFirstW, with a listing that cannot even be held in memory counted as one that failed.
    static int OpenListing(const std::string& pattern, std::uint32_t requested, TSearchRecW& rec) {
        try {
            return FindFirstW(pattern, requested, rec);
        } catch (...) {
            FindCloseW(rec);
            return ENOMEM;
        }
    }

    void FixOne(const std::string& path) {
        TFixResult result = TFixResult::Untouched;
        try {
            if (progress_ != nullptr && progress_->FileStarting)
                progress_->FileStarting(path);
            result = FixFileInPlace(path, true, scanLog_, params_.Fix);
        } catch (...) {
            // The file's step ended early without writing over it; the walk goes on.
        }
        if (progress_ != nullptr) {
            if (result == TFixResult::Fixed)
                ++progress_->FilesFixed;
            ++progress_->FilesChecked;
        }
    }

    void ScanFolder(const std::string& folder, const std::string& mask, bool subfolders) {
        const std::string base = FolderPrefix(folder);

        if (!HasSeparator(mask)) {
            TSearchRecW rec;
            if (OpenListing(base + mask, kFilePassAttrs, rec) == 0) {
                do {
                    if (StopRequested())
                        break;
                    if (rec.FindData.IsRegularFile && MayFollow(base + rec.Name, rec.FindData))
                        FixOne(base + rec.Name);
                } while (FindNextW(rec) == 0);
            }
            FindCloseW(rec);
        }

        if (StopRequested() || !subfolders)
            return;

        TSearchRecW rec;
        if (OpenListing(base + "*.*", kFolderPassAttrs, rec) == 0) {
            do {
                if (StopRequested())
                    break;
                if ((rec.Attr & kAttrFolder) == 0 || rec.Name == "." || rec.Name == "..")
                    continue;
                if (!MayFollow(base + rec.Name, rec.FindData))
                    continue;
                // Each folder is entered once per scan, however many links lead to it: a link
                // loop ends, and a folder that several links reach is not walked again.
                if (!entered_.insert({rec.FindData.Device, rec.FindData.Inode}).second)
                    continue;
                ScanFolder(base + rec.Name, mask, true);
            } while (FindNextW(rec) == 0);
        }
        FindCloseW(rec);
    }

    const TScanParams& params_;
    TLineList& scanLog_;
    const std::atomic<bool>& stop_;
    TScanProgress* progress_;
    std::set<TFolderId> entered_;
    std::string realTop_;  // the scanned folder, resolved; empty when it cannot be
};

}  // namespace

void ScanFolder(const TScanParams& params, TLineList& scanLog,
                const std::atomic<bool>& stopRequested, TScanProgress* progress) {
    try {
        TFolderWalk(params, scanLog, stopRequested, progress).Run();
    } catch (...) {
        // Only the walk's own bookkeeping can fail here (memory exhausted); the scan ends.
    }
}

TFixResult FixFileInPlace(const std::string& path, bool backup, TLineList& reportList,
                          const TFixOptions& options) {
    if (!platform::FileExists(path))
        return TFixResult::Untouched;

    TLineList lines;
    platform::TFileIdentity loaded;
    try {
        lines.LoadLinesFromFile(path, loaded);
    } catch (const ELineListError& e) {
        AddNotFixedLine(reportList, path, e.what());
        return TFixResult::NotFixed;
    }
    const std::size_t removed = RemoveDuplicates(lines, options);
    if (removed == 0)
        return TFixResult::Untouched;

    // Replaces nothing if the file changed meanwhile; the backup is written only once the
    // replace is settled, and rewriting without it would lose the original for good.
    try {
        lines.SaveLinesToFile(path, loaded, backup ? path + ".bak" : std::string());
    } catch (const EBackupError&) {
        AddNotFixedLine(reportList, path, "Cannot create backup file \"" + path + ".bak\"");
        return TFixResult::NotFixed;
    } catch (const ELineListError& e) {
        AddNotFixedLine(reportList, path, e.what());
        return TFixResult::NotFixed;
    }
    AddReportLine(reportList, path + " -> Fixed " + std::to_string(removed) + " duplicate lines.");
    return TFixResult::Fixed;
}

}  // namespace qm
