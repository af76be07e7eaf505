// qm_bench: the engine benchmark (never run by the tests).
//
//   qm_bench generate wordlist|log|organ|shuffled SIZE_MB PATH
//   qm_bench generate remove SIZE_MB PATH WORDLIST
//       a list of lines to remove from WORDLIST (see Generate.h)
//   qm_bench compare WORDLIST LOG RUZERID [RUNS] [OUT_DIR [SMALL BIG]] [--remove-list=FILE]
//                    [--memory=SIZE]
//       quillmere_ruzerid beside common tools and its peers; with SMALL and BIG wordlists also
//       its time per line on both, the sorted fix beside sort -f -u and --stream from a pipe
//       beside mawk on SMALL; with a remove list, --remove-from FILE beside rling's remove file,
//       in memory and out of core under --memory SIZE (default 256M; see Compare.h).
//   qm_bench floor FILE
//       The floor probe once (see Floor.h): prints its seconds.
//   qm_bench engine FILE [RUNS] [OUT_DIR]
//       Each run, alternating: `cat FILE >/dev/null` (the reading floor), then in a fresh child
//       process load + order-keeping removal + save, then in another load + sorted removal +
//       save. Prints per-run lines and a table of medians with the spread of the runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/Compare.h"
#include "bench/Floor.h"
#include "bench/Generate.h"
#include "bench/Measure.h"
#include "engine/Duplicates.h"
#include "engine/LineList.h"

namespace qm::bench {
namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qm_bench generate wordlist|log|organ|shuffled SIZE_MB PATH\n"
                 "       qm_bench generate remove SIZE_MB PATH WORDLIST\n"
                 "       qm_bench floor FILE\n"
                 "       qm_bench engine FILE [RUNS] [OUT_DIR]\n"
                 "       qm_bench compare WORDLIST LOG RUZERID [RUNS] [OUT_DIR [SMALL BIG]]\n"
                 "                        [--remove-list=FILE] [--memory=SIZE]\n");
    return 2;
}

using Put = std::function<void(const std::string&, double)>;

// Load, removal, save in this process; figures: seconds and peak KiB after each phase.
void EnginePhases(const std::string& file, const std::string& out, bool sorted, const Put& put) {
    double t0 = Now();
    TLineList list;
    list.LoadLinesFromFile(file);
    double t1 = Now();
    put("load_s", t1 - t0);
    put("load_kib", PeakKiBSelf());
    std::size_t before = list.LineCount();
    if (sorted) {
        RemoveDuplicateLinesSorted(list, false, false);
    } else {
        RemoveDuplicateLines(list, false, false);
    }
    double t2 = Now();
    put("fix_s", t2 - t1);
    put("fix_kib", PeakKiBSelf());
    put("lines", static_cast<double>(before));
    put("removed", static_cast<double>(before - list.LineCount()));
    list.SaveLinesToFile(out);
    double t3 = Now();
    put("save_s", t3 - t2);
    put("save_kib", PeakKiBSelf());
}

struct Series {
    std::vector<double> Values;
    void Add(double v) { Values.push_back(v); }
};

void PrintRow(const char* name, const std::vector<double>& secs, const std::vector<double>& kib,
              double megabytes) {
    double med = Median(secs);
    double lo = *std::min_element(secs.begin(), secs.end());
    double hi = *std::max_element(secs.begin(), secs.end());
    std::printf("%-28s %9.3f %9.1f %9.3f %9.3f %7.1f%% %10.1f\n", name, med, megabytes / med, lo,
                hi, med > 0 ? 100.0 * (hi - lo) / med : 0.0, Median(kib) * 1024.0 / 1e6);
}

