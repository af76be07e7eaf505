#include "ruzerid/Project2.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "BuildSettings.h"
#include "engine/Duplicates.h"
#include "engine/FileErrors.h"
#include "engine/LineList.h"
#include "engine/OutOfCore.h"
#include "engine/Saving.h"
#include "engine/StreamFix.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/LineBreak.h"
#include "platform/TempFiles.h"
#include "ruzerid/MemoryBudget.h"
#include "ruzerid/ProgressLine.h"
#include "ruzerid/uRuzErid.h"

namespace qm {

namespace {

// A switch of the command line: its name, whether it takes the next argument as its value, and
// what it does to the run's switches. A switch with a value (such as a size) is one more row.
struct TSwitch {
    std::string_view Name;
    bool TakesValue;
    void (*Apply)(TRunSwitches& s, const std::string& value);
};

void AskInfo(TRunSwitches& s, TInfoRequest request) {
    if (s.Info == TInfoRequest::None)
        s.Info = request;
}

const TSwitch kSwitches[] = {
    {"-f", true, [](TRunSwitches& s, const std::string& v) { s.InputName = v; }},
    {"-o", true, [](TRunSwitches& s, const std::string& v) { s.OutputName = v; }},
    {"-s", false, [](TRunSwitches& s, const std::string&) { s.Fix.Sort = true; }},
    {"-i", false,
     [](TRunSwitches& s, const std::string&) {
         if (!s.Fix.RemoveBlank)
             s.Fix.IgnoreBlank = true;
     }},
    {"-r", false,
     [](TRunSwitches& s, const std::string&) {
         if (!s.Fix.IgnoreBlank)
             s.Fix.RemoveBlank = true;
     }},
    {"-b", false, [](TRunSwitches& s, const std::string&) { s.Backup = true; }},
    {"--exact", false, [](TRunSwitches& s, const std::string&) { s.Fix.Exact = true; }},
    {"--count", false, [](TRunSwitches& s, const std::string&) { s.Fix.Count = true; }},
    {"--stream", false, [](TRunSwitches& s, const std::string&) { s.Stream = true; }},
    {"-z", false, [](TRunSwitches& s, const std::string&) { s.Fix.RecordEnd = TRecordEnd::Nul; }},
    {"--zero-terminated", false,
     [](TRunSwitches& s, const std::string&) { s.Fix.RecordEnd = TRecordEnd::Nul; }},
    {"--remove-from", true,
     [](TRunSwitches& s, const std::string& v) { s.RemoveFrom.push_back(v); }},
    {"--duplicates", true, [](TRunSwitches& s, const std::string& v) { s.DuplicatesName = v; }},
    {"-q", false, [](TRunSwitches& s, const std::string&) { s.Quiet = true; }},
    {"--memory", true,
     [](TRunSwitches& s, const std::string& v) {
         s.Memory = v;
         s.MemoryGiven = true;
     }},
    {"-T", true, [](TRunSwitches& s, const std::string& v) { s.TemporaryFolder = v; }},
    {"--temporary-directory", true,
     [](TRunSwitches& s, const std::string& v) { s.TemporaryFolder = v; }},
    {"--quiet", false, [](TRunSwitches& s, const std::string&) { s.Quiet = true; }},
    {"-h", false, [](TRunSwitches& s, const std::string&) { AskInfo(s, TInfoRequest::Help); }},
    {"--help", false, [](TRunSwitches& s, const std::string&) { AskInfo(s, TInfoRequest::Help); }},
    {"--version", false,
     [](TRunSwitches& s, const std::string&) { AskInfo(s, TInfoRequest::Version); }},
};

const TSwitch* FindSwitch(const std::string& arg) {
    for (const TSwitch& sw : kSwitches) {
        if (arg == sw.Name)
            return &sw;
    }
    return nullptr;
}

// The message lines of one run, on the stream chosen for them, and the progress line that
// must make way for them.
class TConsole {
  public:
    explicit TConsole(bool toStandardError)
        : fd_(toStandardError ? platform::kStandardError : platform::kStandardOutput) {}

    // Writes `text` and the line break. Throws EConsoleWriteError.
    void Line(std::string_view text) const {
        if (progress_ != nullptr)
            progress_->Erase();
        std::string line(text);
        line += platform::kLineBreak;
        if (platform::TStatus status = platform::WriteFully(fd_, line.data(), line.size());
            !status.Ok()) {
            throw EConsoleWriteError(
                std::string("Cannot write to ") +
                (fd_ == platform::kStandardError ? "standard error. " : "standard output. ") +
                status.Message());
        }
    }

    void SetProgress(TProgressLine* progress) { progress_ = progress; }

