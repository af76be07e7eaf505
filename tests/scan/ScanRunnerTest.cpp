// The scan runner's lifecycle without a window: start, the wait with the caller's events
// flowing, stop, a wait cut short, destruction during a scan, a thread that cannot be started.
// The caller's event loop is a small task queue; scans that must be caught in the middle hold
// the worker right before a chosen file and run the step under test meanwhile, so no test
// depends on timing.
#include "scan/ScanRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/engine/EngineTestUtil.h"
#include "tests/support/Files.h"

namespace qm {
namespace {

using test::Lines;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(20);  // a broken runner fails instead of hanging

const std::string kDup = "a\nb\na\n";
const std::string kDupFixed = "a\nb\n";  // a saved file keeps its line break
const std::string kClean = "x\ny\n";

std::string Fixed(const std::string& path, int n) {
    return path + " -> Fixed " + std::to_string(n) + " duplicate lines.";
}

// The caller's event loop: Run runs posted tasks until Quit. Like a nested event loop, a Quit
// that comes before Run makes Run return at once. Run gives up after kBound.
class TTestLoop final : public TScanWaitLoop {
  public:
    void Run() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++runs_;
        const Clock::time_point deadline = Clock::now() + kBound;
        for (;;) {
            if (!tasks_.empty()) {
                std::function<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
            } else if (quit_) {
                quit_ = false;
                return;
            } else if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                timedOut_ = true;
                return;
            }
        }
    }
    void Quit() override {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        ++quits_;
        cv_.notify_all();
    }
    void Post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    int Runs() const { return Locked(runs_); }
    int Quits() const { return Locked(quits_); }
    bool TimedOut() const { return Locked(timedOut_); }

  private:
    template <class T>
    T Locked(const T& value) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value;
    }
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    int runs_ = 0;
    int quits_ = 0;
    bool timedOut_ = false;
};

// Holds the worker right before the step of file number `at` (1-based) until `goOn` (asked on
// the worker) says so, or for kBound at most. Records the paths whose steps began, in order.
class TPause {
  public:
    TPause(int at, std::function<bool()> goOn) : at_(at), goOn_(std::move(goOn)) {}