int Engine(const std::string& file, int runs, const std::string& outDir) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        std::fprintf(stderr, "qm_bench: no file %s\n", file.c_str());
        return 1;
    }
    const double mb = static_cast<double>(st.st_size) / 1e6;
    const std::string out = outDir + "/qm_bench_out.txt";
    std::printf("file %s: %.1f MB; %d runs; %ld cores online\n", file.c_str(), mb, runs,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    // Warm the page cache so every run reads from memory.
    RunCommand({"cat", file}, {}, "");

    std::vector<double> catS, catK, loadS, loadK, fixS, fixK, saveS, saveK;
    std::vector<double> sLoadS, sLoadK, sFixS, sFixK, sSaveS, sSaveK;
    double lines = 0, removed = 0, sortedRemoved = 0;
    for (int run = 1; run <= runs; ++run) {
        RunResult cat = RunCommand({"cat", file}, {}, "");
        // Each save writes a new file (no sync of a replaced one), as the peers' outputs are.
        ::unlink(out.c_str());
        RunResult plain = RunInChild([&](const Put& put) { EnginePhases(file, out, false, put); });
        ::unlink(out.c_str());
        RunResult sorted = RunInChild([&](const Put& put) { EnginePhases(file, out, true, put); });
        for (const RunResult* r : {&cat, &plain, &sorted}) {
            if (!r->Ok) {
                std::fprintf(stderr, "qm_bench: run %d failed: %s\n", run, r->Error.c_str());
                ::unlink(out.c_str());
                return 1;
            }
        }
        catS.push_back(cat.WallSeconds);
        catK.push_back(cat.PeakKiB);
        auto f = [](const RunResult& r, const char* n) { return r.Figures.at(n); };
        loadS.push_back(f(plain, "load_s"));
        loadK.push_back(f(plain, "load_kib"));
        fixS.push_back(f(plain, "fix_s"));
        fixK.push_back(f(plain, "fix_kib"));
        saveS.push_back(f(plain, "save_s"));
        saveK.push_back(plain.PeakKiB);
        sLoadS.push_back(f(sorted, "load_s"));
        sLoadK.push_back(f(sorted, "load_kib"));
        sFixS.push_back(f(sorted, "fix_s"));
        sFixK.push_back(f(sorted, "fix_kib"));
        sSaveS.push_back(f(sorted, "save_s"));
        sSaveK.push_back(sorted.PeakKiB);
        lines = f(plain, "lines");
        removed = f(plain, "removed");
        sortedRemoved = f(sorted, "removed");
        std::printf(
            "run %d: cat %.3f s | load %.3f fix %.3f save %.3f s | sorted: load %.3f fix "
            "%.3f save %.3f s\n",
            run, cat.WallSeconds, loadS.back(), fixS.back(), saveS.back(), sLoadS.back(),
            sFixS.back(), sSaveS.back());
        std::fflush(stdout);
    }
    ::unlink(out.c_str());
    std::printf("\n%.0f lines; order-keeping removal removed %.0f, sorted removal removed %.0f\n",
                lines, removed, sortedRemoved);
    std::printf("%-28s %9s %9s %9s %9s %8s %10s\n", "phase", "median s", "MB/s", "min s", "max s",
                "spread", "peak MB");
    PrintRow("cat >/dev/null (floor)", catS, catK, mb);
    PrintRow("load", loadS, loadK, mb);
    PrintRow("remove duplicates", fixS, fixK, mb);
    PrintRow("save", saveS, saveK, mb);
    PrintRow("load (sorted run)", sLoadS, sLoadK, mb);
    PrintRow("sort + remove duplicates", sFixS, sFixK, mb);
    PrintRow("save (sorted run)", sSaveS, sSaveK, mb);
    std::printf(
        "MB/s = file size / phase time; peak MB = the process's peak resident memory at\n"
        "the end of the phase; spread = (max - min) / median over the runs.\n");
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    using namespace qm::bench;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "generate" && args[1] == "remove") {
        std::string error;
        const auto bytes =
            static_cast<std::uint64_t>(std::strtod(args[2].c_str(), nullptr) * 1048576.0);
        if (!GenerateRemoveList(args[4], bytes, args[3], error)) {
            std::fprintf(stderr, "qm_bench: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (args.size() == 4 && args[0] == "generate") {
        DataKind kind;
        if (args[1] == "wordlist") {
            kind = DataKind::Wordlist;
        } else if (args[1] == "log") {
            kind = DataKind::Log;
        } else if (args[1] == "organ") {
            kind = DataKind::OrganPipe;
        } else if (args[1] == "shuffled") {
            kind = DataKind::ShuffledPipe;
        } else {
            return Usage();
        }
        std::string error;
        std::uint64_t bytes =
            static_cast<std::uint64_t>(std::strtod(args[2].c_str(), nullptr) * 1048576.0);
        if (!GenerateFile(kind, bytes, args[3], error)) {
            std::fprintf(stderr, "qm_bench: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (args.size() == 2 && args[0] == "floor") {
        const double seconds = FloorProbe(args[1]);
        std::printf("\nfloor %.3f s\n", seconds);
        return seconds > 0 ? 0 : 1;
    }
    if (args.size() >= 2 && args.size() <= 4 && args[0] == "engine") {
        int runs = args.size() >= 3 ? std::atoi(args[2].c_str()) : 5;
        std::string outDir = args.size() >= 4 ? args[3] : "/tmp";
        if (runs < 1)
            return Usage();
        return Engine(args[1], runs, outDir);
    }
    std::string removeList, budget = "256M";
    if (!args.empty() && args[0] == "compare") {
        // The options (--name=value) first; the rest are positional.
        std::vector<std::string> positional;
        for (const std::string& a : args) {
            if (a.rfind("--remove-list=", 0) == 0) {
                removeList = a.substr(14);
            } else if (a.rfind("--memory=", 0) == 0) {
                budget = a.substr(9);
            } else if (a.rfind("--", 0) == 0) {
                return Usage();
            } else {
                positional.push_back(a);
            }
        }
        args = positional;
    }
    if (args.size() >= 4 && args.size() <= 8 && args.size() != 7 && args[0] == "compare") {
        int runs = args.size() >= 5 ? std::atoi(args[4].c_str()) : 5;
        std::string outDir = args.size() >= 6 ? args[5] : "/tmp";
        if (runs < 1)
            return Usage();
        CompareFiles files{args[1], args[2], "", "", removeList, budget};
        if (args.size() == 8) {
            files.SmallWordlist = args[6];
            files.BigWordlist = args[7];
        }
        return Compare(files, args[3], runs, outDir);
    }
    return Usage();
}
