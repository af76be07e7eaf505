/*
 * Times a list of commands as child processes over the same input files, then prints tables,
 * cross-checks of their outputs and ratios against fixed targets. Compare drives it: for each of
 * two inputs it gets a list of Command records, RunAll adds measurements to them round by round,
 * and the printing and checking functions read medians back out. Position and label text both
 * carry meaning: entries 0 and 1 of a table are the order-keeping and the sorted project run, and
 * later lookups match labels whole or by prefix. Output files must stay on disk until line counts
 * and byte comparisons are done. The targets come last because they need both tables and the floor
 * time.
 */
#include "bench/Compare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/Floor.h"
#include "bench/Measure.h"

namespace qm::bench {

namespace {

// One table row: what to run, where its result lands, and the figures gathered so far. The first
// group of fields is fixed when the list is built, the vectors and Failed change while RunAll
// works.
struct Command {
    // Lets the lists be built with brace initializers in which the pipe source may be left out.
    // SameAs is not a parameter and has to be set on the entry afterwards.
    Command(std::string label_, std::vector<std::string> argv_, std::vector<std::string> env_,
            std::string stdoutPath_, std::string outputPath_, std::string pipeFrom_ = "")
        : Label(std::move(label_)),
          Argv(std::move(argv_)),
          Env(std::move(env_)),
          StdoutPath(std::move(stdoutPath_)),
          OutputPath(std::move(outputPath_)),
          PipeFrom(std::move(pipeFrom_)) {}
    std::string Label;
    std::vector<std::string> Argv;
    std::vector<std::string> Env;
    std::string StdoutPath;  // "" = /dev/null
    std::string OutputPath;  // the file holding its result, "" when none
    std::string PipeFrom;    // fed to standard input through a pipe, "" for none
    std::string SameAs;      // the label of a command whose output this one's must equal
    // RunAll appends to all three together, one entry per successful run, so they have equal
    // length. An empty Seconds is how the printers and checks recognise a command without a
    // result.
    std::vector<double> Seconds, CpuPerWall, PeakKiB;
    // Set by the first failed run and not cleared again: later rounds skip the command, while
    // figures from earlier rounds stay and are still reported.
    bool Failed = false;
};

// Tries each PATH entry in turn with the program name appended, and falls back to the two usual
// system folders when PATH is unset.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the entries start at 0 and 9. The last one finds no
    // colon, so end becomes 13 and start 14, which is past the size and stops the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The program `name` of a peer: from the folder named by QM_PEERS when it is there, else from
// PATH; "" when neither has it.
std::string PeerPath(const std::string& name) {
    // A folder that lacks the program is no error: the search goes on to PATH. A hit here gives a
    // full path, a hit on PATH gives the bare name, like the "cat" and "sort" entries.
    if (const char* dir = std::getenv("QM_PEERS")) {
        std::string candidate = std::string(dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return OnPath(name) ? name : "";
}

// Counts LF-terminated lines plus a last unterminated one.
long long CountLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // -1 marks a file that could not be opened, so it differs from an empty file, which counts 0
    // lines.
    if (!in)
        return -1;
    std::vector<char> buf(1 << 20);
    long long lines = 0;
    // Starting with a newline makes an empty file end as if terminated, so the last step adds
    // nothing to its 0.
    char last = '\n';
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        std::streamsize got = in.gcount();
        // The final short read sets the stream's fail state but still delivers bytes, so the count
        // of bytes got decides here; testing the stream right after the read would lose the last
        // block.
        if (got <= 0)
            break;
        lines += std::count(buf.data(), buf.data() + got, '\n');
        last = buf[static_cast<std::size_t>(got - 1)];
    }
    // "a\nb" has one newline and ends in 'b', giving 1 + 1 = 2; "a\nb\n" has two newlines and
    // gives 2 + 0 = 2.
    return lines + (last != '\n' ? 1 : 0);
}

// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    // A file that cannot be opened counts as different, so a missing output cannot pass as
    // identical.
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // The lengths are compared first: after a short read the rest of a buffer still holds old
        // bytes, and only the part just read may be compared. Files of different length fail here
        // at the latest in the block where the shorter one ends.
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
        // Both counts are equal at this point, so zero means both files ended together with every
        // earlier block equal.
        if (fa.gcount() == 0)
            return true;
    }
}

