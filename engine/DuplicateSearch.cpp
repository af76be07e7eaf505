#include "engine/DuplicateSearch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/GroupCandidates.h"
#include "engine/GroupDeduper.h"
#include "engine/Workers.h"

namespace qm {

namespace {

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

// Which part of an unsplit text holds an offset: a table of the part at every 2^shift bytes,
// then a step or two forward (parts are at least the part size long, but for the last).
class PartIndex {
  public:
    explicit PartIndex(const TUnsplit& unsplit) : parts_(unsplit.Parts) {
        std::size_t shortest = SIZE_MAX;
        for (std::size_t p = 0; p + 1 < parts_.size(); ++p)
            shortest = std::min(shortest, parts_[p].End - parts_[p].Begin);
        shift_ = shortest == SIZE_MAX ? 63 : static_cast<unsigned>(std::bit_width(shortest) - 1);
        const std::size_t end = parts_.back().End;
        at_.resize((end >> shift_) + 1);
        std::size_t p = 0;
        for (std::size_t k = 0; k < at_.size(); ++k) {
            while (p + 1 < parts_.size() && parts_[p].End <= (k << shift_))
                ++p;
            at_[k] = p;
        }
    }
    // REQUIRES: offset within the parts.
    std::size_t Of(std::size_t offset) const {
        std::size_t p = at_[offset >> shift_];
        while (parts_[p].End <= offset)
            ++p;
        return p;
    }

  private:
    const std::vector<TUnsplit::TPart>& parts_;
    unsigned shift_;
    std::vector<std::size_t> at_;
};

// The search through the text of an unsplit list (TUnsplit). Records name lines by their offset.
// The candidates of each partition (GroupCandidates) go, as pairs of the candidate's offset in
// its part and the first line's offset, to the part that holds the candidate; then the workers
// take the parts in turn, read each part's candidates in order and compare each with its first
// line, reading only that one at random. A candidate that differs from its first line shares a
// fragment with a line it does not equal (rare): once all parts are through, those are decided
// in the order of the text against each other. The lines deleted are marked in a bit a byte of
// the text, which becomes the list's own once every line is decided. Rounds bound the records'
// memory as for the spans.
class TextSearch {
  public:
    TextSearch(TLineList::Impl& im, const PartitionShape& shape, const TFixOptions& options)
        : im_(im),
          unsplit_(*im.Unsplit),
          text_(im.Bytes.data()),
          size_(im.Bytes.size()),
          plan_(shape, size_),
          parts_(unsplit_),
          exact_(options.Exact),
          ignoreBlank_(options.IgnoreBlank),
          removeBlank_(options.RemoveBlank),
          counting_(options.Count) {}

    void Run() {
        // One pool for the records and the pairs: the blocks of a partition's records, once
        // read, take pairs (no more pairs come of a partition than it has records).
        const PartitionShape& shape = plan_.Shape();
        BlockPool pool(RecordStore::BlockWordsFor(shape.BlockRecords),
                       unsplit_.Kept / shape.Rounds / shape.Workers);
        PartitionShape pairShape = shape;
        pairShape.PartitionBits = BitsFor(unsplit_.Parts.size());
        RecordStore pairs(pairShape, 0, &pool);
        if (!(exact_ ? FindCandidates<true>(pairs, pool) : FindCandidates<false>(pairs, pool)))
            return;  // the file under a view changed: nothing is decided (its saves refuse)
        pairs.Finish();
        TBitMarks drops;
        if (unsplit_.Drops.Empty()) {
            drops = TBitMarks(size_ + 1);
        } else {
            drops.CopyFrom(unsplit_.Drops);  // the lines deleted before stay deleted
        }
        // With counts: one more line for the group of the line at each offset, by part.
        std::optional<RecordStore> more;
        if (counting_)
            more.emplace(pairShape, 0, &pool);
        Confirm(pairs, drops, more ? &*more : nullptr);
        std::vector<PodArray<std::uint32_t>> counts;
        if (more)
            counts = GatherCounts(*more);
        std::vector<std::size_t> kept(unsplit_.Parts.size());
        RunTasks(kept.size(), plan_.Shape().Workers, [&](std::size_t p, unsigned) {
            const TUnsplit::TPart& part = unsplit_.Parts[p];
            // (More marks than counted lines only where a view's file changed under it.)
            kept[p] = part.Lines - std::min(part.Lines, drops.CountIn(part.Begin, part.End));
        });
        // Every line is decided: the list takes the marks (nothing below throws).
        unsplit_.Drops = std::move(drops);
        unsplit_.Counts = std::move(counts);
        unsplit_.Kept = 0;
        for (std::size_t p = 0; p < kept.size(); ++p)
            unsplit_.Kept += unsplit_.Parts[p].Kept = kept[p];
    }

