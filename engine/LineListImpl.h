// Private storage of TLineList, shared by the line list and the removal passes. Not part of the
// engine's API: include it only from engine/*.cpp and the engine's own tests.
//
// Storage: all line bytes in one byte buffer; each line is an 8-byte span, its offset in the
// buffer (39 bits) and its length (24 bits) below a mark bit (kDropMark) that only the
// order-keeping removal sets, on lines it is about to delete, and that never outlives it. A
// length of kLongLength or more is stored as kLongLength and looked up by offset in
// `longLengths`. Deleting lines only drops spans; their bytes stay in the buffer until the list
// is cleared or refilled.
//
// Thread safety: as TLineList (one thread at a time per list).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/Allocation.h"
#include "engine/LineList.h"
#include "platform/FileView.h"
#include "platform/LineBreak.h"
#include "platform/Memory.h"
#include "platform/Status.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

// A growable array of trivially copyable T. Small arrays live on malloc; from
// platform::kLargeBlockThreshold bytes on, in large blocks (huge pages where possible) that grow
// by remapping, not copying. No element is initialised: no memory is touched before it is
// written.
template <class T>
class PodArray {
  public:
    PodArray() = default;
    ~PodArray() { release(); }
    PodArray(PodArray&& o) noexcept
        : p_(o.p_), size_(o.size_), cap_(o.cap_), large_(o.large_), borrowed_(o.borrowed_) {
        o.p_ = nullptr;
        o.size_ = o.cap_ = 0;
        o.large_ = o.borrowed_ = false;
    }
    PodArray& operator=(PodArray&& o) noexcept {
        if (this != &o) {
            release();
            p_ = std::exchange(o.p_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
            large_ = std::exchange(o.large_, false);
            borrowed_ = std::exchange(o.borrowed_, false);
        }
        return *this;
    }
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;

    T* data() { return p_; }
    const T* data() const { return p_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }

    // Makes the array a view of n elements at p that it does not own and never writes: the
    // first reserve beyond them moves the elements into storage of its own. `p` must outlive
    // the view.
    void Borrow(const T* p, std::size_t n) {
        release();
        p_ = const_cast<T*>(p);
        size_ = cap_ = n;
        borrowed_ = true;
    }
    bool Borrowed() const { return borrowed_; }

    // Throws std::bad_alloc; the array is unchanged then.
    void reserve(std::size_t n) {
        if (n <= cap_)
            return;
        if (borrowed_) {
            PodArray own;
            own.reserve(n);
            if (size_ > 0)
                std::memcpy(own.p_, p_, size_ * sizeof(T));
            own.size_ = size_;
            *this = std::move(own);
            return;
        }
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (!AllocationAllowed(bytes))
            throw std::bad_alloc();
        void* q;
        if (large_) {
            q = platform::ResizeLarge(p_, cap_ * sizeof(T), bytes);
        } else if (bytes >= platform::kLargeBlockThreshold) {
            q = platform::AllocateLarge(bytes);
            if (q != nullptr && size_ > 0)
                std::memcpy(q, p_, size_ * sizeof(T));
            if (q != nullptr)
                std::free(p_);
        } else {
            q = std::realloc(p_, bytes);
        }
        if (q == nullptr)
            throw std::bad_alloc();
        if (bytes >= platform::kLargeBlockThreshold)
            large_ = true;
        p_ = static_cast<T*>(q);
        cap_ = n;
    }
    // New elements are uninitialised.
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    // Resizes to n elements, all zero. A large block taken fresh from the system is zero
    // already and is not written (its pages are touched only when used).
    void resizeZeroed(std::size_t n) {
        if (borrowed_)
            release();  // a view is never written
        const bool fresh = cap_ == 0;
        reserve(n);
        if (!(fresh && large_) && n > 0)
            std::memset(p_, 0, n * sizeof(T));
        size_ = n;
    }
    void push_back(const T& v) {
        if (size_ == cap_)
            reserve(cap_ < 16 ? 16 : cap_ * 2);
        p_[size_++] = v;
    }
    void shrink(std::size_t n) { size_ = n; }  // REQUIRES: n <= size()
    void clear() { size_ = 0; }
    void release() {
        if (borrowed_) {
            // not ours to free
        } else if (large_) {
            platform::FreeLarge(p_, cap_ * sizeof(T));
        } else {
            std::free(p_);
        }
        p_ = nullptr;
        size_ = cap_ = 0;
        large_ = borrowed_ = false;
    }

  private:
    T* p_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
    bool large_ = false;
    bool borrowed_ = false;  // a view of memory the array does not own (see borrow)
};

// The count of a group as it precedes its line (TFixOptions::Count): at least 7 digits wide,
// then a space.
// WriteCountPrefix writes it at `out`, which has room for kMaxCountPrefix bytes, and returns
// its length.
constexpr std::size_t kMaxCountPrefix = 21;  // 20 digits and the space
inline std::size_t WriteCountPrefix(std::uint64_t count, char* out) {
    if (count < 10) {  // most lines: seven places, the digit, the space
        std::memcpy(out, "       ", 6);
        out[6] = static_cast<char>('0' + count);
        out[7] = ' ';
        return 8;
    }
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    std::size_t at = 0;
    for (std::size_t pad = n; pad < 7; ++pad)
        out[at++] = ' ';
    while (n > 0)
        out[at++] = digits[--n];
    out[at++] = ' ';
    return at;
}

inline std::string CountPrefix(std::uint64_t count) {
    char text[kMaxCountPrefix];
    return std::string(text, WriteCountPrefix(count, text));
}

// The UTF-8 byte-order mark that may open an input.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The byte-order mark a loaded input began with, which says how its text is held: none or the
// UTF-8 mark (the bytes as they are), or a UTF-16 mark of either byte order (the text decoded
// to UTF-8, see Utf16.h).
enum class TTextMark : std::uint8_t { None, Utf8, Utf16Le, Utf16Be };

// One bit per position, set from several threads at once (a set that no thread changes may be
// read from any number). An empty one (no positions) marks nothing.
class TBitMarks {
  public:
    TBitMarks() = default;
    // Room for positions [0, bits), none marked. Throws std::bad_alloc.
    explicit TBitMarks(std::size_t bits) { words_.resizeZeroed(bits / 64 + 1); }
    // A copy of `o`. Throws std::bad_alloc.
    void CopyFrom(const TBitMarks& o) {
        words_.resize(o.words_.size());
        if (o.words_.size() > 0)
            std::memcpy(words_.data(), o.words_.data(), o.words_.size() * sizeof(std::uint64_t));
    }
    bool Empty() const { return words_.size() == 0; }
    void Set(std::size_t i) {
        std::atomic_ref<std::uint64_t>(words_[i >> 6])
            .fetch_or(std::uint64_t{1} << (i & 63), std::memory_order_relaxed);
    }
    // Whether the word that holds bit i holds only bits of [from, to) (i among them).
    static bool InnerWord(std::size_t i, std::size_t from, std::size_t to) {
        const std::size_t w = i >> 6;
        return w > (from >> 6) && w < ((to - 1) >> 6);
    }
    // Set, for a thread that alone sets bits in [from, to) (i among them) while others may set
    // bits outside: the words wholly inside are written plainly (a locked write would wait for
    // every read the thread has under way, prefetches too), the two at the ends as by Set.
    void SetWithin(std::size_t i, std::size_t from, std::size_t to) {
        if (InnerWord(i, from, to)) {
            words_[i >> 6] |= std::uint64_t{1} << (i & 63);
        } else {
            Set(i);
        }
    }
    // REQUIRES: no Set runs at the same time; i below the room made (or the marks empty).
    bool Test(std::size_t i) const { return !Empty() && ((words_[i >> 6] >> (i & 63)) & 1) != 0; }
    // Calls f(i) for every set bit i in [from, to), in order. REQUIRES: no Set runs at the same
    // time.
    template <class F>
    void ForEachIn(std::size_t from, std::size_t to, F f) const {
        if (Empty() || from >= to)
            return;
        for (std::size_t w = from >> 6, last = (to - 1) >> 6; w <= last; ++w) {
            std::uint64_t bits = words_[w];
            if (w == from >> 6)
                bits &= ~std::uint64_t{0} << (from & 63);
            if (w == last && (to & 63) != 0)
                bits &= ~(~std::uint64_t{0} << (to & 63));
            while (bits != 0) {
                f((w << 6) + static_cast<std::size_t>(std::countr_zero(bits)));
                bits &= bits - 1;
            }
        }
    }
    // The number of set bits in [from, to).
    std::size_t CountIn(std::size_t from, std::size_t to) const {
        if (Empty())
            return 0;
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

// The lines of a list whose text is not split into spans yet: the text from the first part's
// Begin to the last one's End, cut into parts that each begin a line where the one before ends
// (past both bytes of a CR LF), its lines being those SplitText finds there. A line is named by
// the offset of its first byte (of its line end, for an empty line), which no other line of the
// text shares; Drops marks the lines deleted since the split. A large text that is loaded or set
// stays so until its lines are needed by index: counting them, removing duplicates in order, the
// lines of other files and blank lines, and saving all work on the text itself, so a fix of a
// mapped file never writes a span.
struct TUnsplit {
    struct TPart {
        std::size_t Begin = 0, End = 0;
        std::size_t Lines = 0;  // every line of the part
        std::size_t Kept = 0;   // those that Drops does not mark
        // Every line of the part ends with the list's line break (its last line too): the
        // part's lines that stay are its bytes less those of the lines deleted.
        bool EndsAsSaved = false;
    };
    std::vector<TPart> Parts;
    TBitMarks Drops;
    std::size_t Kept = 0;  // the lines that stay, in all
    // Empty, or (after a removal that counts its groups) for each part the offsets in the part
    // of the lines that stay whose groups had more lines, in order, an offset once for every
    // further line of its group. Such a list's lines are each preceded by the size of its group
    // (see TFixOptions::Count): saves write it in front of the lines, and a split makes it part
    // of them.
    std::vector<PodArray<std::uint32_t>> Counts;

    // Calls f(offset, length) for every line of part `p` that stays, in order.
    template <class F>
    void ForEachKept(const char* text, std::size_t p, TRecordEnd end, F f) const;
};

// Thrown by TLineList::Impl::ReplaceWithSplit for an input with a UTF-16 mark and an odd number
// of bytes after it: half a code unit cannot be kept.
struct TOddUtf16Input {};

constexpr unsigned kLengthBits = 24;
constexpr std::uint64_t kLongLength = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::uint64_t kDropMark = std::uint64_t{1} << 63;
constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << (63 - kLengthBits)) - 1;

// The span of a line at `offset` of `length` bytes (a long length is kept in longLengths too).
inline std::uint64_t PackSpan(std::uint64_t offset, std::uint64_t length) {
    return (offset << kLengthBits) | (length < kLongLength ? length : kLongLength);
}

// The bytes from which ReplaceWithSplit keeps a text unsplit (TUnsplit), in parts of about this
// size that the workers take one at a time (counting, searching, saving); a smaller text is split
// into spans at once. Tests lower it to keep small texts in parts.
inline std::atomic<std::size_t> gSplitRangeBytes{std::size_t{1} << 20};
// The bytes of an unsplit text from which its passes take one more worker.
constexpr std::size_t kMinBytesPerWorker = std::size_t{64} << 10;
// The largest part ReplaceWithSplit cuts, whatever gSplitRangeBytes says: every line of a part
// begins within this many bytes of the part's start.
constexpr std::size_t kMaxPartBytes = std::size_t{1} << 23;

// The bytes of output in one range of lines that a save gathers on a worker, about; a line
// that does not fit in four times as much is handed on by the saving thread itself. Tests lower
// it to cut small lists into many ranges.
inline std::atomic<std::size_t> gJoinRangeBytes{std::size_t{1} << 20};

struct TLineList::Impl {
    // The line bytes: the list's own, or (after a load of a regular file) a view of the mapped
    // file, held by `view`, which the first change to the bytes replaces by a copy.
    PodArray<char> Bytes;
    std::unique_ptr<platform::TFileView> MappedView;
    PodArray<std::uint64_t> Spans;
    std::unordered_map<std::uint64_t, std::uint64_t> LongLengths;  // offset -> length
    bool Sorted = false;
    // What joins and saves end each line with: the break that ends most lines of the split text
    // (see TLineBreakCount), or this system's. Always one of the string literals "\r\n", "\n", "\r"
    // or platform::kLineBreak.
    std::string_view LineBreak = platform::kLineBreak;
    // The byte-order mark the loaded input began with: no part of the first line, it goes before
    // the lines when they are saved, and a UTF-16 mark has them encoded back in its byte order.
    TTextMark Mark = TTextMark::None;
    // What ends a line when a text is split (see TLineList::SetRecordEnd).
    TRecordEnd RecordEnd = TRecordEnd::LineBreak;
    TProgressSink* Progress = nullptr;  // told how loads and saves go; not owned

