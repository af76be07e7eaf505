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
    TextLines(const char* text, std::size_t size, std::size_t typicalLength, TBitMarks& drops,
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
    TBitMarks& drops_;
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
                     ScatterTask<Exact>(task, round, store.WriterOf(worker));
                     RecordStore::Writer::Fence();
                 });
        store.Finish();
    }

    // Every line of the task in the round that is not marked yet becomes a record of its
    // partition; with removeBlank the first round marks the blank lines.
    template <bool Exact>
    void ScatterTask(std::size_t task, unsigned round, RecordStore::Writer& out) {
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

// The search through the text of an unsplit list (TUnsplit): records name lines by their
// offset, so comparing two lines reads only their bytes, and the lines deleted are marked in a
// bit a byte, which becomes the list's own once every line is decided. The workers take the
// text's parts one at a time; rounds bound the records' memory as for the spans.
class TextSearch {
  public:
    TextSearch(TLineList::Impl& im, const PartitionShape& shape, const TFixOptions& options)
        : im_(im),
          unsplit_(*im.Unsplit),
          text_(im.Bytes.data()),
          size_(im.Bytes.size()),
          plan_(shape, size_),
          exact_(options.Exact),
          ignoreBlank_(options.IgnoreBlank),
          removeBlank_(options.RemoveBlank) {}

    void Run() {
        TBitMarks drops;
        if (unsplit_.Drops.Empty()) {
            drops = TBitMarks(size_ + 1);
        } else {
            drops.CopyFrom(unsplit_.Drops);  // the lines deleted before stay deleted
        }
        if (!(exact_ ? MarkDuplicates<true>(drops) : MarkDuplicates<false>(drops)))
            return;  // the file under a view changed: nothing is decided (its saves refuse)
        std::vector<std::size_t> kept(unsplit_.Parts.size());
        RunTasks(kept.size(), plan_.Shape().Workers, [&](std::size_t p, unsigned) {
            const TUnsplit::TPart& part = unsplit_.Parts[p];
            // (More marks than counted lines only where a view's file changed under it.)
            kept[p] = part.Lines - std::min(part.Lines, drops.CountIn(part.Begin, part.End));
        });
        // Every line is decided: the list takes the marks (nothing below throws).
        unsplit_.Drops = std::move(drops);
        unsplit_.Kept = 0;
        for (std::size_t p = 0; p < kept.size(); ++p)
            unsplit_.Kept += unsplit_.Parts[p].Kept = kept[p];
    }

  private:
    // False when the file under the list's view changed part way (what it reads then is not
    // its text).
    template <bool Exact>
    bool MarkDuplicates(TBitMarks& drops);

    const TLineList::Impl& im_;
    TUnsplit& unsplit_;
    const char* text_;
    std::size_t size_;
    PartitionPlan plan_;
    bool exact_, ignoreBlank_, removeBlank_;
};

template <bool Exact>
bool TextSearch::MarkDuplicates(TBitMarks& drops) {
    const PartitionShape& shape = plan_.Shape();
    RecordStore store(shape, unsplit_.Kept / shape.Rounds);
    // The average line (with its line end) and a half again: most lines end within.
    const std::size_t average = size_ / std::max<std::size_t>(1, unsplit_.Kept) + 1;
    TextLines<Exact> lines(text_, size_, average + average / 2, drops, im_.RecordEnd);
    const bool blankCheck = ignoreBlank_ || removeBlank_;
    for (unsigned round = 0; round < shape.Rounds; ++round) {
        if (round > 0)
            store.Clear();
        // Every line of a part that is not deleted yet becomes a record of its partition, if
        // the round takes its hash; the first round marks the blank lines that go.
        std::atomic<bool> lost{false};
        RunTasks(unsplit_.Parts.size(), shape.Workers, [&](std::size_t p, unsigned worker) {
            if (lost.load(std::memory_order_relaxed) ||
                (im_.MappedView != nullptr && im_.MappedView->Changed())) {
                lost.store(true, std::memory_order_relaxed);
                return;
            }
            RecordStore::Writer& out = store.WriterOf(worker);
            unsplit_.ForEachKept(text_, p, im_.RecordEnd, [&](std::size_t offset, std::size_t n) {
                const std::string_view line(text_ + offset, n);
                if (blankCheck && IsBlankLine(line)) {
                    if (removeBlank_ && round == 0)
                        drops.Set(offset);
                    return;
                }
                const std::uint64_t h = HashLineUnder(Exact, line);
                const unsigned cell = plan_.CellOf(h);
                if (plan_.RoundOfCell(cell) == round)
                    out.Put(plan_.PartitionOfCell(cell), plan_.Record(h, offset));
            });
            RecordStore::Writer::Fence();
        });
        if (lost)
            return false;
        store.Finish();
        DeduplicatePartitions(plan_, store, lines);
    }
    return true;
}

}  // namespace

bool RemoveDuplicatesWithShape(TLineList::Impl& im, const PartitionShape& shape,
                               const TFixOptions& options, PodArray<std::uint64_t>* counts) {
    if (im.Count() == 0) {
        if (counts != nullptr)
            counts->resize(0);
        return false;
    }
    if (im.Unsplit != nullptr && counts == nullptr) {
        TextSearch(im, shape, options).Run();
        return true;
    }
    im.Split();
    SpanSearch(im, shape, options, counts).Run();
    return false;
}

}  // namespace qm