  private:
    // A pair: the candidate's offset in its part below, the first line's offset above (all ones
    // for a blank line that goes whatever it equals).
    static constexpr unsigned kInPartBits = 24;
    static constexpr std::uint64_t kInPartMask = (std::uint64_t{1} << kInPartBits) - 1;
    static constexpr std::uint64_t kNoFirst = ~std::uint64_t{0} >> kInPartBits;
    static_assert(kMaxPartBytes < (std::size_t{1} << kInPartBits));

    void PutPair(RecordStore::Writer& out, std::size_t line, std::uint64_t first) const {
        const std::size_t p = parts_.Of(line);
        out.Put(static_cast<unsigned>(p),
                (first << kInPartBits) | (line - unsplit_.Parts[p].Begin));
    }

    // Scatters the records of each round and pairs the candidates of its partitions. False when
    // the file under the list's view changed part way (what it reads then is not its text).
    template <bool Exact>
    bool FindCandidates(RecordStore& pairs, BlockPool& pool) {
        const PartitionShape& shape = plan_.Shape();
        RecordStore store(shape, 0, &pool);
        const bool blankCheck = ignoreBlank_ || removeBlank_;
        std::vector<GroupCandidates> finders;
        finders.reserve(shape.Workers);
        for (unsigned w = 0; w < shape.Workers; ++w)
            finders.emplace_back(plan_);
        for (unsigned round = 0; round < shape.Rounds; ++round) {
            if (round > 0)
                store.Clear();
            // Every line of a part that is not deleted yet becomes a record of its partition, if
            // the round takes its hash; the first round pairs the blank lines that go.
            std::atomic<bool> lost{false};
            RunTasks(unsplit_.Parts.size(), shape.Workers, [&](std::size_t p, unsigned worker) {
                if (lost.load(std::memory_order_relaxed) ||
                    (im_.MappedView != nullptr && im_.MappedView->Changed())) {
                    lost.store(true, std::memory_order_relaxed);
                    return;
                }
                RecordStore::Writer& out = store.WriterOf(worker);
                RecordStore::Writer& pairOut = pairs.WriterOf(worker);
                // The plan and the text by value: each record stored would otherwise have the
                // compiler read them again from memory the store might have changed.
                const PartitionPlan plan = plan_;
                const char* const text = text_;
                const bool removeBlank = removeBlank_;
                unsplit_.ForEachKept(text, p, im_.RecordEnd,
                                     [=, &out, &pairOut, this](std::size_t offset, std::size_t n) {
                                         const std::string_view line(text + offset, n);
                                         if (blankCheck && IsBlankLine(line)) {
                                             if (removeBlank && round == 0)
                                                 PutPair(pairOut, offset, kNoFirst);
                                             return;
                                         }
                                         const std::uint64_t h = HashLineUnder(Exact, line);
                                         const unsigned cell = plan.CellOf(h);
                                         if (plan.RoundOfCell(cell) == round)
                                             out.Put(plan.PartitionOfCell(cell),
                                                     plan.Record(h, offset));
                                     });
                RecordStore::Writer::Fence();
            });
            if (lost)
                return false;
            store.Finish();
            RunTasks(plan_.Partitions(), shape.Workers, [&](std::size_t partition, unsigned w) {
                RecordStore::Writer& pairOut = pairs.WriterOf(w);
                finders[w].Run(
                    store, static_cast<unsigned>(partition),
                    [&](std::size_t line, std::size_t first) { PutPair(pairOut, line, first); });
                store.Release(static_cast<unsigned>(partition));
                RecordStore::Writer::Fence();
            });
        }
        return true;
    }

