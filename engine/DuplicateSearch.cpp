#include "engine/DuplicateSearch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "engine/GroupDeduper.h"
#include "engine/Workers.h"

namespace qm {

namespace {

// 0x80 in every byte of v that is 0, nothing elsewhere (no carry crosses a byte).
inline std::uint64_t ZeroBytes(std::uint64_t v) {
    constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & k7F) + k7F) | v | k7F);
}

// 0x80 in every byte of w that ends a line under `end` (a CR or LF; a NUL).
inline std::uint64_t BreakBytes(std::uint64_t w, TRecordEnd end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    if (end == TRecordEnd::Nul)
        return ZeroBytes(w);
    return ZeroBytes(w ^ (kOnes * '\r')) | ZeroBytes(w ^ (kOnes * '\n'));
}

// Whether byte c ends a line under `end`.
inline bool EndsLine(char c, TRecordEnd end) {
    return c == FirstEndByte(end) || c == SecondEndByte(end);
}

bool HasLineBreak(std::string_view s, TRecordEnd end) {
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        if (BreakBytes(LoadWord(p), end) != 0)
            return true;
    }
    // The zero padding is no break for CR and LF; for NUL only the bytes of the line count.
    const std::uint64_t valid = n == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * n);
    return (BreakBytes(LoadPartial(p, n), end) & valid) != 0;
}

// The length of the line at text[offset]: up to the first byte that ends a line under `end`, or
// to the end.
std::size_t LineLengthAt(const char* text, std::size_t size, std::size_t offset, TRecordEnd end) {
    const char* p = text + offset;
    const std::size_t left = size - offset;
    std::size_t k = 0;
    for (; left - k >= 8; k += 8) {
        if (std::uint64_t m = BreakBytes(LoadWord(p + k), end))
            return k + static_cast<std::size_t>(std::countr_zero(m)) / 8;
    }
    if (std::uint64_t m = BreakBytes(LoadPartial(p + k, left - k), end)) {
        const std::size_t at = k + static_cast<std::size_t>(std::countr_zero(m)) / 8;
        return at < left ? at : left;  // a NUL of the padding is past the end
    }
    return left;
}

// One bit per position, set from several threads at once.
class BitMarks {
  public:
    explicit BitMarks(std::size_t bits) { words_.resizeZeroed(bits / 64 + 1); }
    void Set(std::size_t i) {
        std::atomic_ref<std::uint64_t>(words_[i >> 6])
            .fetch_or(std::uint64_t{1} << (i & 63), std::memory_order_relaxed);
    }
    // Brings bit i's word into the cache for a Set soon after.
    void PrefetchForSet(std::size_t i) const { PrefetchForWrite(&words_[i >> 6]); }
    // REQUIRES: no Set runs at the same time.
    bool Test(std::size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
    // The number of set bits in [from, to).
    std::size_t CountIn(std::size_t from, std::size_t to) const {
        std::size_t n = 0;
        for (; from < to && (from & 63) != 0; ++from)
            n += Test(from);
        for (; from + 64 <= to; from += 64)
            n += static_cast<std::size_t>(std::popcount(words_[from >> 6]));
        for (; from < to; ++from)
            n += Test(from);
        return n;
    }

  private:
    PodArray<std::uint64_t> words_;
};

// Lines by index, through their spans; a dropped line gets kDropMark. With `counts` (one
// zeroed entry per line) the size of each group that has more than one line is set at the index
// of the line that stays. Exact: the byte-equal rule, else SameLineText; Counting: whether
// `counts` is given (template arguments, so that the hot loops test no flag).
template <bool Exact, bool Counting>
class SpanLines {
  public:
    struct Pair {
        std::size_t A, B;
        std::string_view LineA, LineB;
    };
    SpanLines(TLineList::Impl& im, PodArray<std::uint64_t>* counts) : im_(im), counts_(counts) {}
    void Start(Pair& p, std::size_t a, std::size_t b) const {
        p.A = a;
        p.B = b;
        Prefetch(&im_.Spans[a]);
        Prefetch(&im_.Spans[b]);
    }
    void Advance(Pair& p) const {
        p.LineA = im_.View(p.A);
        p.LineB = im_.View(p.B);
        PrefetchLine(p.LineA);
        PrefetchLine(p.LineB);
    }
    bool Equal(const Pair& p) const { return SameLineUnder(Exact, p.LineA, p.LineB); }
    bool Equal(std::size_t a, std::size_t b) const {
        return SameLineUnder(Exact, im_.View(a), im_.View(b));
    }
    void Drop(std::size_t i) { im_.Spans[i] |= kDropMark; }
    static constexpr bool kCounting = Counting;
    void SetCount(std::size_t i, std::uint64_t n) { (*counts_)[i] = n; }