  private:
    platform::TFileHandle fd_;
    TProgressLine* progress_ = nullptr;
};

// A line on standard error that nothing can be done about when it fails.
void ReportError(std::string_view message) {
    std::string line(message);
    line += platform::kLineBreak;
    (void)platform::WriteFully(platform::kStandardError, line.data(), line.size());
}

void PrintBanner(const TConsole& out) {
    out.Line("Quillmere (Ruzerid) v1.1");
    out.Line(QM_MAKER_LINE);
    out.Line(QM_HOMEPAGE);
}

void PrintUsage(const TConsole& out) {
    static const char* const kUsage[] = {
        "Usage:",
        " -f C:\\file.ext -> File to check",
        " -o C:\\file_fixed.ext -> Save fixed file as...",
        " -s -> Sort items",
        " -i -> Ignore empty lines",
        " -r -> Remove empty lines",
        " -b -> Backup original file (file.ext.bak)",
        "",
        "Note:",
        "If parameter \"-o\" is not present the original file is overwritten.",
        "",
        "Example:",
        "Remove duplicate lines, sort lines, ignore empty lines and backup original file",
        "quillmere_ruzerid.exe -f \"C:\\file.txt\" -o \"C:\\file_fixed.txt\" -s -i -b",
        "Only sort lines:",
        "quillmere_ruzerid.exe -f \"C:\\file.txt\" -o \"C:\\file_fixed.txt\" -s",
    };
    for (const char* line : kUsage)
        out.Line(line);
}

// The usage text of --help, in the usual form of this system's command-line tools.
void PrintHelp(const TConsole& out) {
    static const char* const kHelp[] = {
        "Usage: quillmere_ruzerid -f FILE [-o OUTPUT] [-s] [-i | -r] [-b] [-q] [--memory SIZE]",
        "       [-T DIR] [--exact] [--remove-from LIST]... [--duplicates DUPS] [--count]",
        "       [--stream] [-z]",
        "Remove duplicate lines from FILE: of every group of equal lines (letters a-z and A-Z",
        "taken as equal regardless of case, unless --exact) the first stays. The result",
        "replaces FILE, or goes to OUTPUT; it goes to standard output when FILE is - or a pipe.",
        "",
        "  -f FILE        the file to check; - reads standard input",
        "  -o OUTPUT      save the result as OUTPUT, not over FILE; - for standard output",
        "  -s             sort the lines before removing duplicates",
        "  -i             ignore empty lines: never remove them as duplicates",
        "  -r             remove empty lines (of -i and -r the first given wins)",
        "  -b             copy FILE to FILE.bak before it is replaced or when lines are removed",
        "      --exact    lines are equal only when byte for byte the same (no case folding)",
        "      --remove-from LIST  remove every line of FILE that equals a line of the file",
        "                 LIST too (may be given several times; LIST is only read)",
        "      --duplicates DUPS  write every line that is removed to the file DUPS, in the",
        "                 order of FILE (also when none is)",
        "      --count    put before each line the number of lines of its group, as uniq -c",
        "                 does (needs -o: the result is no longer the file's text)",
        "      --stream   write each line that stays to standard output as soon as it is",
        "                 read (not with -s or --count; the result must go to standard output)",
        "  -z, --zero-terminated  lines end with a NUL byte, not a line break (CR and LF are",
        "                 ordinary bytes), as find -print0 writes them: in FILE and LIST,",
        "                 and after every line of the result and of DUPS",
        "  -q, --quiet    no banner, progress or result line; errors are still shown",
        "      --memory SIZE  memory the fix may take (512M, 2G); beyond it, temporary files",
        "  -T, --temporary-directory DIR  the folder for those temporary files",
        "  -h, --help     show this help and exit",
        "      --version  show the program's name and version and exit",
        "",
        "When the result goes to standard output, the messages go to standard error.",
        "An input beyond the memory budget is fixed through temporary files in DIR, else in",
        "$TMPDIR (or beside the output when that has more room); with -s it must fit in memory.",
        "",
        "Exit status:",
        "  0  done",
        "  1  a file could not be read or written, or memory ran out",
        "  2  usage error: too few parameters, an unknown switch, a switch without its",
        "     value, FILE or a LIST does not exist, LIST or DUPS is -, --count in place,",
        "     --stream with -s, --count or an output that is not standard output, a bad",
        "     SIZE or DIR",
        "",
        "Examples:",
        "  quillmere_ruzerid -f words.txt -s -b",
        "  zcat words.gz | quillmere_ruzerid -f - -o - > words.txt",
        "  a wordlist minus the lists already tried, compared byte for byte:",
        "  quillmere_ruzerid -f words.txt -o new.txt --exact --remove-from tried1.txt \\",
        "      --remove-from tried2.txt",
        "  the duplicates of a log kept aside:",
        "  quillmere_ruzerid -f app.log -o unique.log --duplicates repeated.log",
        "  how often each line occurs:",
        "  quillmere_ruzerid -f app.log -o - --count -q | sort -rn | head",
        "  each new line of a growing log, once:",
        "  tail -f app.log | quillmere_ruzerid -f - --stream -q",
        "  the names of two searches, each once, byte for byte:",
        "  (find . -name '*.txt' -print0; find . -newer log -print0) |",
        "      quillmere_ruzerid -f - -z --exact -q | xargs -0 ls -l",
    };
    for (const char* line : kHelp)
        out.Line(line);
}

// The console program's own version (its banner's) and then the package's.
void PrintVersion(const TConsole& out) {
    out.Line("quillmere_ruzerid (Quillmere Ruzerid) 1.1");
    out.Line("Quillmere " QM_VERSION);
    out.Line(QM_MAKER_LINE);
}

// True iff `name` names an input the console can read: "-" (standard input), or anything but a
// folder that exists (a regular file, a pipe, a FIFO, a device).
bool InputExists(const std::string& name) {
    if (name == "-")
        return true;
    platform::TFileKind kind = platform::KindOf(name);
    return kind == platform::TFileKind::Regular || kind == platform::TFileKind::Stream;
}

// Where the lines of a run come from and where the result goes.
struct TRunPlan {
    enum class TTarget { File, Stream, StandardOutput, Descriptor };

