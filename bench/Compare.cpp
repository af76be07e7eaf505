#include "bench/Compare.h"

#include <sys/stat.h>
#include <unistd.h>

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

struct Command {
    Command(std::string label_, std::vector<std::string> argv_, std::vector<std::string> env_,
            std::string stdoutPath_, std::string outputPath_)
        : Label(std::move(label_)),
          Argv(std::move(argv_)),
          Env(std::move(env_)),
          StdoutPath(std::move(stdoutPath_)),
          OutputPath(std::move(outputPath_)) {}
    std::string Label;
    std::vector<std::string> Argv;
    std::vector<std::string> Env;
    std::string StdoutPath;  // "" = /dev/null
    std::string OutputPath;  // the file holding its result, "" when none
    std::vector<double> Seconds, PeakKiB;
    bool Failed = false;
};

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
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
    if (!in)
        return -1;
    std::vector<char> buf(1 << 20);
    long long lines = 0;
    char last = '\n';
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        lines += std::count(buf.data(), buf.data() + got, '\n');
        last = buf[static_cast<std::size_t>(got - 1)];
    }
    return lines + (last != '\n' ? 1 : 0);
}

double FileMB(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

std::vector<Command> CommandsFor(const std::string& file, const std::string& tag,
                                 const std::string& ruzerid, const std::string& outDir) {
    auto out = [&](const std::string& name) {
        return outDir + "/qm_compare_" + tag + "_" + name + ".txt";
    };
    std::vector<Command> cmds;
    cmds.push_back({"quillmere_ruzerid -f IN -o OUT",
                    {ruzerid, "-f", file, "-o", out("project")},
                    {},
                    "",
                    out("project")});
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
        cmds.push_back({"duplicut IN -o OUT",
                        {duplicut, file, "-o", out("duplicut")},
                        {},
                        "",
                        out("duplicut")});
    }
    if (std::string rling = PeerPath("rling"); !rling.empty())
        cmds.push_back({"rling IN OUT", {rling, file, out("rling")}, {}, "", out("rling")});
    cmds.push_back({"cat IN >/dev/null", {"cat", file}, {}, "", ""});
    cmds.push_back({"wc -l IN", {"wc", "-l", file}, {}, "", ""});
    cmds.push_back({"cp IN OUT", {"cp", file, out("cp")}, {}, "", out("cp")});
    cmds.push_back({"mawk '!seen[toupper($0)]++' IN",
                    {"mawk", "!seen[toupper($0)]++", file},
                    {},
                    out("mawk"),
                    out("mawk")});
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

void RunAll(std::vector<Command>& cmds, int runs) {
    for (int run = 0; run < runs; ++run) {
        std::fprintf(stderr, "  round %d/%d:", run + 1, runs);
        for (std::size_t k = 0; k < cmds.size(); ++k) {
            Command& c = cmds[(k + static_cast<std::size_t>(run)) % cmds.size()];  // rotating order
            if (c.Failed)
                continue;
            // Every command writes a new file each time, as on a first run: no command pays
            // for replacing the previous run's output.
            if (!c.OutputPath.empty())
                ::unlink(c.OutputPath.c_str());
            RunResult r = RunCommand(c.Argv, c.Env, c.StdoutPath);
            if (!r.Ok) {
                std::fprintf(stderr, "\n  %s failed: %s\n", c.Label.c_str(), r.Error.c_str());
                c.Failed = true;
                continue;
            }
            c.Seconds.push_back(r.WallSeconds);
            c.PeakKiB.push_back(r.PeakKiB);
            std::fprintf(stderr, " .");
        }
        std::fprintf(stderr, "\n");
    }
}

void PrintTable(const std::string& title, const std::string& file,
                const std::vector<Command>& cmds) {
    const double mb = FileMB(file);
    const double project = Median(cmds[0].Seconds), projectSorted = Median(cmds[1].Seconds);
    std::printf("\n%s: %s, %.1f MB, %lld lines\n", title.c_str(), file.c_str(), mb,
                CountLines(file));
    std::printf("%-42s %8s %8s %8s %7s %7s %10s %10s\n", "command", "wall s", "MB/s", "peak MB",
                "spread", "runs", "x project", "x proj -s");
    for (const Command& c : cmds) {
        if (c.Seconds.empty()) {
            std::printf("%-42s %8s\n", c.Label.c_str(), "failed");
            continue;
        }
        const double s = Median(c.Seconds);
        const double lo = *std::min_element(c.Seconds.begin(), c.Seconds.end());
        const double hi = *std::max_element(c.Seconds.begin(), c.Seconds.end());
        std::printf("%-42s %8.2f %8.1f %8.1f %6.0f%% %7zu %9.2fx %9.2fx\n", c.Label.c_str(), s,
                    mb / s, Median(c.PeakKiB) * 1024.0 / 1e6, 100.0 * (hi - lo) / s,
                    c.Seconds.size(), s / project, s / projectSorted);
    }
    auto find = [&](const std::string& prefix) -> const Command* {
        for (const Command& c : cmds) {
            if (c.Label.rfind(prefix, 0) == 0)
                return &c;
        }
        return nullptr;
    };
    const Command* mawk = find("mawk");
    if (!cmds[0].Seconds.empty() && mawk && !mawk->Seconds.empty()) {
        long long ours = CountLines(cmds[0].OutputPath), theirs = CountLines(mawk->OutputPath);
        std::printf("line count check: quillmere_ruzerid kept %lld lines, mawk kept %lld: %s\n",
                    ours, theirs, ours == theirs ? "same" : "DIFFERENT");
    }
}

// The median time of the command whose label starts with `prefix`, 0 when absent or failed.
double MedianOf(const std::vector<Command>& cmds, const std::string& prefix) {
    for (const Command& c : cmds) {
        if (c.Label.rfind(prefix, 0) == 0 && !c.Seconds.empty())
            return Median(c.Seconds);
    }
    return 0;
}

void PrintTarget(const char* what, double value, const char* relation, double target) {
    if (value <= 0) {
        std::printf("  %-52s %8s   (target %s %.1f)  not measured\n", what, "-", relation, target);
        return;
    }
    const bool met = relation[0] == '>' ? value >= target : value <= target;
    std::printf("  %-52s %8.2f   (target %s %.1f)  %s\n", what, value, relation, target,
                met ? "met" : "MISSED");
}

// The floor probe (see Floor.h) on `file`, each run in a fresh process; the median seconds, 0
// when it failed.
double FloorCheck(const std::string& file, int runs) {
    std::fprintf(stderr, "== floor: %s\n", file.c_str());
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        RunResult r = RunInChild([&](const std::function<void(const std::string&, double)>& put) {
            put("floor_s", FloorProbe(file));
        });
        if (!r.Ok || r.Figures["floor_s"] <= 0)
            return 0;
        times.push_back(r.Figures["floor_s"]);
    }
    std::fprintf(stderr, "\n");
    return Median(times);
}