  private:
    // The cache lines of a line's first 256 bytes.
    static void PrefetchLine(std::string_view line) {
        const std::size_t reach = std::min<std::size_t>(line.size(), 256);
        for (std::size_t k = 0; k < reach; k += 64)
            Prefetch(line.data() + k);
        if (reach > 0)
            Prefetch(line.data() + reach - 1);
    }

    TLineList::Impl& im_;
    PodArray<std::uint64_t>* counts_;
};

// Lines by their offset in a text where each line ends at a CR or LF, or at a NUL (as `end`
// says), or at the text's end; a dropped line's offset is marked in a BitMarks. Exact as for
// SpanLines.
template <bool Exact>
class TextLines {
  public:
    struct Pair {
        std::size_t A, B;
    };
    // `typicalLength`: how many bytes from a line's start to prefetch (with its line end).
    TextLines(const char* text, std::size_t size, std::size_t typicalLength, BitMarks& drops,
              TRecordEnd end)
        : text_(text),
          size_(size),
          reach_(std::min<std::size_t>(typicalLength, 256)),
          drops_(drops),
          end_(end) {}
    void Start(Pair& p, std::size_t a, std::size_t b) const {
        p.A = a;
        p.B = b;
        PrefetchLine(text_ + a);
        PrefetchLine(text_ + b);
        drops_.PrefetchForSet(std::max(a, b));  // the later line is dropped if they are equal
    }
    void Advance(Pair&) const {}
    bool Equal(const Pair& p) const { return Equal(p.A, p.B); }
    // Line b equals line a when its first bytes match a's (a's hold no line break, so neither
    // do those) and a line break or the end follows them.
    bool Equal(std::size_t a, std::size_t b) const {
        const std::size_t n = LineLengthAt(text_, size_, a, end_);
        if (size_ - b < n || !SameLineUnder(Exact, {text_ + a, n}, {text_ + b, n}))
            return false;
        return b + n == size_ || EndsLine(text_[b + n], end_);
    }
    void Drop(std::size_t offset) { drops_.Set(offset); }
    static constexpr bool kCounting = false;

  private:
    // Every cache line of [p, p + reach_]: a short line may still cross into a second one.
    void PrefetchLine(const char* p) const {
        for (std::size_t k = 0; k < reach_; k += 64)
            Prefetch(p + k);
        Prefetch(p + reach_);
    }

    const char* text_;
    std::size_t size_;
    std::size_t reach_;
    BitMarks& drops_;
    TRecordEnd end_;
};

// The deduplication of every partition of `store`, shared among the workers.
template <class Lines>
void DeduplicatePartitions(const PartitionPlan& plan, const RecordStore& store, Lines& lines) {
    const PartitionShape& shape = plan.Shape();
    std::vector<GroupDeduper<Lines>> groups;
    groups.reserve(shape.Workers);
    for (unsigned w = 0; w < shape.Workers; ++w)
        groups.emplace_back(plan, lines);
    RunTasks(plan.Partitions(), shape.Workers, [&](std::size_t partition, unsigned worker) {
        groups[worker].Run(store, static_cast<unsigned>(partition));
    });
}

// The search through spans, for any list. With `counts`, it ends holding the size of the group
// of each line that stays, in the list's new order.
class SpanSearch {
  public:
    SpanSearch(TLineList::Impl& im, const PartitionShape& shape, const TFixOptions& options,
               PodArray<std::uint64_t>* counts)
        : im_(im),
          plan_(shape, im.Count()),
          exact_(options.Exact),
          ignoreBlank_(options.IgnoreBlank),
          removeBlank_(options.RemoveBlank),
          counts_(counts) {}