// The system's load average over the last minute, -1 when unknown.
double LoadAverage() {
    double load[1];
    // getloadavg returns how many samples it filled in, so anything but 1 means there is no value
    // to report.
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Uses megabytes of 1,000,000 bytes, the unit peak memory is converted to as well, so the two can
// be divided. Gives 0 when the file cannot be examined.
double FileMB(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// The commands of one table. `removeList` ("" for none) adds --remove-from beside rling's
// remove file, in memory and out of core under the `budget`.
std::vector<Command> CommandsFor(const std::string& file, const std::string& tag,
                                 const std::string& ruzerid, const std::string& outDir,
                                 const std::string& removeList, const std::string& budget) {
    // The tag keeps the wordlist and log outputs apart, and the name keeps the commands of one
    // table apart, so no result is overwritten before it is compared.
    auto out = [&](const std::string& name) {
        return outDir + "/qm_compare_" + tag + "_" + name + ".txt";
    };
    std::vector<Command> cmds;
    // Must stay first: PrintTable, FirstCpuPerWall and the exit status in Compare take entry 0 as
    // the order-keeping baseline. Its label is also a prefix of other labels here, and MedianOf
    // stops at the first match with results.
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT",
                    {ruzerid, "-f", file, "-o", out("project")},
                    {},
                    "",
                    out("project")});
    // Must stay second, since PrintTable takes entry 1 as the baseline of the sorted column. It
    // runs in the same locale as the en_US sort at the end of the list.
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT -s",
                    {ruzerid, "-f", file, "-o", out("project_sorted"), "-s"},
                    {"LC_ALL=en_US.UTF-8"},
                    "",
                    out("project_sorted")});
    // The console's options beside the plain fix: byte-equal lines as the peers compare them,
    // counts as uniq -c prints them, the deleted lines kept aside.
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT --exact",
                    {ruzerid, "-f", file, "-o", out("project_exact"), "--exact"},
                    {},
                    "",
                    out("project_exact")});
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT --count",
                    {ruzerid, "-f", file, "-o", out("project_count"), "--count"},
                    {},
                    "",
                    out("project_count")});
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT --duplicates DUPS",
                    {ruzerid, "-f", file, "-o", out("project_dups"), "--duplicates",
                     out("project_dups_deleted")},
                    {},
                    "",
                    out("project_dups")});
    // The fastest order-keeping peers (case-sensitive, so they keep case variants we remove).
    if (std::string duplicut = PeerPath("duplicut"); !duplicut.empty()) {
        // The resolved path is what runs, while the label keeps the bare name, so lookups by label
        // work wherever the program was found.
        cmds.push_back({"duplicut IN -o OUT",
                        {duplicut, file, "-o", out("duplicut")},
                        {},
                        "",
                        out("duplicut")});
    }
    if (std::string rling = PeerPath("rling"); !rling.empty())
        cmds.push_back({"rling IN OUT", {rling, file, out("rling")}, {}, "", out("rling")});
    // Both the project's rows and the rling row for this job depend on the list, so a table
    // without one has none of them and the byte comparison has nothing to do.
    if (!removeList.empty()) {
        // A wordlist minus the lines already tried, byte-exact as rling compares; then the
        // same forced out of core, whose output must be the in-memory one byte for byte.
        const std::string inMemory = "quillmere_ruzerid -f IN -o OUT --exact --remove-from REMOVE";
        cmds.push_back({inMemory,
                        {ruzerid, "-f", file, "-o", out("project_remove"), "--exact",
                         "--remove-from", removeList},
                        {},
                        "",
                        out("project_remove")});
        // The "..." keeps this label from starting with the in-memory one, so a prefix search for
        // that command cannot land here.
        cmds.push_back({"quillmere_ruzerid ... --remove-from REMOVE --memory " + budget,
                        {ruzerid, "-f", file, "-o", out("project_remove_ooc"), "--exact",
                         "--remove-from", removeList, "--memory", budget},
                        {},
                        "",
                        out("project_remove_ooc")});
        // CheckSameOutputs looks this up as a whole label, so it has to be the very string used
        // for the in-memory entry.
        cmds.back().SameAs = inMemory;
        if (std::string rling = PeerPath("rling"); !rling.empty()) {
            // This label starts with "rling" too. The plain rling entry has to stand earlier in
            // the list so that a search for "rling" meets it first.
            cmds.push_back({"rling IN OUT REMOVE",
                            {rling, file, out("rling_remove"), removeList},
                            {},
                            "",
                            out("rling_remove")});
        }
    }
    // These two write no output file and serve as reading baselines. The empty last field tells
    // the cleanup and unlink steps to skip them.
    cmds.push_back({"cat IN >/dev/null", {"cat", file}, {}, "", ""});
    cmds.push_back({"wc -l IN", {"wc", "-l", file}, {}, "", ""});
    cmds.push_back({"cp IN OUT", {"cp", file, out("cp")}, {}, "", out("cp")});
    // The program writes to standard output, so the same path is given as the redirect target and
    // as the result to count. seen[key]++ yields 0 the first time, so the negation prints a line
    // on its first occurrence; toupper makes "Abc" and "ABC" one key. The script is a single
    // argument without the quotes the label shows.
    cmds.push_back({"mawk '!seen[toupper($0)]++' IN",
                    {"mawk", "!seen[toupper($0)]++", file},
                    {},
                    out("mawk"),
                    out("mawk")});
    // Optional, unlike mawk: without the check a machine lacking it would show a failed row. The C
    // locale keeps case folding to ASCII letters.
    if (OnPath("gawk")) {
        cmds.push_back({"gawk '!seen[toupper($0)]++' IN",
                        {"gawk", "!seen[toupper($0)]++", file},
                        {"LC_ALL=C"},
                        out("gawk"),
                        out("gawk")});
    }
    if (OnPath("perl")) {
        cmds.push_back({"perl -ne 'print unless $s{uc $_}++' IN",
                        {"perl", "-ne", "print unless $s{uc $_}++", file},
                        {"LC_ALL=C"},
                        out("perl"),
                        out("perl")});
    }
    // PrintTargets finds this row by the prefix "LC_ALL=C sort -u". The next entry does not match
    // it because -f comes before -u there.
    cmds.push_back({"LC_ALL=C sort -u IN",
                    {"sort", "-u", file, "-o", out("sort")},
                    {"LC_ALL=C"},
                    "",
                    out("sort")});
    cmds.push_back({"LC_ALL=C sort -f -u IN",
                    {"sort", "-f", "-u", file, "-o", out("sortf")},
                    {"LC_ALL=C"},
                    "",
                    out("sortf")});
    cmds.push_back({"LC_ALL=en_US.UTF-8 sort -f -u IN",
                    {"sort", "-f", "-u", file, "-o", out("sortfl")},
                    {"LC_ALL=en_US.UTF-8"},
                    "",
                    out("sortfl")});
    return cmds;
}