    // The lines of a large text, before they are split into spans (see TUnsplit); null once
    // Split has run, and for every list filled otherwise. Only the removal passes, the line count
    // and the saves see a list in this state: every other use splits it first.
    std::unique_ptr<TUnsplit> Unsplit;

    std::size_t Count() const { return Unsplit != nullptr ? Unsplit->Kept : Spans.size(); }

    // The line break of a list that has split no text with a break of its own.
    std::string_view DefaultBreak() const {
        return RecordEnd == TRecordEnd::Nul ? kNulRecordEnd : platform::kLineBreak;
    }

    std::string_view View(std::size_t i) const { return ViewOfSpan(Spans[i]); }

    std::string_view ViewOfSpan(std::uint64_t s) const {
        std::uint64_t off = (s & ~kDropMark) >> kLengthBits;
        std::uint64_t len = s & kLongLength;
        if (len == kLongLength)
            len = LongLengths.at(off);
        return {Bytes.data() + off, static_cast<std::size_t>(len)};
    }

    // Appends one line, copying its bytes. Throws std::bad_alloc; the list is unchanged then.
    void Append(std::string_view line);

    // Replaces the lines with those split from bytes[0, n) of `text`, which the list takes
    // over, and remembers the text's line break (see TLineBreakCount). With `markApart` (a loaded
    // input) a byte-order mark at the start is kept apart from the first line (`mark`), and text
    // after a UTF-16 mark is decoded first (the list then holds its own decoded copy). Throws
    // std::bad_alloc, or TOddUtf16Input; the list is unchanged then. With `accept`, it is asked
    // after the split whether to take the result: when it says no, the list is unchanged and false
    // is returned.
    bool ReplaceWithSplit(PodArray<char>&& text, bool markApart = false,
                          const std::function<bool()>& accept = nullptr);