    // Whether the line at offset b equals the one at offset a: b's first bytes match a's (a's
    // hold no line end, so neither do those) and a line end or the text's end follows them.
    template <bool Exact>
    bool Equal(std::size_t a, std::size_t b) const {
        const std::size_t n = LineLengthAt(text_, size_, a, im_.RecordEnd);
        if (size_ - b < n || !SameLineUnder(Exact, {text_ + a, n}, {text_ + b, n}))
            return false;
        return b + n == size_ || EndsLine(text_[b + n], im_.RecordEnd);
    }

    // Decides every pair: the workers take the parts, each part's pairs in the order of their
    // candidates; then the candidates that differ from their first lines, in the order of the
    // text.
    // The offset in its part of a line, sent to its part of `out`.
    void PutInPart(RecordStore::Writer& out, std::size_t line) const {
        const std::size_t p = parts_.Of(line);
        out.Put(static_cast<unsigned>(p), line - unsplit_.Parts[p].Begin);
    }

    // The lines each part's groups gained (TUnsplit::Counts), from the store Confirm filled.
    std::vector<PodArray<std::uint32_t>> GatherCounts(RecordStore& more) {
        more.Finish();
        std::vector<PodArray<std::uint32_t>> counts(unsplit_.Parts.size());
        const unsigned workers = plan_.Shape().Workers;
        std::vector<PodArray<std::uint64_t>> scratch(2 * std::size_t{workers});
        RunTasks(counts.size(), workers, [&](std::size_t p, unsigned w) {
            PodArray<std::uint64_t>& sorted = scratch[2 * w];
            sorted.resize(more.Count(static_cast<unsigned>(p)));
            std::size_t at = 0;
            more.ForEachBlock(static_cast<unsigned>(p), [&](const std::uint64_t* v, std::size_t k) {
                std::memcpy(sorted.data() + at, v, k * sizeof(std::uint64_t));
                at += k;
            });
            SortInPart(sorted, scratch[2 * w + 1]);
            counts[p].resize(sorted.size());
            for (std::size_t k = 0; k < sorted.size(); ++k)
                counts[p][k] = static_cast<std::uint32_t>(sorted[k]);
        });
        return counts;
    }