// Runs the whole list once per round instead of one command many times in a row, so a slow spell
// of the machine is spread over the commands and not charged to one of them. Progress goes to
// stderr, apart from the report on stdout.
void RunAll(std::vector<Command>& cmds, int runs) {
    for (int run = 0; run < runs; ++run) {
        std::fprintf(stderr, "  round %d/%d:", run + 1, runs);
        for (std::size_t k = 0; k < cmds.size(); ++k) {
            // Each round starts one command later. With three commands the order is 0 1 2, then 1
            // 2 0, then 2 0 1, so no command has a fixed place behind the same neighbour at the
            // start of every round.
            Command& c = cmds[(k + static_cast<std::size_t>(run)) % cmds.size()];  // rotating order
            if (c.Failed)
                continue;
            // Every command writes a new file each time, as on a first run: no command pays
            // for replacing the previous run's output.
            if (!c.OutputPath.empty())
                ::unlink(c.OutputPath.c_str());
            RunResult r = RunCommand(c.Argv, c.Env, c.StdoutPath, c.PipeFrom);
            // A failed run adds no figures. It ends the command's part in this and later rounds,
            // and the other commands go on.
            if (!r.Ok) {
                std::fprintf(stderr, "\n  %s failed: %s\n", c.Label.c_str(), r.Error.c_str());
                c.Failed = true;
                continue;
            }
            c.Seconds.push_back(r.WallSeconds);
            // A wall time of 0 would make this a division by zero, so it is recorded as 0.
            c.CpuPerWall.push_back(r.WallSeconds > 0 ? r.CpuSeconds / r.WallSeconds : 0.0);
            c.PeakKiB.push_back(r.PeakKiB);
            std::fprintf(stderr, " .");
        }
        std::fprintf(stderr, "\n");
    }
}

// One table row: median wall time, median CPU time / wall time, MB/s, median peak memory,
// spread, runs, and the time as a multiple of `base` and of `baseSorted` (0: left out).
void PrintRow(const Command& c, double mb, double base, double baseSorted) {
    // Returns before min_element and max_element are dereferenced, which needs at least one value.
    if (c.Seconds.empty()) {
        std::printf("%-60s %8s\n", c.Label.c_str(), "failed");
        return;
    }
    const double s = Median(c.Seconds);
    const double lo = *std::min_element(c.Seconds.begin(), c.Seconds.end());
    const double hi = *std::max_element(c.Seconds.begin(), c.Seconds.end());
    // Peak memory is turned from KiB into megabytes: 2000 KiB * 1024 / 1e6 = 2.0. For times of
    // 2.0, 2.2 and 2.5 s the spread is 0.5 / 2.2, printed as 23%.
    std::printf("%-60s %8.2f %8.2f %8.1f %8.1f %6.0f%% %5zu", c.Label.c_str(), s,
                Median(c.CpuPerWall), mb / s, Median(c.PeakKiB) * 1024.0 / 1e6,
                100.0 * (hi - lo) / s, c.Seconds.size());
    // A base of 0 means there is no baseline time to divide by, or the caller does not want the
    // column.
    if (base > 0)
        std::printf(" %9.2fx", s / base);
    if (baseSorted > 0)
        std::printf(" %9.2fx", s / baseSorted);
    std::printf("\n");
}

// The flag has to agree with what the rows get: true when PrintRow receives a sorted baseline,
// false when it receives 0.
void PrintHeader(bool sortedColumn) {
    std::printf("%-60s %8s %8s %8s %8s %7s %5s %10s%s\n", "command", "wall s", "CPU/wall", "MB/s",
                "peak MB", "spread", "runs", "x project", sortedColumn ? "  x proj -s" : "");
}