    void Run() {
        try {
            if (counts_ != nullptr)
                counts_->resizeZeroed(im_.Count());
            const bool counting = counts_ != nullptr;
            if (exact_) {
                counting ? MarkDuplicates<true, true>() : MarkDuplicates<true, false>();
            } else {
                counting ? MarkDuplicates<false, true>() : MarkDuplicates<false, false>();
            }
        } catch (...) {
            for (std::size_t i = 0, n = im_.Count(); i < n; ++i)
                im_.Spans[i] &= ~kDropMark;
            throw;
        }
        im_.Compact([&](std::size_t i, std::size_t out) {
            if (im_.Spans[i] & kDropMark)
                return false;
            if (counts_ != nullptr)  // out <= i: the counts compact in place
                (*counts_)[out] = std::max<std::uint64_t>(1, (*counts_)[i]);
            return true;
        });
        if (counts_ != nullptr)
            counts_->shrink(im_.Count());
    }

  private:
    template <bool Exact, bool Counting>
    void MarkDuplicates() {
        const PartitionShape& shape = plan_.Shape();
        RecordStore store(shape, im_.Count() / shape.Rounds);
        SpanLines<Exact, Counting> lines(im_, counts_);
        for (unsigned round = 0; round < shape.Rounds; ++round) {
            if (round > 0)
                store.Clear();
            Scatter<Exact>(round, store);
            DeduplicatePartitions(plan_, store, lines);
        }
    }

    template <bool Exact>
    void Scatter(unsigned round, RecordStore& store) {
        const std::size_t chunk = plan_.Shape().ChunkLines;
        RunTasks((im_.Count() + chunk - 1) / chunk, plan_.Shape().Workers,
                 [&](std::size_t task, unsigned worker) {
                     PipelinedWriter out(store.WriterOf(worker));
                     ScatterTask<Exact>(task, round, out);
                     out.Flush();
                 });
    }

    // Every line of the task in the round that is not marked yet becomes a record of its
    // partition; with removeBlank the first round marks the blank lines.
    template <bool Exact>
    void ScatterTask(std::size_t task, unsigned round, PipelinedWriter& out) {
        const std::size_t chunk = plan_.Shape().ChunkLines;
        const bool blankCheck = ignoreBlank_ || removeBlank_;
        for (std::size_t i = task * chunk, hi = std::min(im_.Count(), i + chunk); i < hi; ++i) {
            const std::uint64_t span = im_.Spans[i];
            if (span & kDropMark)
                continue;  // deleted in an earlier round
            const std::string_view line = im_.ViewOfSpan(span);
            if (blankCheck && IsBlankLine(line)) {
                if (removeBlank_)
                    im_.Spans[i] = span | kDropMark;
                continue;
            }
            const std::uint64_t h = HashLineUnder(Exact, line);
            const unsigned cell = plan_.CellOf(h);
            if (plan_.RoundOfCell(cell) == round)
                out.Put(plan_.PartitionOfCell(cell), plan_.Record(h, i));
        }
    }