    // Decides every pair: the workers take the parts, each part's pairs in the order of their
    // candidates; then the candidates that differ from their first lines, in the order of the
    // text. With `more`, each line that stays for a candidate that goes gets one more line.
    void Confirm(RecordStore& pairs, TBitMarks& drops, RecordStore* more) {
        const unsigned workers = plan_.Shape().Workers;
        std::vector<std::vector<std::pair<std::size_t, std::size_t>>> differing(workers);
        std::vector<PodArray<std::uint64_t>> scratch(2 * std::size_t{workers});
        RunTasks(unsplit_.Parts.size(), workers, [&](std::size_t p, unsigned w) {
            PodArray<std::uint64_t>& sorted = scratch[2 * w];
            const std::size_t n = pairs.Count(static_cast<unsigned>(p));
            if (n == 0)
                return;
            sorted.resize(n);
            std::size_t at = 0;
            pairs.ForEachBlock(static_cast<unsigned>(p),
                               [&](const std::uint64_t* v, std::size_t k) {
                                   std::memcpy(sorted.data() + at, v, k * sizeof(std::uint64_t));
                                   at += k;
                               });
            // Its blocks take the counts' records (memory already touched, not fresh pages).
            pairs.Release(static_cast<unsigned>(p));
            SortInPart(sorted, scratch[2 * w + 1]);
            const std::size_t begin = unsplit_.Parts[p].Begin, end = unsplit_.Parts[p].End;
            // The candidates come in order (the hardware's own prefetching fetches them). Their
            // first lines are read in batches: a loop of loads alone (the first bytes of a line
            // and those 15 on) keeps many reads under way at once, where a loop that also
            // compares would wait for one at a time; the comparisons then find the lines near.
            const std::uint64_t* pair = sorted.data();
            for (std::size_t k0 = 0; k0 < n; k0 += kBatch) {
                const std::size_t k1 = std::min(n, k0 + kBatch);
                std::uint64_t touched = 0;
                for (std::size_t k = k0; k < k1; ++k) {
                    const std::uint64_t first = pair[k] >> kInPartBits;
                    const std::size_t at = first == kNoFirst ? 0 : static_cast<std::size_t>(first);
                    touched += static_cast<unsigned char>(text_[at]) +
                               static_cast<unsigned char>(text_[std::min(at + 15, size_ - 1)]);
                }
                KeepValue(touched);
                for (std::size_t k = k0; k < k1; ++k) {
                    const std::size_t line = begin + (pair[k] & kInPartMask);
                    const std::uint64_t first = pair[k] >> kInPartBits;
                    if (first == kNoFirst) {
                        drops.SetWithin(line, begin, end);
                    } else if (exact_ ? Equal<true>(first, line) : Equal<false>(first, line)) {
                        drops.SetWithin(line, begin, end);
                        if (more != nullptr)
                            PutInPart(more->WriterOf(w), first);
                    } else {
                        differing[w].emplace_back(line, first);
                    }
                }
            }
            RecordStore::Writer::Fence();
        });
        // A candidate that differs from the first line of its fragment goes if it equals an
        // earlier such candidate of the same fragment that stayed; else it stays. (Every earlier
        // line of the fragment is the first line, a line equal to it, or one of those.)
        std::vector<std::pair<std::size_t, std::size_t>> rest;
        for (const auto& found : differing)
            rest.insert(rest.end(), found.begin(), found.end());
        std::sort(rest.begin(), rest.end());
        std::unordered_map<std::size_t, std::vector<std::size_t>> stayed;  // first -> lines
        for (const auto& pair : rest) {
            const std::size_t line = pair.first;
            std::vector<std::size_t>& others = stayed[pair.second];
            const auto equal = std::find_if(others.begin(), others.end(), [&](std::size_t o) {
                return exact_ ? Equal<true>(o, line) : Equal<false>(o, line);
            });
            if (equal != others.end()) {
                drops.Set(line);
                if (more != nullptr)
                    PutInPart(more->WriterOf(0), *equal);
            } else {
                others.push_back(line);
            }
        }
        if (more != nullptr)
            RecordStore::Writer::Fence();
    }

    // Sorts a part's pairs by their candidates' offsets (the low bits), through `spare`.
    static void SortInPart(PodArray<std::uint64_t>& v, PodArray<std::uint64_t>& spare) {
        const std::size_t n = v.size();
        if (n < 256) {
            std::sort(v.data(), v.data() + n, [](std::uint64_t x, std::uint64_t y) {
                return (x & kInPartMask) < (y & kInPartMask);
            });
            return;
        }
        // Two passes of twelve bits, the lower first.
        spare.resize(n);
        std::uint64_t* from = v.data();
        std::uint64_t* to = spare.data();
        for (unsigned shift = 0; shift < kInPartBits; shift += 12) {
            std::size_t starts[4097] = {};
            for (std::size_t k = 0; k < n; ++k)
                ++starts[((from[k] >> shift) & 0xFFF) + 1];
            for (std::size_t d = 1; d <= 4096; ++d)
                starts[d] += starts[d - 1];
            for (std::size_t k = 0; k < n; ++k)
                to[starts[(from[k] >> shift) & 0xFFF]++] = from[k];
            std::swap(from, to);
        }
        // Two passes: the result is back in v.
    }

    // The pairs whose first lines are read together.
    static constexpr std::size_t kBatch = 32;

    const TLineList::Impl& im_;
    TUnsplit& unsplit_;
    const char* text_;
    std::size_t size_;
    PartitionPlan plan_;
    PartIndex parts_;
    bool exact_, ignoreBlank_, removeBlank_, counting_;
};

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