// Needs a list from CommandsFor, with the two project runs in front. It opens output files to
// count their lines, so it has to run before they are unlinked.
void PrintTable(const std::string& title, const std::string& file,
                const std::vector<Command>& cmds) {
    const double mb = FileMB(file);
    const double project = Median(cmds[0].Seconds), projectSorted = Median(cmds[1].Seconds);
    std::printf("\n%s: %s, %.1f MB, %lld lines; load average %.2f\n", title.c_str(), file.c_str(),
                mb, CountLines(file), LoadAverage());
    PrintHeader(true);
    for (const Command& c : cmds)
        PrintRow(c, mb, project, projectSorted);
    auto find = [&](const std::string& prefix) -> const Command* {
        for (const Command& c : cmds) {
            // rfind with position 0 can match only at the start, so this tests for a prefix
            // without scanning the whole label. The first match in list order wins.
            if (c.Label.rfind(prefix, 0) == 0)
                return &c;
        }
        return nullptr;
    };
    const Command* mawk = find("mawk");
    // Both programs fold case and keep the first occurrence, so their counts can be set side by
    // side. The result is printed for the reader and does not affect the exit status.
    if (!cmds[0].Seconds.empty() && mawk && !mawk->Seconds.empty()) {
        long long ours = CountLines(cmds[0].OutputPath), theirs = CountLines(mawk->OutputPath);
        std::printf("line count check: quillmere_ruzerid kept %lld lines, mawk kept %lld: %s\n",
                    ours, theirs, ours == theirs ? "same" : "DIFFERENT");
    }
    const Command* remove = find("quillmere_ruzerid -f IN -o OUT --exact --remove-from");
    const Command* rlingRemove = find("rling IN OUT REMOVE");
    // Both sides compare byte for byte and use the same remove file, which makes their line counts
    // comparable. Either row may be absent or failed, and then the check is left out.
    if (remove && !remove->Seconds.empty() && rlingRemove && !rlingRemove->Seconds.empty()) {
        long long ours = CountLines(remove->OutputPath);
        long long theirs = CountLines(rlingRemove->OutputPath);
        std::printf(
            "line count check: quillmere_ruzerid --exact --remove-from kept %lld lines, rling "
            "with the remove file %lld: %s\n",
            ours, theirs, ours == theirs ? "same" : "DIFFERENT");
    }
}

// Whether every command with SameAs wrote the same bytes as that command (in their last runs);
// prints a line for each.
bool CheckSameOutputs(const std::vector<Command>& cmds) {
    // A list in which no command names another, such as the log table, passes with nothing
    // printed.
    bool all = true;
    for (const Command& c : cmds) {
        if (c.SameAs.empty())
            continue;
        // Compares whole labels, since a prefix could pick a neighbour with more options.
        const auto other = std::find_if(cmds.begin(), cmds.end(),
                                        [&](const Command& o) { return o.Label == c.SameAs; });
        // When either side has no successful run there is nothing to compare. That counts as a
        // failure, so a check that could not be made does not look like one that passed.
        if (c.Seconds.empty() || other == cmds.end() || other->Seconds.empty()) {
            std::printf("output check: %s: not run\n", c.Label.c_str());
            all = false;
            continue;
        }
        const bool same = SameBytes(c.OutputPath, other->OutputPath);
        std::printf(
            "output check: %s: %s\n", c.Label.c_str(),
            same ? "identical to the in-memory output" : "DIFFERENT from the in-memory output");
        all = all && same;
    }
    return all;
}

// The median time of the command whose label starts with `prefix`, 0 when absent or failed.
double MedianOf(const std::vector<Command>& cmds, const std::string& prefix) {
    for (const Command& c : cmds) {
        // The first match that also has results wins, so a short label must stand in the list
        // before longer ones that begin with it.
        if (c.Label.rfind(prefix, 0) == 0 && !c.Seconds.empty())
            return Median(c.Seconds);
    }
    return 0;
}

// The command whose label is `label`, nullptr when absent.
const Command* Find(const std::vector<Command>& cmds, const std::string& label) {
    // For labels that are themselves the start of others, where MedianOf's prefix search would
    // depend on list order. The pointer goes into the caller's vector and lasts as long as that
    // vector is unchanged.
    for (const Command& c : cmds) {
        if (c.Label == label)
            return &c;
    }
    return nullptr;
}

void PrintTarget(const char* what, double value, const char* relation, double target) {
    // Callers pass 0 when a figure is missing, and it must be caught here: 0 would otherwise meet
    // every "<=" target.
    if (value <= 0) {
        std::printf("  %-52s %8s   (target %s %g)  not measured\n", what, "-", relation, target);
        return;
    }
    // The first character of the relation picks the direction: 1.2 against "<=" 1.25 is met, 3.9
    // against ">=" 4 is missed. The full value is compared, not the rounded one, so 3.996 prints
    // as 4.00 and still misses 4.
    const bool met = relation[0] == '>' ? value >= target : value <= target;
    std::printf("  %-52s %8.2f   (target %s %g)  %s\n", what, value, relation, target,
                met ? "met" : "MISSED");
}