    bool FromStandardInput = false;  // "-f -", or a name of descriptor 0
    // Another descriptor of the process named as the input (/dev/fd/N): read as a stream.
    platform::TFileHandle InputDescriptor = platform::kNoFile;
    bool InputIsFile = false;  // the input is a regular file: it may be replaced
    TTarget Target = TTarget::File;
    std::string TargetName;  // the file, stream or descriptor written, for all but StandardOutput
    platform::TFileHandle TargetDescriptor = platform::kNoFile;  // for Descriptor
    bool ReplacesInput = false;   // the target is the input file itself
    std::string TemporaryFolder;  // "-T DIR", or "" for the default

    bool ToStandardOutput() const { return Target == TTarget::StandardOutput; }
};

// A named output that is no regular file (a FIFO, a terminal, /dev/null) is written in place;
// when it is the process's standard output, it is treated as standard output. A name of one of
// the process's own descriptors (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N) is that open
// stream, whatever it leads to: read from or written to (appended where it was opened so),
// never replaced.
TRunPlan PlanRun(const TRunSwitches& s) {
    using platform::TFileKind;
    TRunPlan plan;
    platform::TFileHandle fd = platform::kNoFile;
    plan.TemporaryFolder = s.TemporaryFolder;
    plan.FromStandardInput = s.InputName == "-";
    if (!plan.FromStandardInput && platform::IsOwnDescriptorName(s.InputName, fd)) {
        plan.FromStandardInput = fd == platform::kStandardInput;
        if (!plan.FromStandardInput)
            plan.InputDescriptor = fd;
    }
    const bool inputIsStream = plan.FromStandardInput || plan.InputDescriptor != platform::kNoFile;
    const TFileKind input = inputIsStream ? TFileKind::Stream : platform::KindOf(s.InputName);
    plan.InputIsFile = input == TFileKind::Regular;
    if (s.OutputName == "-") {
        plan.Target = TRunPlan::TTarget::StandardOutput;
    } else if (platform::IsOwnDescriptorName(s.OutputName, fd)) {
        plan.Target = fd == platform::kStandardOutput ? TRunPlan::TTarget::StandardOutput
                                                      : TRunPlan::TTarget::Descriptor;
        plan.TargetName = s.OutputName;
        plan.TargetDescriptor = fd;
    } else if (!s.OutputName.empty()) {
        plan.TargetName = s.OutputName;
        if (platform::KindOf(s.OutputName) == TFileKind::Stream) {
            plan.Target = platform::SameFile(s.OutputName, platform::kStandardOutput)
                              ? TRunPlan::TTarget::StandardOutput
                              : TRunPlan::TTarget::Stream;
        }
        plan.ReplacesInput = plan.InputIsFile && plan.Target == TRunPlan::TTarget::File &&
                             platform::SameFile(s.OutputName, s.InputName);
    } else if (input == TFileKind::Stream) {
        // A pipe or standard input has no file to replace.
        plan.Target = TRunPlan::TTarget::StandardOutput;
    } else {
        plan.TargetName = s.InputName;
        plan.ReplacesInput = plan.InputIsFile;
    }
    return plan;
}

// Writes the loaded input `inputName` (`loaded`) to its name + ".bak" on its own, for a result
// that replaces no file. Throws ELineListError when it cannot: nothing is saved then.
void MakeBackup(const std::string& inputName, const platform::TFileIdentity& loaded) {
    const std::string backupName = inputName + ".bak";
    if (platform::TStatus status = platform::BackupFile(inputName, loaded, backupName);
        !status.Ok()) {
        if (status.IsTargetChanged())
            throw ELineListError(kFileChangedText);
        throw EBackupError("Cannot create backup file \"" + backupName + "\". " + status.Message());
    }
}

// The progress line of a run, or null: shown only on a terminal's standard error, and not where
// it would mix with lines the user types in or sees coming out on the same terminal. A display
// that cannot be started (no thread to be had) is done without.
std::unique_ptr<TProgressLine> StartProgress(const TRunSwitches& s, const TRunPlan& plan) {
    using platform::IsTerminal;
    if (s.Quiet || !IsTerminal(platform::kStandardError) ||
        (plan.FromStandardInput && IsTerminal(platform::kStandardInput)) ||
        (plan.ToStandardOutput() && IsTerminal(platform::kStandardOutput))) {
        return nullptr;
    }
    try {
        return std::make_unique<TProgressLine>(platform::kStandardError);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

// RemoveDuplicates with the fix options `fix`, its phase shown on the progress line (may be
// null).
std::size_t RemoveWithProgress(TLineList& lines, const TFixOptions& fix, TProgressLine* progress) {
    if (progress != nullptr) {
        progress->BeginPhase(fix.Sort ? TProgressPhase::Sorting : TProgressPhase::Removing,
                             lines.LineCount());
    }
    return RemoveDuplicates(lines, fix);
}

// `bytes` in MB for a message: whole MB, with one decimal below 10 MB.
std::string MegabytesOf(std::uint64_t bytes) {
    const std::uint64_t tenths = (bytes * 10 + (std::uint64_t{1} << 19)) >> 20;
    if (tenths >= 100)
        return std::to_string(tenths / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The error of a sorted fix whose input does not fit the budget.
[[noreturn]] void ThrowTooLargeToSort(const TRunSwitches& s, const TRunPlan& plan,
                                      std::uint64_t need, std::uint64_t budget) {
    const std::string sizes =
        MegabytesOf(need) + " MB needed, " + MegabytesOf(budget) + " MB available).";
    if (plan.FromStandardInput)
        throw std::runtime_error("Standard input is too large to sort in memory (more than " +
                                 sizes);
    throw std::runtime_error("File \"" + s.InputName + "\" is too large to sort in memory (" +
                             sizes);
}

// Where temporary files go: the folder of -T, else $TMPDIR, or the output's folder when that has
// more room.
std::string TemporaryFolderFor(const TRunPlan& plan) {
    if (!plan.TemporaryFolder.empty())
        return plan.TemporaryFolder;
    std::string folder = platform::TemporaryFolder();
    if (plan.Target == TRunPlan::TTarget::File) {
        const std::string beside = platform::FolderOf(plan.TargetName);
        if (platform::FreeSpace(beside) > platform::FreeSpace(folder))
            folder = beside;
    }
    return folder;
}

// The lines of one run: in memory, or (for an input beyond the budget) an out-of-core fix of
// the input file or of a spill file holding the stream read.
class TRunLines {
  public:
    TRunLines(const TRunSwitches& s, const TRunPlan& plan, TProgressLine* progress,
              std::uint64_t budget)
        : s_(s), plan_(plan), progress_(progress), budget_(budget) {
        lines_.SetProgress(progress);
        lines_.SetRecordEnd(s.Fix.RecordEnd);
        deleted_.SetRecordEnd(s.Fix.RecordEnd);
    }
    ~TRunLines() { platform::CloseFile(input_); }
    TRunLines(const TRunLines&) = delete;
    TRunLines& operator=(const TRunLines&) = delete;

    // Loads the files of --remove-from and the input, and removes duplicates and the lines of
    // those files; returns the number of lines removed.
    std::uint64_t Fix() {
        LoadRemoveLists();
        if (plan_.FromStandardInput || plan_.InputDescriptor != platform::kNoFile ||
            platform::KindOf(s_.InputName) != platform::TFileKind::Regular)
            return FixStream();
        return FixFileInput();
    }

    // Saves the result; with `backup`, the loaded input goes to its name + ".bak" first, once
    // the save is settled (within the save of a file).
    void Save(bool backup) {
        const std::string backupName = backup ? s_.InputName + ".bak" : std::string();
        if (backup && plan_.Target != TRunPlan::TTarget::File)
            MakeBackup(s_.InputName, loaded_);
        if (outOfCore_ == nullptr) {
            SaveList(plan_.Target == TRunPlan::TTarget::File ? backupName : std::string());
            return;
        }
        switch (plan_.Target) {
            case TRunPlan::TTarget::File:
                outOfCore_->SaveLinesToFile(plan_.TargetName,
                                            plan_.ReplacesInput ? &loaded_ : nullptr, backupName,
                                            s_.InputName, &loaded_);
                break;
            case TRunPlan::TTarget::Stream:
                outOfCore_->SaveLinesToStream(plan_.TargetName);
                break;
            case TRunPlan::TTarget::StandardOutput:
                outOfCore_->SaveLinesToStandardOutput();
                break;
            case TRunPlan::TTarget::Descriptor:
                outOfCore_->SaveLinesToDescriptor(plan_.TargetDescriptor, plan_.TargetName);
                break;
        }
    }

    // The fix of --stream: the input read piece by piece and each line that stays written to
    // standard output once its line break is read (a pipe or terminal sees it at once: the
    // writes are not buffered). Returns the number of lines removed.
    std::uint64_t FixStreaming() {
        LoadRemoveLists();
        platform::TFileHandle fd = platform::kStandardInput;
        if (plan_.InputDescriptor != platform::kNoFile) {
            fd = plan_.InputDescriptor;
        } else if (!plan_.FromStandardInput) {
            OpenInput();
            fd = input_;
        }
        const std::string name = plan_.FromStandardInput ? std::string() : s_.InputName;
        TStreamFix fix(fix_);
        std::vector<char> buf(std::size_t{64} << 10);
        std::string out;
        SaveToStandardOutput([&](const TPut& put) {
            for (;;) {
                std::size_t got = 0;
                if (platform::TStatus status = platform::ReadSome(fd, buf.data(), buf.size(), got);
                    !status.Ok()) {
                    throw ELineListError(name.empty() ? "Stream read error"
                                                      : ReadErrorText(name, status));
                }
                if (got == 0)
                    break;
                out.clear();
                fix.Feed(buf.data(), got, out);
                if (!out.empty())
                    put(out.data(), out.size());
            }
            out.clear();
            fix.Finish(out);
            if (!out.empty())
                put(out.data(), out.size());
        });
        return fix.LineCount() - fix.KeptCount();
    }

    // Writes the deleted lines to the file of --duplicates, replaced whole. Before Save: the
    // out-of-core fix reads the input again.
    void SaveDeleted() {
        if (outOfCore_ != nullptr) {
            outOfCore_->SaveDeletedLinesToFile(s_.DuplicatesName);
        } else {
            deleted_.SaveLinesToFile(s_.DuplicatesName);
        }
    }

  private:
    // The files of --remove-from, read only, each into a list of its own that fix_ names.
    void LoadRemoveLists() {
        fix_ = s_.Fix;
        if (!s_.DuplicatesName.empty())
            fix_.Deleted = &deleted_;
        for (const std::string& name : s_.RemoveFrom) {
            removeLists_.push_back(std::make_unique<TLineList>());
            removeLists_.back()->SetRecordEnd(s_.Fix.RecordEnd);
            removeLists_.back()->LoadLinesFromInput(name);
            fix_.RemoveFrom.push_back(removeLists_.back().get());
        }
    }

    // Opens the input (into input_) and returns its size hint.
    std::uint64_t OpenInput() {
        std::uint64_t size = 0;
        if (platform::TStatus status = platform::OpenInputForRead(s_.InputName, input_, size);
            !status.Ok()) {
            ThrowOpenError(s_.InputName, status);
        }
        return size;
    }

    std::uint64_t FixFileInput() {
        std::uint64_t size = OpenInput();
        const std::uint64_t need =
            InMemoryFixNeed(size, EstimateLineCount(input_, size, s_.Fix.RecordEnd), s_.Fix.Sort);
        if (need > budget_ && s_.Fix.Sort)
            ThrowTooLargeToSort(s_, plan_, need, budget_);
        if (need <= budget_) {
            // The load opens the file itself; on Windows an open file cannot be replaced.
            platform::CloseFile(std::exchange(input_, platform::kNoFile));
            if (FixedInMemory())
                return removed_;
            if (s_.Fix.Sort)  // memory ran out: a sort has no other way
                throw ELineListError(OutOfMemoryText());
            // Less memory than estimated is at hand: partitions of a fraction of the need.
            budget_ = std::min(budget_, need / 4);
            size = OpenInput();
        }
        return FixOutOfCore(size, s_.InputName);
    }

    // Loads the file and removes duplicates in memory; false when memory runs out (the list is
    // then empty, and the file may be fixed out of core).
    bool FixedInMemory() {
        try {
            lines_.LoadLinesFromInput(s_.InputName, loaded_);
            removed_ = RemoveWithProgress(lines_, fix_, progress_);
            return true;
        } catch (const ELineListError& e) {
            if (e.what() != OutOfMemoryText())
                throw;
        } catch (const std::bad_alloc&) {
        }
        lines_ = TLineList();
        lines_.SetProgress(progress_);
        lines_.SetRecordEnd(s_.Fix.RecordEnd);
        deleted_ = TLineList();
        deleted_.SetRecordEnd(s_.Fix.RecordEnd);
        return false;
    }

    std::string OutOfMemoryText() const { return OutOfMemoryLoadText(s_.InputName); }

    std::uint64_t FixStream() {
        TStreamInput in;
        if (plan_.InputDescriptor != platform::kNoFile) {
            in.Fd = plan_.InputDescriptor;
            in.StandardInput = false;
            in.Path = s_.InputName;
        } else if (!plan_.FromStandardInput) {
            OpenInput();
            in.Fd = input_;
            in.StandardInput = false;
            in.Path = s_.InputName;
        }
        // Bytes of a stream that fit, taking lines of 8 bytes on average.
        const std::uint64_t perByte8 =
            InMemoryFixNeed(8, 1, s_.Fix.Sort) - InMemoryFixNeed(0, 0, s_.Fix.Sort);
        const std::uint64_t base = InMemoryFixNeed(0, 0, s_.Fix.Sort);
        const std::uint64_t limit = budget_ > base ? (budget_ - base) / perByte8 * 8 : 0;
        if (LoadStreamWithin(lines_, in, limit, TemporaryFolderFor(plan_),
                             s_.Fix.Sort ? nullptr : &spill_, progress_)) {
            removed_ = RemoveWithProgress(lines_, fix_, progress_);
            return removed_;
        }
        if (s_.Fix.Sort)
            ThrowTooLargeToSort(s_, plan_, InMemoryFixNeed(limit, limit / 8, true), budget_);
        return FixOutOfCore(0, plan_.FromStandardInput ? std::string() : s_.InputName);
    }

    std::uint64_t FixOutOfCore(std::uint64_t size, const std::string& name) {
        TOutOfCoreOptions options;
        options.Budget = budget_;
        options.TempFolder = TemporaryFolderFor(plan_);
        options.Fix = fix_;
        options.Progress = progress_;
        outOfCore_ = std::make_unique<TOutOfCoreFix>(options);
        if (spill_.Exists()) {
            outOfCore_->Run(spill_.Handle(), size, name);
        } else {
            // The file as it stands before it is read; the fix closes it before its save
            // replaces anything.
            if (!platform::IdentifyFile(input_, loaded_).Ok())
                loaded_ = platform::TFileIdentity();
            outOfCore_->Run(std::exchange(input_, platform::kNoFile), size, name, true);
        }
        return outOfCore_->LineCount() - outOfCore_->KeptCount();
    }

    // A save over the input replaces nothing if the input changed after loaded_ was taken.
    void SaveList(const std::string& backupName) const {
        switch (plan_.Target) {
            case TRunPlan::TTarget::File:
                if (plan_.ReplacesInput) {
                    lines_.SaveLinesToFile(plan_.TargetName, loaded_, backupName);
                } else if (!backupName.empty()) {
                    lines_.SaveLinesToFile(plan_.TargetName, s_.InputName, loaded_, backupName);
                } else {
                    lines_.SaveLinesToFile(plan_.TargetName);
                }
                break;
            case TRunPlan::TTarget::Stream:
                lines_.SaveLinesToStream(plan_.TargetName);
                break;
            case TRunPlan::TTarget::StandardOutput:
                lines_.SaveLinesToStandardOutput();
                break;
            case TRunPlan::TTarget::Descriptor:
                lines_.SaveLinesToDescriptor(plan_.TargetDescriptor, plan_.TargetName);
                break;
        }
    }

    const TRunSwitches& s_;
    const TRunPlan& plan_;
    TProgressLine* progress_;
    std::uint64_t budget_;
    std::vector<std::unique_ptr<TLineList>> removeLists_;  // the files of --remove-from
    TFixOptions fix_;                                      // s_.Fix with those lists
    TLineList deleted_;  // the deleted lines of an in-memory fix, for --duplicates
    TLineList lines_;
    platform::TFileHandle input_ = platform::kNoFile;
    platform::TFileIdentity loaded_;  // the input file as it was read, for a save over it
    TSpillFile spill_;
    std::unique_ptr<TOutOfCoreFix> outOfCore_;
    std::uint64_t removed_ = 0;
};

// Saves the result, with the backup when asked for. A file that cannot be saved is left as it
// was, which a last line of the error says (the result line before it may read as if the file
// was fixed); a file the save will not replace for its own sake is named with the way out, -o.
void Save(TRunLines& lines, const TRunPlan& plan, bool backup) {
    try {
        lines.Save(backup);
    } catch (const ELineListError& e) {
        if (plan.Target != TRunPlan::TTarget::File)
            throw;
        std::string what = e.what();
        if (dynamic_cast<const EReplaceRefusedError*>(&e) != nullptr)
            what += ". Use -o to save the result under another name.";
        throw ELineListError(what + std::string(platform::kLineBreak) + "File \"" +
                             platform::AbsolutePath(plan.TargetName) + "\" was not changed.");
    }
}

// Fixes the input of `s` as `plan` says: loads it once (or, beyond the memory budget, fixes it
// out of core), removes duplicates, writes the result message, then saves, with the backup (when
// asked for and the input is a file that is replaced or lost lines) written once the save is
// settled. With nothing removed, the input is replaced only when sorted; any other output always
// receives the lines. Returns at once when the input name trimmed names no input. Throws on every
// failure; nothing is written after a failed load or backup, nothing replaces an input that
// changed after the load (ELineListError kFileChangedText), and a file that the save will not
// replace for its own sake (hard links, open elsewhere, another owner) is named with the way
// out, -o.
void FixFile(const TConsole& out, const TRunSwitches& s, const TRunPlan& plan,
             std::uint64_t budget) {
    if (!InputExists(TrimText(s.InputName)))
        return;
    const std::unique_ptr<TProgressLine> progress = StartProgress(s, plan);
    TConsole console = out;
    console.SetProgress(progress.get());
    TRunLines lines(s, plan, progress.get(), budget);
    const std::uint64_t removed = s.Stream ? lines.FixStreaming() : lines.Fix();

    bool write = true;
    bool backup = s.Backup && plan.InputIsFile;
    if (removed == 0) {
        if (!s.Quiet)
            console.Line("No duplicated lines found.");
        // A fix in place has nothing to change; any other output receives the lines.
        write = s.Fix.Sort || !plan.ReplacesInput;
        backup = backup && write && plan.ReplacesInput;
    } else if (!s.Quiet) {
        console.Line("Removed " + std::to_string(removed) + " duplicate lines.");
    }
    if (!s.DuplicatesName.empty())
        lines.SaveDeleted();
    if (write && !s.Stream)
        Save(lines, plan, backup);
}

// Names every unknown switch and every switch without its value on standard error. Returns
// true iff there was one: the run then reads and writes nothing, since a mistyped "-o" would
// otherwise turn into a fix in place.
bool ReportSwitchErrors(const TRunSwitches& s) {
    for (const std::string& arg : s.Unknown)
        ReportError("Unknown switch \"" + arg + "\".");
    for (const std::string& name : s.MissingValue)
        ReportError("Switch \"" + name + "\" needs a value.");
    if (s.Unknown.empty() && s.MissingValue.empty())
        return false;
    ReportError("Nothing was done (see quillmere_ruzerid --help).");
    return true;
}

// Names every switch or value that makes no sense as given on standard error. Returns true iff
// there was one: the run then reads and writes nothing.
bool ReportCombinationErrors(const TRunSwitches& s, const TRunPlan& plan) {
    bool any = false;
    if (s.Fix.Count && plan.ReplacesInput) {
        ReportError("--count changes what the file holds: give -o for the result.");
        any = true;
    }
    for (const std::string& name : s.RemoveFrom) {
        if (name == "-") {
            ReportError(
                "--remove-from - is not allowed: the lines to remove come from a file, "
                "standard input is the input's.");
            any = true;
        } else if (name == "" || !InputExists(name)) {
            ReportError("File \"" + name + "\" of --remove-from does not exist.");
            any = true;
        }
    }
    if (s.Stream && s.Fix.Sort) {
        ReportError("--stream keeps the order: it does not sort (-s).");
        any = true;
    }
    if (s.Stream && s.Fix.Count) {
        ReportError("--stream writes each line as it is read: it cannot count (--count).");
        any = true;
    }
    if (s.Stream && !plan.ToStandardOutput()) {
        ReportError("--stream writes to standard output: give -o - (or read from a pipe).");
        any = true;
    }
    if (s.DuplicatesName == "-") {
        ReportError("--duplicates - is not allowed: the deleted lines go to a file.");
        any = true;
    } else if (!s.DuplicatesName.empty() &&
               (platform::SameFile(s.DuplicatesName, s.InputName) ||
                (!s.OutputName.empty() && (s.DuplicatesName == s.OutputName ||
                                           platform::SameFile(s.DuplicatesName, s.OutputName))))) {
        ReportError("--duplicates names the input or the output: give a file of its own.");
        any = true;
    }
    if (any)
        ReportError("Nothing was done (see quillmere_ruzerid --help).");
    return any;
}

// True iff a temporary file can be made in `folder`; otherwise says why on standard error.
bool TemporaryFolderUsable(const std::string& folder) {
    platform::TFileHandle fd = platform::kNoFile;
    std::string name;
    const platform::TStatus status = platform::CreateTemporaryFile(folder, "quillmere", fd, name);
    if (status.Ok()) {
        platform::CloseFile(fd);  // it has no name: nothing is left
        return true;
    }
    ReportError("Cannot use temporary folder \"" + platform::AbsolutePath(folder) + "\". " +
                status.Message());
    return false;
}

// The run after --help and --version are handled. Returns the exit code.
int Run(const TRunSwitches& s) {
    const TRunPlan plan = PlanRun(s);
    const TConsole out(plan.ToStandardOutput() || s.Quiet);
    if (!s.Quiet) {
        PrintBanner(out);
        out.Line("");
    }
    if (platform::StandardArgumentCount() < 2) {
        out.Line("No parameters specified...");
        out.Line("");
        PrintUsage(out);
        return kExitUsage;
    }
    if (ReportSwitchErrors(s) || ReportCombinationErrors(s, plan))
        return kExitUsage;
    if (!InputExists(s.InputName)) {
        // A file that is there, under a path too long for the file calls, is not said to be
        // missing: its open fails with the system's reason.
        if (const platform::TStatus length = platform::CheckPathLength(s.InputName); !length.Ok()) {
            ReportError("Cannot open file \"" + s.InputName + "\". " + length.Message());
            return kExitFailure;
        }
        out.Line("File not exist...");
        out.Line("");
        PrintUsage(out);
        return kExitUsage;
    }
    std::uint64_t budget = 0;
    if (!s.MemoryGiven) {
        budget = DefaultMemoryBudget();
    } else if (!ParseMemorySize(s.Memory, budget)) {
        ReportError("Invalid memory size \"" + s.Memory +
                    "\": give a number of bytes with K, M or G, such as --memory 2G.");
        return kExitUsage;
    }
    if (!s.TemporaryFolder.empty() && !TemporaryFolderUsable(s.TemporaryFolder))
        return kExitUsage;
    if (budget < kSmallestBudget) {
        if (s.MemoryGiven)
            ReportError("Memory size \"" + s.Memory + "\" raised to 1M, the smallest budget.");
        budget = kSmallestBudget;
    }
    FixFile(out, s, plan, budget);
    return kExitDone;
}

}  // namespace

TRunSwitches ReadSwitches(const char* commandLine) {
    TRunSwitches s;
    // Argument i is args[i - 1]; the value of a switch is argument i + 1, "" past the end.
    const std::vector<std::string> args = CmdParams(commandLine);
    bool isValue = false;  // the argument is the value of the switch before it
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const TSwitch* sw = FindSwitch(arg);
        if (sw != nullptr) {
            if (sw->TakesValue && i + 1 == args.size())
                s.MissingValue.emplace_back(sw->Name);
            sw->Apply(s, sw->TakesValue && i + 1 < args.size() ? args[i + 1] : std::string());
        } else if (!isValue && arg.size() > 1 && arg[0] == '-') {
            s.Unknown.push_back(arg);
        }
        isValue = sw != nullptr && sw->TakesValue;
    }
    return s;
}

int RuzeridMain(int argc, char** argv) {
    platform::PrepareConsoleProcess();
    platform::SetProcessArguments(argc, argv);
    try {
        const TRunSwitches s = ReadSwitches(platform::ProcessCommandLine());
        if (s.Info == TInfoRequest::Help) {
            PrintHelp(TConsole(false));
            return kExitDone;
        }
        if (s.Info == TInfoRequest::Version) {
            PrintVersion(TConsole(false));
            return kExitDone;
        }
        return Run(s);
    } catch (const std::bad_alloc&) {
        ReportError("Out of memory");
    } catch (const std::exception& e) {
        // A reader that went away (`| head`) wants no more: end as such a writer does, quietly.
        if (platform::WroteToBrokenPipe())
            platform::EndAsBrokenPipe();
        ReportError(e.what());
    }
    return kExitFailure;
}

}  // namespace qm