    // Splits an unsplit text into the spans of the lines that stay (the workers split its
    // parts). Does nothing for a list that is split. Throws std::bad_alloc, the list unchanged.
    void Split();
    void SplitCounted();

    // Sorts with the quicksort in collation order. Throws std::bad_alloc before changing
    // anything; the flag is switched on only on success.
    void Sort();

    // Sorts as Sort and, with `remove`, then runs the duplicate pass and (with removeBlank) the
    // blank-line pass on the sorted lines, all in one go. Throws std::bad_alloc before changing
    // anything; the flag is switched on only on success. REQUIRES: the flag is off.
    void SortAndRemoveDuplicates(bool remove, bool ignoreBlank, bool removeBlank);

    // Keeps the lines whose keep[i] is true, in order, in one compaction.
    template <class Keep>
    void Compact(Keep keep) {
        std::size_t n = Spans.size(), out = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (keep(i, out))
                Spans[out++] = Spans[i];
        }
        Spans.shrink(out);
    }
};

// Joins the lines of `im`, each followed by its line break (UTF-16 text encoded back, all else
// copied), after the byte-order mark of its input if it had one, and hands the text to
// put(data, size) in order, on the calling thread; workers gather the pieces. The one joiner of
// every save. Throws ELineListError kFileChangedText, before the piece that would hold them,
// when bytes of a view were lost; rethrows what put throws.
void WriteJoined(const TLineList::Impl& im,
                 const std::function<void(const char*, std::size_t)>& put);

// The removal passes work on a list's storage directly: Of splits an unsplit text first (it may
// throw std::bad_alloc), Stored gives the storage as it stands.
struct LineListAccess {
    static TLineList::Impl& Of(TLineList& list) { return list.Own(); }
    static const TLineList::Impl& Of(const TLineList& list) { return list.Read(); }
    static TLineList::Impl& Stored(TLineList& list) { return list.Storage(); }
    static const TLineList::Impl& Stored(const TLineList& list) { return list.Stored(); }
};

// The line breaks of a text, counted by kind, and the one a joined or saved text ends its lines
// with: the kind that ends most lines (CR LF, LF or a lone CR), a tie going to the kind met
// first; this system's when the text has none. A reader adds the breaks one by one as it meets
// them; the splitter counts them in registers and hands over the totals with the text.
class TLineBreakCount {
  public:
    enum TKind : unsigned { CrLf = 0, Lf = 1, Cr = 2 };