// The floor probe (see Floor.h) on `file`, each run in a fresh process; the median seconds, 0
// when it failed.
double FloorCheck(const std::string& file, int runs) {
    std::fprintf(stderr, "== floor: %s\n", file.c_str());
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        // The probe runs in the child, so its result has to come back through put, which makes it
        // appear in Figures under the same name. A captured variable would change in the child's
        // memory alone.
        RunResult r = RunInChild([&](const std::function<void(const std::string&, double)>& put) {
            put("floor_s", FloorProbe(file));
        });
        // One failed run, or one without a positive time, drops the runs already made;
        // PrintTargets then reports the floor ratio as not measured.
        if (!r.Ok || r.Figures["floor_s"] <= 0)
            return 0;
        times.push_back(r.Figures["floor_s"]);
    }
    std::fprintf(stderr, "\n");
    return Median(times);
}

// The median CPU time / wall time of the first command (the order-keeping fix).
double FirstCpuPerWall(const std::vector<Command>& cmds) {
    // Gives 0 for an empty list or a command without results, which PrintTarget shows as not
    // measured.
    return cmds.empty() || cmds[0].CpuPerWall.empty() ? 0.0 : Median(cmds[0].CpuPerWall);
}

// The order-keeping targets that the two tables above and the floor probe decide.
void PrintTargets(const std::vector<Command>& words, const std::string& wordsFile,
                  const std::vector<Command>& log, double floorSeconds) {
    const double ours = MedianOf(words, "quillmere_ruzerid -f IN -o OUT");
    // Divides the named command's time by base. With ours at 2 s and a peer at 9 s the result is
    // 4.5, which meets ">=" 4. A missing time on either side gives 0 and so "not measured".
    auto ratio = [&](const std::vector<Command>& cmds, const std::string& prefix, double base) {
        const double t = MedianOf(cmds, prefix);
        return base > 0 && t > 0 ? t / base : 0.0;
    };
    std::printf("\nOrder-keeping targets (this run's medians):\n");
    PrintTarget("words: duplicut time / ours", ratio(words, "duplicut", ours), ">=", 4);
    PrintTarget("words: rling time / ours", ratio(words, "rling", ours), ">=", 10);
    PrintTarget("words: LC_ALL=C sort -u time / ours", ratio(words, "LC_ALL=C sort -u", ours),
                ">=", 15);
    // The --exact runs get a baseline of their own, because they compare lines as the
    // case-sensitive peers do.
    const double exact = MedianOf(words, "quillmere_ruzerid -f IN -o OUT --exact");
    PrintTarget("words: duplicut time / ours --exact", ratio(words, "duplicut", exact), ">=", 4);
    PrintTarget("words: rling time / ours --exact", ratio(words, "rling", exact), ">=", 10);
    // Here the quotient is turned round: one of our own variants over the plain run, so it shows
    // the cost of the option and smaller is better. 1.25 allows a quarter more time.
    PrintTarget("words: ours --count / ours",
                ratio(words, "quillmere_ruzerid -f IN -o OUT --count", ours), "<=", 1.25);
    PrintTarget("words: ours --duplicates / ours",
                ratio(words, "quillmere_ruzerid -f IN -o OUT --duplicates", ours), "<=", 1.25);
    // Without a remove list the command is not in the table, and its two targets are left out
    // instead of shown as not measured.
    if (const Command* remove =
            Find(words, "quillmere_ruzerid -f IN -o OUT --exact --remove-from REMOVE")) {
        const double t = remove->Seconds.empty() ? 0.0 : Median(remove->Seconds);
        PrintTarget("words: rling IN OUT REMOVE time / ours --remove-from",
                    ratio(words, "rling IN OUT REMOVE", t), ">=", 5);
        PrintTarget("words: ours --remove-from peak memory / file size",
                    remove->PeakKiB.empty()
                        ? 0.0
                        : Median(remove->PeakKiB) * 1024.0 / 1e6 / FileMB(wordsFile),
                    "<=", 2);
    }
    // Both cores at work: meaningful only when nothing else ran (see the load averages).
    const double cpuPerWall = FirstCpuPerWall(words);
    PrintTarget("words: ours CPU time / wall time", cpuPerWall, ">=", 1.7);
    // Matches the whole label so that the memory of a variant such as --count or -s is not taken.
    // Peak and file size are both in megabytes, so the quotient says how many times the file size
    // was resident.
    double peak = 0;
    for (const Command& c : words) {
        if (c.Label == "quillmere_ruzerid -f IN -o OUT" && !c.PeakKiB.empty())
            peak = Median(c.PeakKiB) * 1024.0 / 1e6 / FileMB(wordsFile);
    }
    PrintTarget("words: peak memory / file size", peak, "<=", 1.5);
    std::printf(
        "  floor (map, hash every byte, one random read a line in a table of the file's "
        "size): %.2f s; ours %.2f s\n",
        floorSeconds, ours);
    PrintTarget("words: ours / floor", floorSeconds > 0 && ours > 0 ? ours / floorSeconds : 0.0,
                "<=", 2.5);
    // If our log run has no result, logOurs is 0 and so is the quotient, which PrintTarget reports
    // as not measured.
    const double logOurs = MedianOf(log, "quillmere_ruzerid -f IN -o OUT");
    const double cp = MedianOf(log, "cp IN OUT");
    PrintTarget("log: ours / cp", cp > 0 ? logOurs / cp : 0.0, "<=", 6);
}

