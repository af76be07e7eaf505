#include "ruzerid/Project2.h"

#include <unistd.h>

#include <clocale>
#include <csignal>
#include <new>
#include <vector>

#include "BuildSettings.h"
#include "engine/Duplicates.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "ruzerid/uRuzErid.h"

namespace qm {

namespace {

void ReportError(std::string_view message) {
    std::string line(message);
    line += "\r\n";
    // Nothing more can be done when this fails.
    (void)platform::WriteFully(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void WriteLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    if (platform::TStatus status = platform::WriteFully(STDOUT_FILENO, line.data(), line.size());
        !status.Ok()) {
        throw EConsoleWriteError("Cannot write to standard output. " + status.Message());
    }
}

void PrintBanner() {
    WriteLine("Quillmere (Ruzerid) v1.1");
    WriteLine(QM_MAKER_LINE);
    WriteLine(QM_HOMEPAGE);
}

void PrintUsage() {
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
        WriteLine(line);
}

TRunSwitches ReadSwitches(const char* commandLine) {
    TRunSwitches s;
    // Argument i is args[i - 1]; the value of "-f" or "-o" is argument i + 1, "" past the end.
    const std::vector<std::string> args = CmdParams(commandLine);
    auto next = [&](std::size_t i) { return i + 1 < args.size() ? args[i + 1] : std::string(); };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-f") {
            s.inputName = next(i);
        } else if (arg == "-o") {
            s.outputName = next(i);
        } else if (arg == "-s") {
            s.sort = true;
        } else if (arg == "-i") {
            if (!s.removeBlank)
                s.ignoreBlank = true;
        } else if (arg == "-r") {
            if (!s.ignoreBlank)
                s.removeBlank = true;
        } else if (arg == "-b") {
            s.backup = true;
        }
    }
    return s;
}

void FixFile(TLineList& lines, const std::string& inputName, const std::string& outputName,
             bool backup, bool sort, bool ignoreBlank, bool removeBlank) {
    if (!platform::FileExists(TrimText(inputName)))
        return;
    lines.ClearLines();
    lines.SetLinesSorted(false);
    // One read: the count taken right after the load is what the removed lines are counted
    // against. A failed load throws before anything is written.
    lines.LoadLinesFromFile(inputName);
    const std::size_t loadedCount = lines.LineCount();

    if (sort) {
        RemoveDuplicateLinesSorted(lines, ignoreBlank, removeBlank);
    } else {
        RemoveDuplicateLines(lines, ignoreBlank, removeBlank);
    }

    const std::string& target = outputName.empty() ? inputName : outputName;
    if (lines.LineCount() == loadedCount) {
        WriteLine("No duplicated lines found.");
        if (sort)
            lines.SaveLinesToFile(target);
        return;
    }
    WriteLine("Removed " + std::to_string(loadedCount - lines.LineCount()) + " duplicate lines.");
    if (backup)
        (void)platform::CopyFileReplace(inputName, inputName + ".bak");  // a failed copy is ignored
    lines.SaveLinesToFile(target);
}

int RuzeridMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    platform::SetProcessArguments(argc, argv);
    try {
        PrintBanner();
        WriteLine("");
        TLineList lines;
        if (platform::StandardArgumentCount() < 2) {
            WriteLine("No parameters specified...");
            WriteLine("");
            PrintUsage();
            return 0;
        }
        TRunSwitches s = ReadSwitches(platform::ProcessCommandLine());
        if (platform::FileExists(s.inputName)) {
            FixFile(lines, s.inputName, s.outputName, s.backup, s.sort, s.ignoreBlank,
                    s.removeBlank);
        } else {
            WriteLine("File not exist...");
            WriteLine("");
            PrintUsage();
        }
        return 0;
    } catch (const std::bad_alloc&) {
        ReportError("Out of memory");
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
    return 1;
}

}  // namespace qm