    void Add(TKind kind) {
        if (counts_[kind]++ == 0)
            order_[seen_++] = kind;
    }

    // Sets the totals of text[0, n), which holds exactly these breaks. The order in which the
    // kinds were first met is looked up in the text only when it decides (a tie).
    void SetCounts(std::uint64_t crlf, std::uint64_t lf, std::uint64_t cr, const char* text,
                   std::size_t n) {
        counts_[CrLf] = crlf;
        counts_[Lf] = lf;
        counts_[Cr] = cr;
        const std::uint64_t most = std::max({crlf, lf, cr});
        seen_ = 0;
        if ((crlf == most) + (lf == most) + (cr == most) > 1 && most > 0) {
            for (std::size_t i = 0; i < n && seen_ < 3; ++i) {
                if (text[i] != '\r' && text[i] != '\n')
                    continue;
                const bool pair = text[i] == '\r' && i + 1 < n && text[i + 1] == '\n';
                const TKind kind = text[i] == '\n' ? Lf : pair ? CrLf : Cr;
                if (std::find(order_, order_ + seen_, kind) == order_ + seen_)
                    order_[seen_++] = kind;
                i += pair;
            }
        } else {
            for (TKind kind : {CrLf, Lf, Cr}) {
                if (counts_[kind] > 0)
                    order_[seen_++] = kind;
            }
        }
    }