// The medians of alternating runs: wall seconds and CPU time / wall time of each side.
struct Alternated {
    double WallA = 0, WallB = 0;
    double CpuPerWallA = 0, CpuPerWallB = 0;
};

// Runs `a` and `b` alternately, `runs` times each; returns their medians (0 on failure).
Alternated Alternate(const std::function<RunResult()>& a, const std::function<RunResult()>& b,
                     int runs) {
    std::vector<double> ta, tb, ca, cb;
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs a then b, round 1 runs b then a, so neither side gains from a fixed
            // place in the pair.
            const bool first = (k + run) % 2 == 0;  // the order rotates from round to round
            RunResult r = first ? a() : b();
            if (!r.Ok) {
                std::fprintf(stderr, "\n  failed: %s\n", r.Error.c_str());
                // Gives up both sides at the first failure, even if earlier rounds worked, since
                // medians over unequal sets of runs would not be comparable.
                return {};
            }
            (first ? ta : tb).push_back(r.WallSeconds);
            (first ? ca : cb).push_back(r.WallSeconds > 0 ? r.CpuSeconds / r.WallSeconds : 0.0);
            std::fprintf(stderr, " .");
        }
    }
    std::fprintf(stderr, "\n");
    return {Median(ta), Median(tb), Median(ca), Median(cb)};
}

// One timed order-keeping run for the paired checks. The output is removed beforehand so that each
// run writes a new file, and again afterwards because the callers need the timing and not the
// text.
RunResult RunOurs(const std::string& ruzerid, const std::string& file, const std::string& out) {
    ::unlink(out.c_str());
    RunResult r = RunCommand({ruzerid, "-f", file, "-o", out}, {}, "");
    ::unlink(out.c_str());
    return r;
}

// Time per line of the order-keeping fix on a small and a ten times larger wordlist.
void ScalingCheck(const std::string& small, const std::string& big, const std::string& ruzerid,
                  int runs, const std::string& outDir) {
    std::fprintf(stderr, "== scaling: %s and %s\n", small.c_str(), big.c_str());
    const std::string out = outDir + "/qm_compare_scaling.txt";
    // Reads both files once, untimed, so that the first measured round finds them in the page
    // cache like the later ones.
    RunCommand({"cat", small}, {}, "");
    RunCommand({"cat", big}, {}, "");
    const Alternated times = Alternate([&] { return RunOurs(ruzerid, small, out); },
                                       [&] { return RunOurs(ruzerid, big, out); }, runs);
    const double ts = times.WallA, tb = times.WallB;
    const double ls = static_cast<double>(CountLines(small));
    const double lb = static_cast<double>(CountLines(big));
    std::printf("\nScaling: quillmere_ruzerid -f IN -o OUT, medians of %d alternating runs\n",
                runs);
    std::printf("  %-40s %.0f lines %8.2f s %8.1f ns/line\n", small.c_str(), ls, ts, ts * 1e9 / ls);
    std::printf("  %-40s %.0f lines %8.2f s %8.1f ns/line\n", big.c_str(), lb, tb, tb * 1e9 / lb);
    // Dividing by the line counts makes files of different size comparable. 10 million lines in 1
    // s are 100 ns a line, 100 million in 11 s are 110 ns, so the ratio is 1.10 and meets 1.15.
    PrintTarget("words: time per line, large / small file",
                ts > 0 && tb > 0 ? (tb / lb) / (ts / ls) : 0.0, "<=", 1.15);
}

// The order-keeping fix with and without another process keeping the last CPU busy.
void BusyCoreCheck(const std::string& file, const std::string& ruzerid, int runs,
                   const std::string& outDir) {
    // CPUs are numbered from 0, so with 4 online the spinner goes to CPU 3. Compare calls this
    // with more than one CPU online, which leaves our process somewhere else to run.
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::fprintf(stderr, "== one core busy: %s\n", file.c_str());
    const std::string out = outDir + "/qm_compare_busy.txt";
    const Alternated times = Alternate([&] { return RunOurs(ruzerid, file, out); },
                                       [&] {
                                           // Started and stopped inside the one run it belongs to,
                                           // so the quiet runs in between are not slowed. The
                                           // result is held until the spinner has stopped, for a
                                           // failed run too.
                                           int spinner = StartSpinner(static_cast<int>(cpus - 1));
                                           RunResult r = RunOurs(ruzerid, file, out);
                                           StopSpinner(spinner);
                                           return r;
                                       },
                                       runs);
    std::printf(
        "\nOne core busy (a spinning process pinned to CPU %ld of %ld), medians of %d "
        "alternating runs on %s:\n  without %.2f s (CPU/wall %.2f), with %.2f s (CPU/wall "
        "%.2f)\n",
        cpus - 1, cpus, runs, file.c_str(), times.WallA, times.CpuPerWallA, times.WallB,
        times.CpuPerWallB);
    PrintTarget("words: time with a busy core / without",
                times.WallA > 0 ? times.WallB / times.WallA : 0.0, "<=", 1.3);
}