    // The per-file observer for the runner; `onReached` runs on the worker when it is held.
    std::function<void(const std::string&)> Hook(std::function<void()> onReached = nullptr) {
        return [this, onReached](const std::string& path) {
            started_.push_back(path);
            if (static_cast<int>(started_.size()) != at_)
                return;
            reached_ = true;
            if (onReached)
                onReached();
            const Clock::time_point deadline = Clock::now() + kBound;
            while (!goOn_() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    // For a test without a wait loop: true once the worker is held (false after kBound).
    bool AwaitReached() const {
        const Clock::time_point deadline = Clock::now() + kBound;
        while (!reached_.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return reached_.load();
    }
    // Read only after the worker has been joined.
    const std::vector<std::string>& Started() const { return started_; }

  private:
    int at_;
    std::function<bool()> goOn_;
    std::vector<std::string> started_;
    std::atomic<bool> reached_{false};
};

// A flat folder of `count` files that each lose one line.
std::vector<std::string> MakeDuplicatedFiles(const std::string& folder, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder + test::kSeparator + "f" + std::to_string(100 + i) + ".txt");
        WriteFile(paths.back(), kDup);
    }
    return paths;
}

TScanParams Params(const std::string& folder, bool subfolders = false,
                   const std::string& mask = "*.*") {
    TScanParams p;
    p.Folder = folder;
    p.Mask = mask;
    p.Subfolders = subfolders;
    return p;
}

bool Began(const TPause& pause, const std::string& path) {
    return std::find(pause.Started().begin(), pause.Started().end(), path) != pause.Started().end();
}

// After a scan cut short at the file the pause held: the files whose steps began are fixed,
// each with a backup, and reported in that order; every other file is untouched, without one.
void ExpectFixedPrefix(const std::vector<std::string>& log, const TPause& pause,
                       const std::vector<std::string>& all) {
    std::vector<std::string> expected;
    for (const std::string& path : pause.Started())
        expected.push_back(Fixed(path, 1));
    EXPECT_EQ(log, expected);
    for (const std::string& path : all) {
        EXPECT_EQ(ReadFile(path), Began(pause, path) ? kDupFixed : kDup) << path;
        EXPECT_EQ(ReadFile(path + ".bak"), Began(pause, path) ? kDup : "<missing>") << path;
    }
}

TEST(ScanRunner, ScanThatEndsByItselfIsJoinedAndReported) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    WriteFile(dir / "b.txt", kClean);
    WriteFile(dir / test::NativePath("sub/c.txt"), kDup + kDup);
    TScanRunner runner;
    runner.ScanLog.AddLine("left from before");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("scan " + std::to_string(round + 1));
        if (round == 1)
            WriteFile(dir / "a.txt", kDup);  // the second scan finds one file to fix
        TTestLoop loop;
        // "?.txt": the backups of the first scan take no part in the second.
        ASSERT_TRUE(runner.Start(Params(dir.Path(), true, "?.txt"), loop));
        EXPECT_TRUE(runner.Wait());

        EXPECT_FALSE(runner.Running());
        EXPECT_TRUE(runner.Ended());
        EXPECT_FALSE(runner.Stopping());
        EXPECT_FALSE(loop.TimedOut());
        EXPECT_EQ(loop.Quits(), 1);  // the worker's end quit the wait
        const std::vector<std::string> expected =
            round == 0 ? std::vector<std::string>{Fixed(dir / "a.txt", 1),
                                                  Fixed(dir / test::NativePath("sub/c.txt"), 4)}
                       : std::vector<std::string>{Fixed(dir / "a.txt", 1)};
        EXPECT_EQ(Lines(runner.ScanLog), expected);
        EXPECT_EQ(runner.Progress().FilesChecked.load(), 3u);
        EXPECT_EQ(runner.Progress().FilesFixed.load(), expected.size());
    }
    EXPECT_EQ(ReadFile(dir / "b.txt"), kClean);
}

TEST(ScanRunner, WaitAfterTheWorkerHasEndedReturnsAtOnce) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    TScanRunner runner;
    TTestLoop loop;
    ASSERT_TRUE(runner.Start(Params(dir.Path()), loop));
    const Clock::time_point deadline = Clock::now() + kBound;
    while (!runner.Ended() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(runner.Ended());

    EXPECT_TRUE(runner.Wait());

    EXPECT_EQ(loop.Runs(), 0);
    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(Lines(runner.ScanLog), std::vector<std::string>{Fixed(dir / "a.txt", 1)});
}

// What the caller does, from inside the wait, while the worker is held at the third file.
enum class Cut { Stop, Interrupt, LoopEnds, StartAgain };

TEST(ScanRunner, ScanCutShortFinishesTheFileAtHand) {
    struct Case {
        Cut How;
        const char* Name;
        bool StoppingInAction;  // the stop flag is up when the action has returned
        int Quits;              // Quit calls the loop saw in all
    };
    for (const Case& c :
         {Case{Cut::Stop, "Stop", true, 1}, Case{Cut::Interrupt, "Interrupt", true, 2},
          Case{Cut::LoopEnds, "the caller's loop ends", false, 2},
          Case{Cut::StartAgain, "Stop after a refused second Start", true, 1}}) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::vector<std::string> files = MakeDuplicatedFiles(dir.Path(), 10);
        TScanRunner runner;
        TTestLoop loop;
        TTestLoop other;
        // The worker goes on once the stop flag is up, whoever raises it.
        TPause pause(3, [&runner] { return runner.Stopping(); });
        bool stoppingSeen = false;
        bool secondStart = true;
        const auto action = [&] {
            switch (c.How) {
                case Cut::Stop:
                    runner.Stop();
                    break;
                case Cut::Interrupt:
                    runner.Interrupt();
                    break;
                case Cut::LoopEnds:
                    loop.Quit();
                    break;
                case Cut::StartAgain:
                    secondStart = runner.Start(Params(dir.Path()), other);
                    runner.Stop();
                    break;
            }
            stoppingSeen = runner.Stopping();
        };
        runner.ScanFileStarting = pause.Hook([&] { loop.Post(action); });
        ASSERT_TRUE(runner.Start(Params(dir.Path()), loop));

        EXPECT_TRUE(runner.Wait());

        EXPECT_FALSE(loop.TimedOut());
        EXPECT_EQ(stoppingSeen, c.StoppingInAction);
        EXPECT_TRUE(runner.Stopping());
        EXPECT_FALSE(runner.Running());
        EXPECT_EQ(loop.Quits(), c.Quits);
        if (c.How == Cut::StartAgain) {
            EXPECT_FALSE(secondStart);
            EXPECT_EQ(other.Quits(), 0);
        }
        EXPECT_EQ(pause.Started().size(), 3u);
        ExpectFixedPrefix(Lines(runner.ScanLog), pause, files);
    }
}