    std::string_view Chosen() const {
        static constexpr std::string_view kTexts[] = {"\r\n", "\n", "\r"};
        if (seen_ == 0)
            return platform::kLineBreak;
        TKind best = order_[0];
        for (unsigned i = 1; i < seen_; ++i) {
            if (counts_[order_[i]] > counts_[best])
                best = order_[i];
        }
        return kTexts[best];
    }

  private:
    std::uint64_t counts_[3] = {};
    TKind order_[3] = {};  // the kinds met, in the order first met where that decides
    unsigned seen_ = 0;
};

// A break count that counts nothing, for splits that need no line break.
struct TNoBreakCount {
    void SetCounts(std::uint64_t, std::uint64_t, std::uint64_t, const char*, std::size_t) {}
};

// The two bytes that end a line under `end`: CR and LF, or NUL twice.
constexpr char FirstEndByte(TRecordEnd end) {
    return end == TRecordEnd::Nul ? '\0' : '\r';
}
constexpr char SecondEndByte(TRecordEnd end) {
    return end == TRecordEnd::Nul ? '\0' : '\n';
}

// Calls found(i), in order, for every i in [0, n) at which text[i] ends a line under `end` (a
// CR or an LF; a NUL), until found returns false. Returns that i, or n when found never
// declined. The one line-break scanner: sixteen bytes at a time where SSE2 is at hand, every
// break of a block taken from one mask.
template <class Found>
std::size_t ScanBreaks(const char* text, std::size_t n, Found found,
                       TRecordEnd end = TRecordEnd::LineBreak) {
    const char first = FirstEndByte(end), second = SecondEndByte(end);
    std::size_t pos = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(first);
    const __m128i lf = _mm_set1_epi8(second);
    for (; pos + 16 <= n; pos += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        while (mask != 0) {
            const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(mask));
            mask &= mask - 1;
            if (!found(at))
                return at;
        }
    }
#endif
    for (; pos < n; ++pos) {
        if ((text[pos] == first || text[pos] == second) && !found(pos))
            return pos;
    }
    return n;
}

// The line ends of a text under TRecordEnd::LineBreak: Ends in all (a CR LF counts once), of
// them CrLf pairs and lone CRs (the rest are lone LFs); under TRecordEnd::Nul, Ends counts the
// NULs. The one line-end counter: sixteen bytes at a time, no branch per line, where SSE2 is at
// hand.
struct TLineEndCounts {
    std::uint64_t Ends = 0, CrLf = 0, Cr = 0;
};
inline TLineEndCounts CountLineEnds(const char* text, std::size_t n, TRecordEnd end) {
    std::uint64_t first = 0, second = 0, pairs = 0;  // CRs (NULs), LFs, CR LF pairs
    std::size_t pos = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(end == TRecordEnd::Nul ? '\0' : '\r');
    const __m128i b = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    // Byte counters (each match adds one), summed into the totals before they can overflow.
    auto total = [&](__m128i v) {
        const __m128i sums = _mm_sad_epu8(v, zero);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    while (pos + 17 <= n) {
        __m128i countA = zero, countB = zero, countPairs = zero;
        for (int round = 0; round < 255 && pos + 17 <= n; ++round, pos += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos + 1));
            const __m128i isA = _mm_cmpeq_epi8(v, a);
            countA = _mm_sub_epi8(countA, isA);
            countB = _mm_sub_epi8(countB, _mm_cmpeq_epi8(v, b));
            countPairs = _mm_sub_epi8(countPairs, _mm_and_si128(isA, _mm_cmpeq_epi8(next, b)));
        }
        first += total(countA);
        second += total(countB);
        pairs += total(countPairs);
    }