// The sorted fix beside the sorts that also fold case, on the small wordlist.
void SortedCheck(const std::string& file, const std::string& ruzerid, int runs,
                 const std::string& outDir) {
    std::fprintf(stderr, "== sorted: %s\n", file.c_str());
    auto out = [&](const std::string& name) {
        return outDir + "/qm_compare_sorted_" + name + ".txt";
    };
    std::vector<Command> cmds;
    // Listed first because the peak memory target below reads entry 0.
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT -s",
                    {ruzerid, "-f", file, "-o", out("project"), "-s"},
                    {"LC_ALL=en_US.UTF-8"},
                    "",
                    out("project")});
    cmds.push_back({"LC_ALL=C sort -f -u IN",
                    {"sort", "-f", "-u", file, "-o", out("sortf")},
                    {"LC_ALL=C"},
                    "",
                    out("sortf")});
    cmds.push_back({"LC_ALL=en_US.UTF-8 sort -f -u IN",
                    {"sort", "-f", "-u", file, "-o", out("sortfl")},
                    {"LC_ALL=en_US.UTF-8"},
                    "",
                    out("sortfl")});
    RunCommand({"cat", file}, {}, "");
    RunAll(cmds, runs);
    // This check uses times and memory and does not look at the outputs, so they can go as soon as
    // the runs are over.
    for (const Command& c : cmds)
        ::unlink(c.OutputPath.c_str());
    std::printf("\nSorted fix, medians of %d rotating runs on %s:\n", runs, file.c_str());
    for (const Command& c : cmds) {
        // Commands without a successful run get no line here; their target then shows as not
        // measured.
        if (!c.Seconds.empty())
            std::printf("  %-40s %8.2f s %8.1f MB\n", c.Label.c_str(), Median(c.Seconds),
                        Median(c.PeakKiB) * 1024.0 / 1e6);
    }
    const double ours = MedianOf(cmds, "quillmere_ruzerid");
    auto ratio = [&](const std::string& prefix) {
        const double t = MedianOf(cmds, prefix);
        return ours > 0 && t > 0 ? t / ours : 0.0;
    };
    // The prefix "LC_ALL=C sort" cannot match the en_US entry, which differs after the equals
    // sign, so each target finds its own sort.
    PrintTarget("sorted: LC_ALL=C sort -f -u time / ours", ratio("LC_ALL=C sort"), ">=", 3);
    PrintTarget("sorted: LC_ALL=en_US.UTF-8 sort -f -u time / ours", ratio("LC_ALL=en_US"),
                ">=", 10);
    const double peak =
        cmds[0].PeakKiB.empty() ? 0.0 : Median(cmds[0].PeakKiB) * 1024.0 / 1e6 / FileMB(file);
    PrintTarget("sorted: peak memory / file size", peak, "<=", 3);
}

// The streaming fix fed through a pipe beside awk's streaming idiom, on the small wordlist.
void StreamCheck(const std::string& file, const std::string& ruzerid, int runs,
                 const std::string& outDir) {
    std::fprintf(stderr, "== stream: %s\n", file.c_str());
    auto out = [&](const std::string& name) {
        return outDir + "/qm_compare_stream_" + name + ".txt";
    };
    std::vector<Command> cmds;
    // The input is named in the last field alone and reaches the program through a pipe; "-f -"
    // makes it read standard input. The result comes out on standard output, so the redirect and
    // the counted file are the same path.
    cmds.push_back({"cat IN | quillmere_ruzerid -f - --stream -q",
                    {ruzerid, "-f", "-", "--stream", "-q"},
                    {},
                    out("project"),
                    out("project"),
                    file});
    cmds.push_back({"cat IN | mawk '!s[toupper($0)]++'",
                    {"mawk", "!s[toupper($0)]++"},
                    {},
                    out("mawk"),
                    out("mawk"),
                    file});
    // A reading baseline that opens the file itself, without a pipe. PrintTarget does not use it.
    cmds.push_back({"cat IN >/dev/null", {"cat", file}, {}, "", ""});
    RunCommand({"cat", file}, {}, "");
    RunAll(cmds, runs);
    const double mb = FileMB(file);
    std::printf(
        "\nStreaming from a pipe, medians of %d rotating runs on %s (%.1f MB, %lld "
        "lines); wall and CPU times are the whole pipeline's:\n",
        runs, file.c_str(), mb, CountLines(file));
    PrintHeader(false);
    const double ours = cmds[0].Seconds.empty() ? 0.0 : Median(cmds[0].Seconds);
    // The 0 drops the sorted column, in line with the header printed without it.
    for (const Command& c : cmds)
        PrintRow(c, mb, ours, 0);
    // Counts the lines while both output files still exist; the cleanup at the end removes them.
    if (!cmds[0].Seconds.empty() && !cmds[1].Seconds.empty()) {
        long long a = CountLines(cmds[0].OutputPath), b = CountLines(cmds[1].OutputPath);
        std::printf(
            "line count check: quillmere_ruzerid --stream kept %lld lines, mawk kept "
            "%lld: %s\n",
            a, b, a == b ? "same" : "DIFFERENT");
    }
    const double mawk = cmds[1].Seconds.empty() ? 0.0 : Median(cmds[1].Seconds);
    PrintTarget("stream: mawk time / ours --stream", ours > 0 && mawk > 0 ? mawk / ours : 0.0,
                ">=", 3);
    for (const Command& c : cmds) {
        if (!c.OutputPath.empty())
            ::unlink(c.OutputPath.c_str());
    }
}

}  // namespace