TEST(ScanRunner, DestroyedDuringTheWaitJoinsTheWorker) {
    TempDir dir;
    const std::vector<std::string> files = MakeDuplicatedFiles(dir.Path(), 10);
    auto runner = std::make_unique<TScanRunner>();
    TScanRunner* const raw = runner.get();
    TTestLoop loop;
    // The worker goes on once the destruction has raised the stop flag (it outlives the join).
    TPause pause(3, [raw] { return raw->Stopping(); });
    raw->ScanFileStarting = pause.Hook([&] { loop.Post([&] { runner.reset(); }); });
    ASSERT_TRUE(raw->Start(Params(dir.Path()), loop));

    EXPECT_FALSE(raw->Wait());  // returns without touching the destroyed runner

    EXPECT_FALSE(runner);
    EXPECT_FALSE(loop.TimedOut());
    EXPECT_EQ(pause.Started().size(), 3u);
    for (const std::string& path : files)
        EXPECT_EQ(ReadFile(path), Began(pause, path) ? kDupFixed : kDup) << path;
}

TEST(ScanRunner, DestroyedWithoutWaitJoinsTheWorker) {
    TempDir dir;
    const std::vector<std::string> files = MakeDuplicatedFiles(dir.Path(), 10);
    auto runner = std::make_unique<TScanRunner>();
    TScanRunner* const raw = runner.get();
    TTestLoop loop;
    TPause pause(3, [raw] { return raw->Stopping(); });
    raw->ScanFileStarting = pause.Hook();
    ASSERT_TRUE(raw->Start(Params(dir.Path()), loop));
    ASSERT_TRUE(pause.AwaitReached());

    runner.reset();

    EXPECT_EQ(pause.Started().size(), 3u);
    EXPECT_EQ(loop.Runs(), 0);
    for (const std::string& path : files)
        EXPECT_EQ(ReadFile(path), Began(pause, path) ? kDupFixed : kDup) << path;
}

TEST(ScanRunner, ThreadThatCannotStartLeavesNoWorkerAndAnEmptyLog) {
    TempDir dir;
    WriteFile(dir / "a.txt", kDup);
    TScanRunner runner;
    runner.ScanLog.AddLine("previous line");
    runner.StartScanThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    TTestLoop loop;

    EXPECT_FALSE(runner.Start(Params(dir.Path()), loop));

    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(runner.ScanLog.LineCount(), 0u);
    EXPECT_TRUE(runner.Wait());  // nothing to wait for
    runner.Interrupt();          // nothing to interrupt
    EXPECT_EQ(loop.Runs(), 0);
    EXPECT_EQ(loop.Quits(), 0);
    EXPECT_EQ(ReadFile(dir / "a.txt"), kDup);

    // The next scan starts normally.
    runner.StartScanThread = nullptr;
    TTestLoop next;
    ASSERT_TRUE(runner.Start(Params(dir.Path()), next));
    EXPECT_TRUE(runner.Wait());
    EXPECT_EQ(Lines(runner.ScanLog), std::vector<std::string>{Fixed(dir / "a.txt", 1)});
}

}  // namespace
}  // namespace qm