#endif
    const char firstByte = end == TRecordEnd::Nul ? '\0' : '\r';
    for (; pos < n; ++pos) {
        first += text[pos] == firstByte;
        second += text[pos] == '\n';
        pairs += text[pos] == firstByte && pos + 1 < n && text[pos + 1] == '\n';
    }
    if (end == TRecordEnd::Nul)
        return {first, 0, 0};
    return {first + second - pairs, pairs, first - pairs};
}

// The first byte in [p, end) that ends a line under `recordEnd` (a CR or LF; a NUL), or end.
inline const char* FindBreak(const char* p, const char* end,
                             TRecordEnd recordEnd = TRecordEnd::LineBreak) {
    return p +
           ScanBreaks(
               p, static_cast<std::size_t>(end - p), [](std::size_t) { return false; }, recordEnd);
}

// Calls emit(offset, length) for every line of text[0, n): CR LF, lone CR and lone LF each end a
// line (under TRecordEnd::Nul a NUL does, and the breaks counted are none); a line end at the
// very end starts no further line. The breaks are counted in the same pass and handed to
// `breaks` (a TLineBreakCount, or a TNoBreakCount) at the end.
template <class Emit, class Breaks>
void SplitText(const char* text, std::size_t n, Emit emit, Breaks& breaks,
               TRecordEnd recordEnd = TRecordEnd::LineBreak) {
    std::size_t start = 0;
    std::uint64_t all = 0, crs = 0, crlfs = 0;  // in registers: no store per line
    auto endLineAt = [&](std::size_t at) {
        emit(start, at - start);
        const bool isCr = text[at] == '\r';
        std::size_t next = at + 1;
        if (isCr && next < n && text[next] == '\n') {
            ++crlfs;
            ++next;
        }
        ++all;
        crs += isCr;
        start = next;
    };
    if (recordEnd == TRecordEnd::Nul) {
        ScanBreaks(
            text, n,
            [&](std::size_t at) {
                emit(start, at - start);
                start = at + 1;
                return true;
            },
            recordEnd);
    } else {
        ScanBreaks(text, n, [&](std::size_t at) {
            if (at >= start)  // not the LF of a CR LF
                endLineAt(at);
            return true;
        });
    }
    if (start < n)
        emit(start, n - start);
    breaks.SetCounts(crlfs, all - crs, crs - crlfs, text, n);
}

// The same, without counting the breaks.
template <class Emit>
void SplitText(const char* text, std::size_t n, Emit emit,
               TRecordEnd recordEnd = TRecordEnd::LineBreak) {
    TNoBreakCount none;
    SplitText(text, n, emit, none, recordEnd);
}

// Hints that the cache line at p is read (or written) soon; nothing where the compiler has no
// such hint.
inline void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}
inline void PrefetchForWrite(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

template <class F>
void TUnsplit::ForEachKept(const char* text, std::size_t p, TRecordEnd end, F f) const {
    const TPart& part = Parts[p];
    SplitText(
        text + part.Begin, part.End - part.Begin,
        [&](std::size_t at, std::size_t length) {
            if (!Drops.Test(part.Begin + at))
                f(part.Begin + at, length);
        },
        end);
}

// Makes the compiler keep the computation of `v` (loads done only to bring memory near).
inline void KeepValue(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    asm volatile("" : : "r"(v));
#else
    static volatile std::uint64_t sink;
    sink = v;
#endif
}

// a..z folded to A..Z in each byte of a 64-bit word; no other byte changes.
inline std::uint64_t FoldAsciiWord(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t low7 = x & ~kHigh;
    std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
    std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
    std::uint64_t lower = atLeastA & ~aboveZ & ~x & kHigh;
    return x - (lower >> 2);
}

// The first `n` (< 8) bytes of p as a little-endian word, the rest zero. Two loads that may
// overlap (an overlapping byte is the same byte in both), never a byte past p + n, and no
// variable-length copy through memory, which would stall the load that follows it.
inline std::uint64_t LoadPartial(const char* p, std::size_t n) {
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | (std::uint64_t{hi} << (8 * (n - 4)));
    }
    if (n >= 2) {
        std::uint16_t lo, hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + n - 2, 2);
        return lo | (std::uint64_t{hi} << (8 * (n - 2)));
    }
    return n == 1 ? static_cast<unsigned char>(p[0]) : 0;  // an empty line's data may be null
}