// The order-keeping targets that the two tables above and the floor probe decide.
void PrintTargets(const std::vector<Command>& words, const std::string& wordsFile,
                  const std::vector<Command>& log, double floorSeconds) {
    const double ours = MedianOf(words, "quillmere_ruzerid -f IN -o OUT");
    auto ratio = [&](const std::vector<Command>& cmds, const std::string& prefix, double base) {
        const double t = MedianOf(cmds, prefix);
        return base > 0 && t > 0 ? t / base : 0.0;
    };
    std::printf("\nOrder-keeping targets (this run's medians):\n");
    PrintTarget("words: duplicut time / ours", ratio(words, "duplicut", ours), ">=", 4);
    PrintTarget("words: rling time / ours", ratio(words, "rling", ours), ">=", 10);
    PrintTarget("words: LC_ALL=C sort -u time / ours", ratio(words, "LC_ALL=C sort -u", ours),
                ">=", 15);
    const double exact = MedianOf(words, "quillmere_ruzerid -f IN -o OUT --exact");
    PrintTarget("words: duplicut time / ours --exact", ratio(words, "duplicut", exact), ">=", 4);
    PrintTarget("words: rling time / ours --exact", ratio(words, "rling", exact), ">=", 10);
    PrintTarget("words: ours --count / ours",
                ratio(words, "quillmere_ruzerid -f IN -o OUT --count", ours), "<=", 1.25);
    PrintTarget("words: ours --duplicates / ours",
                ratio(words, "quillmere_ruzerid -f IN -o OUT --duplicates", ours), "<=", 1.25);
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
    const double logOurs = MedianOf(log, "quillmere_ruzerid -f IN -o OUT");
    const double cp = MedianOf(log, "cp IN OUT");
    PrintTarget("log: ours / cp", cp > 0 ? logOurs / cp : 0.0, "<=", 6);
}

// Runs `a` and `b` alternately, `runs` times each; returns their median times (0 on failure).
std::pair<double, double> Alternate(const std::function<RunResult()>& a,
                                    const std::function<RunResult()>& b, int runs) {
    std::vector<double> ta, tb;
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            const bool first = (k + run) % 2 == 0;  // the order rotates from round to round
            RunResult r = first ? a() : b();
            if (!r.Ok) {
                std::fprintf(stderr, "\n  failed: %s\n", r.Error.c_str());
                return {0, 0};
            }
            (first ? ta : tb).push_back(r.WallSeconds);
            std::fprintf(stderr, " .");
        }
    }
    std::fprintf(stderr, "\n");
    return {Median(ta), Median(tb)};
}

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
    RunCommand({"cat", small}, {}, "");
    RunCommand({"cat", big}, {}, "");
    auto [ts, tb] = Alternate([&] { return RunOurs(ruzerid, small, out); },
                              [&] { return RunOurs(ruzerid, big, out); }, runs);
    const double ls = static_cast<double>(CountLines(small));
    const double lb = static_cast<double>(CountLines(big));
    std::printf("\nScaling: quillmere_ruzerid -f IN -o OUT, medians of %d alternating runs\n",
                runs);
    std::printf("  %-40s %.0f lines %8.2f s %8.1f ns/line\n", small.c_str(), ls, ts, ts * 1e9 / ls);
    std::printf("  %-40s %.0f lines %8.2f s %8.1f ns/line\n", big.c_str(), lb, tb, tb * 1e9 / lb);
    PrintTarget("words: time per line, large / small file",
                ts > 0 && tb > 0 ? (tb / lb) / (ts / ls) : 0.0, "<=", 1.15);
}

