#include "ruzerid/Project2.h"

#include <memory>
#include <new>
#include <system_error>

#include "BuildSettings.h"
#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/LineBreak.h"
#include "ruzerid/ProgressLine.h"
#include "ruzerid/uRuzErid.h"

namespace qm {

namespace {

// A switch of the command line: its name, whether it takes the next argument as its value, and
// what it does to the run's switches. A switch with a value (such as a size) is one more row.
struct TSwitch {
    std::string_view name;
    bool takesValue;
    void (*apply)(TRunSwitches& s, const std::string& value);
};

void AskInfo(TRunSwitches& s, TInfoRequest request) {
    if (s.info == TInfoRequest::None)
        s.info = request;
}

const TSwitch kSwitches[] = {
    {"-f", true, [](TRunSwitches& s, const std::string& v) { s.inputName = v; }},
    {"-o", true, [](TRunSwitches& s, const std::string& v) { s.outputName = v; }},
    {"-s", false, [](TRunSwitches& s, const std::string&) { s.sort = true; }},
    {"-i", false,
     [](TRunSwitches& s, const std::string&) {
         if (!s.removeBlank)
             s.ignoreBlank = true;
     }},
    {"-r", false,
     [](TRunSwitches& s, const std::string&) {
         if (!s.ignoreBlank)
             s.removeBlank = true;
     }},
    {"-b", false, [](TRunSwitches& s, const std::string&) { s.backup = true; }},
    {"-q", false, [](TRunSwitches& s, const std::string&) { s.quiet = true; }},
    {"--quiet", false, [](TRunSwitches& s, const std::string&) { s.quiet = true; }},
    {"-h", false, [](TRunSwitches& s, const std::string&) { AskInfo(s, TInfoRequest::Help); }},
    {"--help", false, [](TRunSwitches& s, const std::string&) { AskInfo(s, TInfoRequest::Help); }},
    {"--version", false,
     [](TRunSwitches& s, const std::string&) { AskInfo(s, TInfoRequest::Version); }},
};

const TSwitch* FindSwitch(const std::string& arg) {
    for (const TSwitch& sw : kSwitches) {
        if (arg == sw.name)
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
        "Usage: quillmere_ruzerid -f FILE [-o OUTPUT] [-s] [-i | -r] [-b] [-q]",
        "Remove duplicate lines from FILE: of every group of equal lines (letters a-z and A-Z",
        "taken as equal regardless of case) the first stays. The result replaces FILE, or goes",
        "to OUTPUT; it goes to standard output when FILE is - or a pipe.",
        "",
        "  -f FILE        the file to check; - reads standard input",
        "  -o OUTPUT      save the result as OUTPUT, not over FILE; - for standard output",
        "  -s             sort the lines before removing duplicates",
        "  -i             ignore empty lines: never remove them as duplicates",
        "  -r             remove empty lines (of -i and -r the first given wins)",
        "  -b             copy FILE to FILE.bak before it is replaced or when lines are removed",
        "  -q, --quiet    no banner, progress or result line; errors are still shown",
        "  -h, --help     show this help and exit",
        "      --version  show the program's name and version and exit",
        "",
        "When the result goes to standard output, the messages go to standard error.",
        "",
        "Exit status:",
        "  0  done",
        "  1  a file could not be read or written, or memory ran out",
        "  2  usage error: too few parameters, or FILE does not exist",
        "",
        "Examples:",
        "  quillmere_ruzerid -f words.txt -s -b",
        "  zcat words.gz | quillmere_ruzerid -f - -o - > words.txt",
    };
    for (const char* line : kHelp)
        out.Line(line);
}

void PrintVersion(const TConsole& out) {
    out.Line("quillmere_ruzerid (Quillmere Ruzerid) 1.1");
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
    enum class TTarget { File, Stream, StandardOutput };

    bool fromStandardInput = false;  // "-f -"
    bool inputIsFile = false;        // the input is a regular file: it may be replaced
    TTarget target = TTarget::File;
    std::string targetName;      // the file or stream written, for File and Stream
    bool replacesInput = false;  // the target is the input file itself

    bool ToStandardOutput() const { return target == TTarget::StandardOutput; }
};

// A named output that is no regular file (a FIFO, a terminal, /dev/null, /dev/stdout) is
// written in place; when it is the process's standard output, it is treated as standard output.
TRunPlan PlanRun(const TRunSwitches& s) {
    using platform::TFileKind;
    TRunPlan plan;
    plan.fromStandardInput = s.inputName == "-";
    const TFileKind input =
        plan.fromStandardInput ? TFileKind::Stream : platform::KindOf(s.inputName);
    plan.inputIsFile = input == TFileKind::Regular;
    if (s.outputName == "-") {
        plan.target = TRunPlan::TTarget::StandardOutput;
    } else if (!s.outputName.empty()) {
        plan.targetName = s.outputName;
        if (platform::KindOf(s.outputName) == TFileKind::Stream) {
            plan.target = platform::SameFile(s.outputName, platform::kStandardOutput)
                              ? TRunPlan::TTarget::StandardOutput
                              : TRunPlan::TTarget::Stream;
        }
        plan.replacesInput = plan.inputIsFile && plan.target == TRunPlan::TTarget::File &&
                             platform::SameFile(s.outputName, s.inputName);
    } else if (input == TFileKind::Stream) {
        // A pipe or standard input has no file to replace.
        plan.target = TRunPlan::TTarget::StandardOutput;
    } else {
        plan.targetName = s.inputName;
        plan.replacesInput = plan.inputIsFile;
    }
    return plan;
}

// Loads the input; `loaded` receives the identity of a named input, for a save over it.
void Load(TLineList& lines, const TRunSwitches& s, const TRunPlan& plan,
          platform::TFileIdentity& loaded) {
    if (plan.fromStandardInput) {
        lines.LoadLinesFromStandardInput();
    } else {
        lines.LoadLinesFromInput(s.inputName, loaded);
    }
}

// A save over the input replaces nothing if the input changed after `loaded` was taken.
void Save(const TLineList& lines, const TRunPlan& plan, const platform::TFileIdentity& loaded) {
    switch (plan.target) {
        case TRunPlan::TTarget::File:
            if (plan.replacesInput) {
                lines.SaveLinesToFile(plan.targetName, loaded);
            } else {
                lines.SaveLinesToFile(plan.targetName);
            }
            break;
        case TRunPlan::TTarget::Stream:
            lines.SaveLinesToStream(plan.targetName);
            break;
        case TRunPlan::TTarget::StandardOutput:
            lines.SaveLinesToStandardOutput();
            break;
    }
}

// Copies the input to its name + ".bak", replacing an older copy. Throws std::runtime_error
// when the copy cannot be made: the run stops before anything is saved.
void MakeBackup(const std::string& inputName) {
    const std::string backupName = inputName + ".bak";
    if (platform::TStatus status = platform::CopyFileReplace(inputName, backupName); !status.Ok()) {
        throw std::runtime_error("Cannot create backup file \"" + backupName + "\". " +
                                 status.Message());
    }
}

// The progress line of a run, or null: shown only on a terminal's standard error, and not where
// it would mix with lines the user types in or sees coming out on the same terminal. A display
// that cannot be started (no thread to be had) is done without.
std::unique_ptr<TProgressLine> StartProgress(const TRunSwitches& s, const TRunPlan& plan) {
    using platform::IsTerminal;
    if (s.quiet || !IsTerminal(platform::kStandardError) ||
        (plan.fromStandardInput && IsTerminal(platform::kStandardInput)) ||
        (plan.ToStandardOutput() && IsTerminal(platform::kStandardOutput))) {
        return nullptr;
    }
    try {
        return std::make_unique<TProgressLine>(platform::kStandardError);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

// Runs duplicate removal with the fix options of `s` and returns the number of lines it removed.
std::size_t RemoveDuplicates(TLineList& lines, const TRunSwitches& s, TProgressLine* progress) {
    const std::size_t before = lines.LineCount();
    if (progress != nullptr)
        progress->BeginPhase(s.sort ? TProgressPhase::Sorting : TProgressPhase::Removing, before);
    if (s.sort) {
        RemoveDuplicateLinesSorted(lines, s.ignoreBlank, s.removeBlank);
    } else {
        RemoveDuplicateLines(lines, s.ignoreBlank, s.removeBlank);
    }
    return before - lines.LineCount();
}

// Fixes the input of `s` as `plan` says: loads it once, removes duplicates, writes the result
// message, then makes the backup (when asked for and the input is a file that is replaced or
// lost lines) and saves. With nothing removed, a file is written only when sorted; a stream
// always receives the lines. Returns at once when the input name trimmed names no input.
// Throws on every failure; nothing is written after a failed load or backup, and nothing replaces
// an input that changed after the load (ELineListError kFileChangedText).
void FixFile(const TConsole& out, const TRunSwitches& s, const TRunPlan& plan) {
    if (!InputExists(TrimText(s.inputName)))
        return;
    const std::unique_ptr<TProgressLine> progress = StartProgress(s, plan);
    TConsole console = out;
    console.SetProgress(progress.get());
    TLineList lines;
    lines.SetProgress(progress.get());
    platform::TFileIdentity loaded;
    Load(lines, s, plan, loaded);
    const std::size_t removed = RemoveDuplicates(lines, s, progress.get());

    bool write = true;
    bool backup = s.backup && plan.inputIsFile;
    if (removed == 0) {
        if (!s.quiet)
            console.Line("No duplicated lines found.");
        write = s.sort || plan.target != TRunPlan::TTarget::File;
        backup = backup && write && plan.replacesInput;
    } else if (!s.quiet) {
        console.Line("Removed " + std::to_string(removed) + " duplicate lines.");
    }
    if (backup)
        MakeBackup(s.inputName);
    if (write)
        Save(lines, plan, loaded);
}

void WarnUnknown(const TRunSwitches& s) {
    for (const std::string& arg : s.unknown)
        ReportError("Unknown switch \"" + arg + "\" ignored.");
}

// The run after --help and --version are handled. Returns the exit code.
int Run(const TRunSwitches& s) {
    const TRunPlan plan = PlanRun(s);
    const TConsole out(plan.ToStandardOutput() || s.quiet);
    if (!s.quiet) {
        PrintBanner(out);
        out.Line("");
    }
    if (platform::StandardArgumentCount() < 2) {
        out.Line("No parameters specified...");
        out.Line("");
        PrintUsage(out);
        return kExitUsage;
    }
    WarnUnknown(s);
    if (!InputExists(s.inputName)) {
        out.Line("File not exist...");
        out.Line("");
        PrintUsage(out);
        return kExitUsage;
    }
    FixFile(out, s, plan);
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
            sw->apply(s, sw->takesValue && i + 1 < args.size() ? args[i + 1] : std::string());
        } else if (!isValue && arg.size() > 1 && arg[0] == '-') {
            s.unknown.push_back(arg);
        }
        isValue = sw != nullptr && sw->takesValue;
    }
    return s;
}

int RuzeridMain(int argc, char** argv) {
    platform::PrepareConsoleProcess();
    platform::SetProcessArguments(argc, argv);
    try {
        const TRunSwitches s = ReadSwitches(platform::ProcessCommandLine());
        if (s.info == TInfoRequest::Help) {
            PrintHelp(TConsole(false));
            return kExitDone;
        }
        if (s.info == TInfoRequest::Version) {
            PrintVersion(TConsole(false));
            return kExitDone;
        }
        return Run(s);
    } catch (const std::bad_alloc&) {
        ReportError("Out of memory");
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
    return kExitFailure;
}

}  // namespace qm