inline std::uint64_t LoadWord(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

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
inline std::size_t LineLengthAt(const char* text, std::size_t size, std::size_t offset,
                                TRecordEnd end) {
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

// The high 64 bits of the 128-bit product a * b, from 32-bit halves.
inline std::uint64_t MultiplyHighByHalves(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
    const std::uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const std::uint64_t lo = aLo * bLo, mid1 = aHi * bLo, mid2 = aLo * bHi;
    const std::uint64_t carry = ((lo >> 32) + (mid1 & 0xFFFFFFFFu) + (mid2 & 0xFFFFFFFFu)) >> 32;
    return aHi * bHi + (mid1 >> 32) + (mid2 >> 32) + carry;
}

// The high 64 bits of a * b (with b a table size: where hash a falls). 32-bit targets have no
// 128-bit integers.
inline std::uint64_t MultiplyHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#else
    return MultiplyHighByHalves(a, b);
#endif
}

// A hash of `s`: with Fold, lines equal by SameLineText hash alike (a..z are hashed as A..Z);
// without it, the bytes as they are, for the exact rule. A line of up to 16 bytes is two words
// (which overlap for fewer than 16) mixed by one wide multiplication; a longer one goes word by
// word.
template <bool Fold>
inline std::uint64_t HashLine(std::string_view s) {
    auto word = [](std::uint64_t w) { return Fold ? FoldAsciiWord(w) : w; };
    const char* p = s.data();
    std::size_t n = s.size();
    if (n <= 16) {
        const std::uint64_t a =
            word(n >= 8 ? LoadWord(p) : LoadPartial(p, n)) ^ 0xA0761D6478BD642Full;
        const std::uint64_t b = (n > 8 ? word(LoadWord(p + n - 8)) : 0) ^ 0xE7037ED1A0B428DBull ^ n;
        return (a * b) ^ MultiplyHigh(a, b);
    }
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    if (n >= 32) {
        // Long lines: two independent lanes, so that their multiplications overlap.
        std::uint64_t g = 0xC2B2AE3D27D4EB4Full;
        do {
            h = (h ^ word(LoadWord(p))) * 0x9FB21C651E98DF25ull;
            g = (g ^ word(LoadWord(p + 8))) * 0xD6E8FEB86659FD93ull;
            h ^= h >> 29;
            g ^= g >> 31;
            p += 16;
            n -= 16;
        } while (n >= 16);
        h ^= g * 0x9E3779B97F4A7C15ull;
    }
    while (n >= 8) {
        h = (h ^ word(LoadWord(p))) * 0x9FB21C651E98DF25ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        h = (h ^ word(LoadPartial(p, n))) * 0x9FB21C651E98DF25ull;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

// The equality of a rule: byte-equal when `exact`, else SameLineText.
inline bool SameLineUnder(bool exact, std::string_view a, std::string_view b) {
    return exact ? a == b : SameLineText(a, b);
}

// Lines equal by SameLineText hash alike.
inline std::uint64_t HashFoldedLine(std::string_view s) {
    return HashLine<true>(s);
}

// Byte-equal lines hash alike; unlike HashFoldedLine, lines that differ in case only do not.
inline std::uint64_t HashExactLine(std::string_view s) {
    return HashLine<false>(s);
}

// The hash of a rule: HashExactLine when `exact`, else HashFoldedLine.
inline std::uint64_t HashLineUnder(bool exact, std::string_view s) {
    return exact ? HashExactLine(s) : HashFoldedLine(s);
}

}  // namespace qm