    TLineList::Impl& im_;
    PartitionPlan plan_;
    bool exact_, ignoreBlank_, removeBlank_;
    PodArray<std::uint64_t>* counts_;
};

// The search through the text, for a list that is the split of its bytes. Lines are taken in
// tasks of shape.chunkLines; a task checks that its spans are exactly what splitting its part
// of the text gives (then their memory can hold records, and the text gives the spans again),
// and the parts of the tasks must follow each other in the text. Any other list is left to
// SpanSearch.
class TextSearch {
  public:
    TextSearch(TLineList::Impl& im, const PartitionShape& shape, const TFixOptions& options)
        : im_(im),
          text_(im.Bytes.data()),
          size_(im.Bytes.size()),
          plan_(OneRound(shape), size_),
          exact_(options.Exact),
          ignoreBlank_(options.IgnoreBlank),
          removeBlank_(options.RemoveBlank),
          tasks_((im.Count() + shape.ChunkLines - 1) / shape.ChunkLines) {}

    // Returns false, the list unchanged, when the list is not the split of its bytes.
    bool Run() {
        PodArray<std::size_t> keptBefore;
        {
            partStart_.resize(tasks_);
            partEnd_.resize(tasks_);
            given_.resizeZeroed(tasks_);
            BitMarks drops(size_ + 1);
            try {
                if (!(exact_ ? MarkDuplicates<true>(drops) : MarkDuplicates<false>(drops))) {
                    Restore();
                    return false;
                }
                CountKept(drops, keptBefore);
                Rebuild(drops, keptBefore);  // throws only before it writes anything
            } catch (...) {
                Restore();
                throw;
            }
        }
        im_.Spans.shrink(keptBefore[tasks_]);
        return true;
    }

  private:
    static PartitionShape OneRound(PartitionShape shape) {
        shape.Rounds = 1;
        return shape;
    }

    std::size_t FirstLine(std::size_t task) const { return task * plan_.Shape().ChunkLines; }
    std::size_t EndLine(std::size_t task) const {
        return std::min(im_.Count(), FirstLine(task + 1));
    }

    template <bool Exact>
    bool MarkDuplicates(BitMarks& drops) {
        SlabPool pool(tasks_);
        RecordStore store(plan_.Shape(), im_.Count(), &pool);
        std::atomic<bool> split{true};
        RunTasks(tasks_, plan_.Shape().Workers, [&](std::size_t task, unsigned worker) {
            if (!split.load(std::memory_order_relaxed))
                return;
            PipelinedWriter out(store.WriterOf(worker));
            const bool checked = ScatterTask<Exact>(task, out, drops);
            out.Flush();
            if (!checked) {
                split.store(false, std::memory_order_relaxed);
                return;
            }
            // Its spans are read: their memory takes records now, and Rebuild or Restore
            // writes spans there again.
            given_[task] = 1;
            pool.Give(im_.Spans.data() + FirstLine(task), EndLine(task) - FirstLine(task));
        });
        for (std::size_t t = 0; split && t + 1 < tasks_; ++t) {
            if (partEnd_[t] > partStart_[t + 1])
                split = false;  // parts out of order: offsets would not order the lines
        }
        if (!split)
            return false;
        // The average line (with its line end) and a half again: most lines end within.
        const std::size_t average = size_ / im_.Count() + 1;
        TextLines<Exact> lines(text_, size_, average + average / 2, drops, im_.RecordEnd);
        DeduplicatePartitions(plan_, store, lines);
        return true;
    }