// The order-keeping fix with and without another process keeping the last CPU busy.
void BusyCoreCheck(const std::string& file, const std::string& ruzerid, int runs,
                   const std::string& outDir) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::fprintf(stderr, "== one core busy: %s\n", file.c_str());
    const std::string out = outDir + "/qm_compare_busy.txt";
    auto [idle, busy] = Alternate([&] { return RunOurs(ruzerid, file, out); },
                                  [&] {
                                      int spinner = StartSpinner(static_cast<int>(cpus - 1));
                                      RunResult r = RunOurs(ruzerid, file, out);
                                      StopSpinner(spinner);
                                      return r;
                                  },
                                  runs);
    std::printf(
        "\nOne core busy (a spinning process pinned to CPU %ld of %ld), medians of %d "
        "alternating runs:\n  without %.2f s, with %.2f s\n",
        cpus - 1, cpus, runs, idle, busy);
    PrintTarget("words: time with a busy core / without", idle > 0 ? busy / idle : 0.0, "<=", 1.3);
}

// The sorted fix beside the sorts that also fold case, on the small wordlist.
void SortedCheck(const std::string& file, const std::string& ruzerid, int runs,
                 const std::string& outDir) {
    std::fprintf(stderr, "== sorted: %s\n", file.c_str());
    auto out = [&](const std::string& name) {
        return outDir + "/qm_compare_sorted_" + name + ".txt";
    };
    std::vector<Command> cmds;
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
    for (const Command& c : cmds)
        ::unlink(c.OutputPath.c_str());
    std::printf("\nSorted fix, medians of %d rotating runs on %s:\n", runs, file.c_str());
    for (const Command& c : cmds) {
        if (!c.Seconds.empty())
            std::printf("  %-40s %8.2f s %8.1f MB\n", c.Label.c_str(), Median(c.Seconds),
                        Median(c.PeakKiB) * 1024.0 / 1e6);
    }
    const double ours = MedianOf(cmds, "quillmere_ruzerid");
    auto ratio = [&](const std::string& prefix) {
        const double t = MedianOf(cmds, prefix);
        return ours > 0 && t > 0 ? t / ours : 0.0;
    };
    PrintTarget("sorted: LC_ALL=C sort -f -u time / ours", ratio("LC_ALL=C sort"), ">=", 3);
    PrintTarget("sorted: LC_ALL=en_US.UTF-8 sort -f -u time / ours", ratio("LC_ALL=en_US"),
                ">=", 10);
    const double peak =
        cmds[0].PeakKiB.empty() ? 0.0 : Median(cmds[0].PeakKiB) * 1024.0 / 1e6 / FileMB(file);
    PrintTarget("sorted: peak memory / file size", peak, "<=", 3);
}

}  // namespace

int Compare(const CompareFiles& files, const std::string& ruzerid, int runs,
            const std::string& outDir) {
    std::printf(
        "quillmere_ruzerid side by side; %ld cores online; %d runs per command, each round "
        "in a rotating order; wall s and peak MB are medians, spread = (max - min) / median.\n"
        "Only the ratios hold: the machine is shared and its absolute speed varies.\n",
        ::sysconf(_SC_NPROCESSORS_ONLN), runs);
    std::fflush(stdout);
    int status = 0;
    std::vector<Command> tables[2];
    for (int k = 0; k < 2; ++k) {
        const std::string& file = k == 0 ? files.Wordlist : files.Log;
        const char* title = k == 0 ? "wordlist-like" : "log-like";
        std::fprintf(stderr, "== %s\n", title);
        RunCommand({"cat", file}, {}, "");  // into the page cache before the first round
        tables[k] = CommandsFor(file, k == 0 ? "wordlist" : "log", ruzerid, outDir);
        RunAll(tables[k], runs);
        PrintTable(title, file, tables[k]);
        std::fflush(stdout);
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
    if (!files.SmallWordlist.empty() && !files.BigWordlist.empty()) {
        ScalingCheck(files.SmallWordlist, files.BigWordlist, ruzerid, runs, outDir);
        SortedCheck(files.SmallWordlist, ruzerid, runs, outDir);
    }
    if (::sysconf(_SC_NPROCESSORS_ONLN) > 1)
        BusyCoreCheck(files.Wordlist, ruzerid, runs, outDir);
    const double floorSeconds = FloorCheck(files.Wordlist, runs);
    PrintTargets(tables[0], files.Wordlist, tables[1], floorSeconds);
    return status;
}

}  // namespace qm::bench