// Returns 1 when a table's first command has no successful run or an output check fails, else 0.
// Missed targets and differing line counts are printed but leave the status alone.
int Compare(const CompareFiles& files, const std::string& ruzerid, int runs,
            const std::string& outDir) {
    std::printf(
        "quillmere_ruzerid side by side; %ld cores online; %d runs per command, each round "
        "in a rotating order; wall s and peak MB are medians, spread = (max - min) / median.\n"
        "Only the ratios hold: the machine is shared and its absolute speed varies.\n"
        "CPU/wall = the child's user + system time / its wall time (2 = both of two cores "
        "busy); load average now %.2f.\n",
        ::sysconf(_SC_NPROCESSORS_ONLN), runs, LoadAverage());
    // Says up front which peers will appear, using the same lookup as CommandsFor, so a reader can
    // tell a missing row from a failed one.
    for (const char* peer : {"duplicut", "rling"}) {
        const std::string path = PeerPath(peer);
        if (path.empty()) {
            std::printf("%s: not found in $QM_PEERS or on PATH; its rows are left out.\n", peer);
        } else {
            std::printf("%s: %s\n", peer, path.c_str());
        }
    }
    std::fflush(stdout);
    int status = 0;
    // Both lists are kept to the end because PrintTargets reads their figures. The output files
    // are deleted much earlier, once each table has been checked.
    std::vector<Command> tables[2];
    for (int k = 0; k < 2; ++k) {
        const std::string& file = k == 0 ? files.Wordlist : files.Log;
        const char* title = k == 0 ? "wordlist-like" : "log-like";
        std::fprintf(stderr, "== %s\n", title);
        RunCommand({"cat", file}, {}, "");  // into the page cache before the first round
        // The remove list belongs to the wordlist, so the log table gets an empty one and has no
        // --remove-from rows.
        tables[k] = CommandsFor(file, k == 0 ? "wordlist" : "log", ruzerid, outDir,
                                k == 0 ? files.RemoveList : "", files.OutOfCoreBudget);
        RunAll(tables[k], runs);
        PrintTable(title, file, tables[k]);
        // Has to come before the cleanup below, which deletes the files it compares.
        if (!CheckSameOutputs(tables[k]))
            status = 1;
        std::fflush(stdout);
        // Without a time for the plain order-keeping run the table has no baseline, so the whole
        // comparison counts as failed.
        if (tables[k][0].Seconds.empty())
            status = 1;
        for (const Command& c : tables[k]) {
            if (!c.OutputPath.empty())
                ::unlink(c.OutputPath.c_str());
        }
    }
    std::printf(
        "\nx project = the command's median time / quillmere_ruzerid's (order-keeping); "
        "x proj -s = / quillmere_ruzerid -s's.\n"
        "Every command writes a new output file each run; replacing an existing file would "
        "add quillmere_ruzerid's fsync of the result before the rename.\n"
        "mawk and quillmere_ruzerid agree on ASCII text; they differ on lines that end in a "
        "lone CR (mawk keeps the CR in the line, quillmere_ruzerid splits there). duplicut and "
        "rling compare case-sensitively, so they keep lines that differ only in case.\n");
    // Both files are needed for the time per line, so the sorted and stream checks, which use the
    // small one alone, also wait for the pair.
    if (!files.SmallWordlist.empty() && !files.BigWordlist.empty()) {
        ScalingCheck(files.SmallWordlist, files.BigWordlist, ruzerid, runs, outDir);
        SortedCheck(files.SmallWordlist, ruzerid, runs, outDir);
        StreamCheck(files.SmallWordlist, ruzerid, runs, outDir);
    }
    // With a single CPU the spinner would share it with the run being timed, and the figure would
    // not show the effect of losing one of several cores.
    if (::sysconf(_SC_NPROCESSORS_ONLN) > 1)
        BusyCoreCheck(files.Wordlist, ruzerid, runs, outDir);
    // Uses the same wordlist as the first table, since PrintTargets divides that table's
    // order-keeping time by this one.
    const double floorSeconds = FloorCheck(files.Wordlist, runs);
    PrintTargets(tables[0], files.Wordlist, tables[1], floorSeconds);
    std::printf("load average at the end: %.2f\n", LoadAverage());
    return status;
}

}  // namespace qm::bench