    // Checks the task's lines against the text and scatters their records. Returns false when
    // a line is not where splitting the text would put it.
    template <bool Exact>
    bool ScatterTask(std::size_t task, PipelinedWriter& out, BitMarks& drops) {
        const std::size_t n = im_.Count(), hi = EndLine(task);
        const bool blankCheck = ignoreBlank_ || removeBlank_;
        const TRecordEnd recordEnd = im_.RecordEnd;
        std::size_t pos = im_.Spans[FirstLine(task)] >> kLengthBits;
        partStart_[task] = pos;
        for (std::size_t i = FirstLine(task); i < hi; ++i) {
            const std::uint64_t span = im_.Spans[i];
            const std::string_view line = im_.ViewOfSpan(span);
            if ((span >> kLengthBits) != pos || HasLineBreak(line, recordEnd))
                return false;
            const std::size_t end = pos + line.size();
            if (end < size_ && EndsLine(text_[end], recordEnd)) {
                const bool crlf = recordEnd == TRecordEnd::LineBreak && text_[end] == '\r' &&
                                  end + 1 < size_ && text_[end + 1] == '\n';
                pos = end + (crlf ? 2 : 1);
            } else if (end == size_ && i + 1 == n && !line.empty()) {
                pos = end;  // the last line, without a line break
            } else {
                return false;
            }
            const std::size_t offset = end - line.size();
            if (blankCheck && IsBlankLine(line)) {
                if (removeBlank_)
                    drops.Set(offset);
                continue;
            }
            const std::uint64_t h = HashLineUnder(Exact, line);
            out.Put(plan_.PartitionOfCell(plan_.CellOf(h)), plan_.Record(h, offset));
        }
        partEnd_[task] = pos;
        return true;
    }

    // Writes the spans of task `task`'s lines that `keep` accepts from index `out` on, taken
    // from its part of the text. Returns the next index.
    template <class Keep>
    std::size_t SplitPart(std::size_t task, std::size_t out, Keep keep) {
        const std::size_t base = partStart_[task];
        SplitText(
            text_ + base, partEnd_[task] - base,
            [&](std::size_t at, std::size_t length) {
                if (keep(base + at))
                    im_.Spans[out++] = PackSpan(base + at, length);
            },
            im_.RecordEnd);
        return out;
    }

    // Puts back the spans whose memory took records. Allocates nothing.
    void Restore() {
        for (std::size_t t = 0; t < tasks_; ++t) {
            if (given_[t])
                SplitPart(t, FirstLine(t), [](std::size_t) { return true; });
        }
    }

    // keptBefore[t]: the lines that stay in the tasks before task t. The workers count each
    // task's own; their sums follow in order.
    void CountKept(const BitMarks& drops, PodArray<std::size_t>& keptBefore) const {
        keptBefore.resize(tasks_ + 1);
        keptBefore[0] = 0;
        RunTasks(tasks_, plan_.Shape().Workers, [&](std::size_t t, unsigned) {
            const std::size_t dropped = drops.CountIn(partStart_[t], partEnd_[t]);
            keptBefore[t + 1] = (EndLine(t) - FirstLine(t)) - dropped;
        });
        for (std::size_t t = 0; t < tasks_; ++t)
            keptBefore[t + 1] += keptBefore[t];
    }

    // The last pass: every task writes the spans of its lines that stay, in order, from the
    // index where the tasks before it end. Task t writes below its own first line, over spans
    // that are no longer read.
    void Rebuild(const BitMarks& drops, const PodArray<std::size_t>& keptBefore) {
        RunTasks(tasks_, plan_.Shape().Workers, [&](std::size_t task, unsigned) {
            SplitPart(task, keptBefore[task], [&](std::size_t at) { return !drops.Test(at); });
        });
    }

    TLineList::Impl& im_;
    const char* text_;
    std::size_t size_;
    PartitionPlan plan_;
    bool exact_, ignoreBlank_, removeBlank_;
    std::size_t tasks_;
    PodArray<std::size_t> partStart_, partEnd_;  // each task's part of the text
    PodArray<std::uint8_t> given_;               // tasks whose spans' memory holds records
};

}  // namespace

bool RemoveDuplicatesWithShape(TLineList::Impl& im, const PartitionShape& shape,
                               const TFixOptions& options, PodArray<std::uint64_t>* counts) {
    if (im.Count() == 0) {
        if (counts != nullptr)
            counts->resize(0);
        return false;
    }
    if (counts == nullptr && TextSearch(im, shape, options).Run())
        return true;
    SpanSearch(im, shape, options, counts).Run();
    return false;
}

}  // namespace qm
