#include "engine/LineList.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/FileErrors.h"
#include "engine/LineListImpl.h"
#include "engine/Saving.h"
#include "engine/Utf16.h"
#include "engine/Workers.h"
#include "platform/Collation.h"
#include "platform/Files.h"
#include "platform/LineBreak.h"

namespace qm {

namespace {

[[noreturn]] void ThrowIndexError(std::size_t index) {
    throw ELineListError("List index out of bounds (" + std::to_string(index) + ")");
}

void Report(TProgressSink* sink, TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
    if (sink != nullptr)
        sink->Report(phase, done, total);
}

struct TDescriptorCloser {
    platform::TFileHandle Fd;
    ~TDescriptorCloser() { platform::CloseFile(Fd); }
};

// The read size of one call: large enough to cost few calls, small enough for steady progress.
constexpr std::size_t kReadChunk = std::size_t{16} << 20;
// The first room made for an input whose size is not known.
constexpr std::size_t kFirstRoom = std::size_t{64} << 10;

// Reads `fd` to its end into `text`. Room is made first for `sizeHint` bytes and one more, so a
// file whose size is known is read without growing the buffer; beyond that the buffer grows
// (large blocks by remapping, never by copying). Throws std::bad_alloc when room runs out.
platform::TStatus ReadToEnd(platform::TFileHandle fd, std::uint64_t sizeHint, PodArray<char>& text,
                            TProgressSink* progress) {
    if (sizeHint >= kMaxOffset)
        throw std::bad_alloc();
    text.reserve(sizeHint > 0 ? static_cast<std::size_t>(sizeHint) + 1 : kFirstRoom);
    for (;;) {
        if (text.size() == text.capacity()) {
            if (text.capacity() > kMaxOffset / 2)
                throw std::bad_alloc();
            text.reserve(text.capacity() * 2);
        }
        std::size_t room = text.capacity() - text.size();
        std::size_t got = 0;
        platform::TStatus status = platform::ReadSome(fd, text.data() + text.size(),
                                                      room < kReadChunk ? room : kReadChunk, got);
        if (!status.Ok())
            return status;
        if (got == 0)
            return status;
        text.resize(text.size() + got);
        Report(progress, TProgressPhase::Reading, text.size(), sizeHint);
    }
}

enum class TLoadOutcome { Loaded, ReadFailed, OutOfMemory, Changed, OddUtf16 };

// Whether the regular file `fd` is no longer as `before` describes it (a read that ends a load
// must find the size and times it began with: a file that grew, shrank or was written while it
// was read is no whole text).
bool ChangedSince(platform::TFileHandle fd, const platform::TFileIdentity& before) {
    platform::TFileIdentity after;
    return platform::IsRegularFile(fd) &&
           (!platform::IdentifyFile(fd, after).Ok() || !(after == before));
}

// Reads `fd` to its end and replaces the lines of `im` with the split bytes; on any failure
// `im` is as it was. `readStatus` receives the failed read's status, `bytesRead` the number of
// bytes loaded. With `before`, a regular file that is not as it describes after the read is
// Changed.
TLoadOutcome LoadFromDescriptor(TLineList::Impl& im, platform::TFileHandle fd,
                                std::uint64_t sizeHint, platform::TStatus& readStatus,
                                std::size_t& bytesRead,
                                const platform::TFileIdentity* before = nullptr) {
    try {
        PodArray<char> text;
        readStatus = ReadToEnd(fd, sizeHint, text, im.Progress);
        if (!readStatus.Ok())
            return TLoadOutcome::ReadFailed;
        if (before != nullptr && ChangedSince(fd, *before))
            return TLoadOutcome::Changed;
        bytesRead = text.size();
        im.ReplaceWithSplit(std::move(text), true);
        im.MappedView.reset();
        return TLoadOutcome::Loaded;
    } catch (const std::bad_alloc&) {
        return TLoadOutcome::OutOfMemory;
    } catch (const TOddUtf16Input&) {
        return TLoadOutcome::OddUtf16;
    }
}

// LoadFromDescriptor for a regular file of `size` bytes that can be mapped: the lines are split
// from a view of the file, which the list keeps (see TLineList::Impl::view). Returns false, `im`
// unchanged, when the file cannot be mapped (it is then read).
bool LoadMapped(TLineList::Impl& im, platform::TFileHandle fd, std::uint64_t size,
                TLoadOutcome& outcome, std::size_t& bytesRead,
                const platform::TFileIdentity* before) {
    if (size == 0 || size >= kMaxOffset || !platform::IsRegularFile(fd))
        return false;
    try {
        auto view = std::make_unique<platform::TFileView>();
        if (!view->Map(fd, size).Ok())
            return false;
        Report(im.Progress, TProgressPhase::Reading, size, size);
        PodArray<char> text;
        text.Borrow(view->Data(), view->Size());
        // A file that shrank under the view faulted while it was split; one that grew or was
        // written shows in its size and times.
        const bool taken = im.ReplaceWithSplit(std::move(text), true, [&] {
            return !view->Changed() && (before == nullptr || !ChangedSince(fd, *before));
        });
        if (!taken) {
            outcome = TLoadOutcome::Changed;
            return true;
        }
        // UTF-16 text was decoded into memory of the list's own: the view is then let go.
        if (im.Bytes.Borrowed()) {
            view->AdviseRandom();
            im.MappedView = std::move(view);
        } else {
            im.MappedView.reset();
        }
        bytesRead = static_cast<std::size_t>(size);
        outcome = TLoadOutcome::Loaded;
    } catch (const std::bad_alloc&) {
        outcome = TLoadOutcome::OutOfMemory;
    } catch (const TOddUtf16Input&) {
        outcome = TLoadOutcome::OddUtf16;
    }
    return true;
}

// LoadFromDescriptor, mapping a regular file where it can (see LoadMapped).
TLoadOutcome LoadFromFileOrDescriptor(TLineList::Impl& im, platform::TFileHandle fd,
                                      std::uint64_t sizeHint, platform::TStatus& readStatus,
                                      std::size_t& bytesRead,
                                      const platform::TFileIdentity* before) {
    TLoadOutcome outcome;
    if (LoadMapped(im, fd, sizeHint, outcome, bytesRead, before))
        return outcome;
    return LoadFromDescriptor(im, fd, sizeHint, readStatus, bytesRead, before);
}

// LoadFromDescriptor (with `mapFile`, LoadFromFileOrDescriptor) for an input named by `path`,
// with the messages that name it. Returns the number of bytes loaded.
std::size_t LoadNamed(TLineList::Impl& im, platform::TFileHandle fd, std::uint64_t sizeHint,
                      const std::string& path, const platform::TFileIdentity* before,
                      bool mapFile) {
    platform::TStatus readStatus;
    std::size_t bytesRead = 0;
    const TLoadOutcome outcome =
        mapFile ? LoadFromFileOrDescriptor(im, fd, sizeHint, readStatus, bytesRead, before)
                : LoadFromDescriptor(im, fd, sizeHint, readStatus, bytesRead, before);
    switch (outcome) {
        case TLoadOutcome::Loaded:
            break;
        case TLoadOutcome::Changed:
            throw ELineListError(kFileChangedText);
        case TLoadOutcome::ReadFailed:
            throw ELineListError(ReadErrorText(path, readStatus));
        case TLoadOutcome::OutOfMemory:
            throw ELineListError(OutOfMemoryLoadText(path));
        case TLoadOutcome::OddUtf16:
            throw ELineListError(OddUtf16Text(path));
    }
    return bytesRead;
}

// LoadNamed, and `loaded` set to the identity of `fd`: its device, inode and modification time
// as the read begins (so that a write during the read shows as a change), and the number of
// bytes loaded as its size.
void LoadIdentified(TLineList::Impl& im, platform::TFileHandle fd, std::uint64_t sizeHint,
                    const std::string& path, platform::TFileIdentity& loaded, bool mapFile) {
    platform::TFileIdentity identity;
    if (platform::TStatus status = platform::IdentifyFile(fd, identity); !status.Ok())
        ThrowOpenError(path, status);
    identity.Size = LoadNamed(im, fd, sizeHint, path, &identity, mapFile);
    loaded = identity;
}

// The byte order of a list loaded from UTF-16 text.
TByteOrder OrderOf(TTextMark mark) {
    return mark == TTextMark::Utf16Le ? TByteOrder::Little : TByteOrder::Big;
}

bool IsUtf16(TTextMark mark) {
    return mark == TTextMark::Utf16Le || mark == TTextMark::Utf16Be;
}

// The bytes of `mark` at the start of a saved file.
std::string_view MarkBytes(TTextMark mark) {
    switch (mark) {
        case TTextMark::None:
            break;
        case TTextMark::Utf8:
            return kUtf8Mark;
        case TTextMark::Utf16Le:
            return kUtf16LeMark;
        case TTextMark::Utf16Be:
            return kUtf16BeMark;
    }
    return {};
}

// The encoding step of WriteJoined for 8-bit text: the bytes as they are.
struct TCopyBytes {
    static constexpr bool kCopies = true;  // a line's bytes may go out as they stand
    static std::size_t Room(std::size_t bytes) { return bytes; }
    static std::size_t Encode(std::string_view text, char* out) {
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        return text.size();
    }
};

// The encoding step of WriteJoined for a list loaded from UTF-16 text: every line and line
// break encoded back in the byte order of its mark.
struct TEncodeUtf16 {
    static constexpr bool kCopies = false;
    TByteOrder Order;
    static std::size_t Room(std::size_t bytes) { return Utf16RoomFor(bytes); }
    std::size_t Encode(std::string_view text, char* out) const {
        return EncodeUtf16(text, Order, out);
    }
};

// Copies n bytes from `in` to `out`, short ones (most lines) without a call.
inline void CopyShort(char* out, const char* in, std::size_t n) {
    if (n >= 8 && n <= 16) {  // two words that may overlap
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, in, 8);
        std::memcpy(&b, in + n - 8, 8);
        std::memcpy(out, &a, 8);
        std::memcpy(out + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + n - 4, 4);
        std::memcpy(out, &a, 4);
        std::memcpy(out + n - 4, &b, 4);
    } else if (n > 0 && n < 4) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n > 16) {
        std::memcpy(out, in, n);
    }
}

// The start of the first line that begins after `at` in text[0, n): just past the first line
// end at or after `at` (past both bytes of a CR LF); n when there is none.
std::size_t NextLineStart(const char* text, std::size_t n, std::size_t at, TRecordEnd end) {
    const std::size_t b = static_cast<std::size_t>(FindBreak(text + at, text + n, end) - text);
    if (b >= n)
        return n;
    const bool crlf =
        end == TRecordEnd::LineBreak && text[b] == '\r' && b + 1 < n && text[b + 1] == '\n';
    return b + (crlf ? 2 : 1);
}

// One range of lines gathered by Join: the output of its lines in order, but for the lines that
// did not fit (Long: each one's place in Bytes, before which it goes, and the line).
struct TJoinSlot {
    PodArray<char> Bytes;  // untouched beyond what a range used
    std::size_t Used = 0;
    std::vector<std::pair<std::size_t, std::string_view>> Long;
    bool Ready = false;  // gathered, not yet written
};

// The ranges Join cuts a split list into: a fixed number of lines each, of about `rangeBytes`
// of output for lines of average length.
class TSpanRanges {
  public:
    TSpanRanges(const TLineList::Impl& im, std::size_t rangeBytes, std::size_t averageRoom)
        : im_(im),
          rangeLines_(
              std::max<std::size_t>(1, rangeBytes / std::max<std::size_t>(1, averageRoom))) {}
    std::size_t Count() const { return (im_.Count() + rangeLines_ - 1) / rangeLines_; }
    unsigned Workers() const { return WorkerCount(Count(), 2); }
    // The lines in ranges [0, range].
    std::size_t LinesThrough(std::size_t range) const {
        return std::min(im_.Count(), (range + 1) * rangeLines_);
    }
    // Calls f(count, line) for the lines of `range` in order (count 0: no count in front).
    template <class F>
    void ForEach(std::size_t range, F f) const {
        for (std::size_t i = range * rangeLines_, last = LinesThrough(range); i < last; ++i)
            f(0, im_.View(i));
    }
    template <class F>
    bool ForEachRun(std::size_t, std::size_t, F) const {
        return false;
    }
    template <class F>
    bool ForEachCounted(std::size_t, F) const {
        return false;
    }

  private:
    const TLineList::Impl& im_;
    std::size_t rangeLines_;
};

// The ranges of an unsplit list: its parts, the lines that stay in each.
class TPartRanges {
  public:
    explicit TPartRanges(const TLineList::Impl& im) : im_(im), through_(im.Unsplit->Parts.size()) {
        std::size_t lines = 0;
        for (std::size_t p = 0; p < through_.size(); ++p)
            through_[p] = lines += im.Unsplit->Parts[p].Kept;
    }
    std::size_t Count() const { return through_.size(); }
    // Texts of many small parts are joined on fewer workers than parts (each worker is a thread
    // started for the save).
    unsigned Workers() const { return WorkerCount(im_.Bytes.size(), kMinBytesPerWorker); }
    std::size_t LinesThrough(std::size_t range) const { return through_[range]; }
    // Calls f(count, line) for the lines of `range` in order: count is the size of the line's
    // group where the list counts its groups, else 0.
    template <class F>
    void ForEach(std::size_t range, F f) const {
        const char* text = im_.Bytes.data();
        const TUnsplit& unsplit = *im_.Unsplit;
        if (unsplit.Counts.empty()) {
            unsplit.ForEachKept(text, range, im_.RecordEnd,
                                [&](std::size_t offset, std::size_t length) {
                                    f(0, std::string_view(text + offset, length));
                                });
            return;
        }
        ForEachWithCount(range, [&](std::uint64_t count, std::size_t offset, std::size_t length) {
            f(count, std::string_view(text + offset, length));
        });
    }
    // Where the list counts its groups and every line of the part ends with the saved line
    // break: calls f(count, data, size) for each line that stays, its break included, in order,
    // and returns true.
    template <class F>
    bool ForEachCounted(std::size_t range, F f) const {
        if (im_.Unsplit->Counts.empty() || !im_.Unsplit->Parts[range].EndsAsSaved)
            return false;
        const char* text = im_.Bytes.data();
        const std::size_t brk = im_.LineBreak.size();
        ForEachWithCount(range, [&](std::uint64_t count, std::size_t offset, std::size_t length) {
            f(count, text + offset, length + brk);
        });
        return true;
    }
    // Where the part's lines all end as saved and its bytes are at most `most`: calls
    // run(data, size) for its bytes between the lines deleted, in order, and returns true.
    template <class F>
    bool ForEachRun(std::size_t range, std::size_t most, F run) const {
        const TUnsplit::TPart& part = im_.Unsplit->Parts[range];
        if (!part.EndsAsSaved || part.End - part.Begin > most || !im_.Unsplit->Counts.empty())
            return false;
        const char* text = im_.Bytes.data();
        std::size_t from = part.Begin;
        im_.Unsplit->Drops.ForEachIn(part.Begin, part.End, [&](std::size_t deleted) {
            if (deleted < from)
                return;  // (only where the text changed under a view)
            if (deleted > from)
                run(text + from, deleted - from);
            from = NextLineStart(text, part.End, deleted, im_.RecordEnd);
        });
        if (part.End > from)
            run(text + from, part.End - from);
        return true;
    }

  private:
    // Calls f(count, offset, length) for the lines of `range` that stay, of a list that counts.
    template <class F>
    void ForEachWithCount(std::size_t range, F f) const {
        const TUnsplit& unsplit = *im_.Unsplit;
        const PodArray<std::uint32_t>& more = unsplit.Counts[range];
        const std::size_t begin = unsplit.Parts[range].Begin;
        std::size_t next = 0;
        unsplit.ForEachKept(im_.Bytes.data(), range, im_.RecordEnd,
                            [&](std::size_t offset, std::size_t length) {
                                std::uint64_t count = 1;
                                for (; next < more.size() && begin + more[next] <= offset; ++next)
                                    count += begin + more[next] == offset;
                                f(count, offset, length);
                            });
    }

    const TLineList::Impl& im_;
    std::vector<std::size_t> through_;
};

// Joins the lines of `im`, each followed by its line break and encoded by `encoding` (a
// TCopyBytes or a TEncodeUtf16), after the byte-order mark of its input if it had one, and
// hands the text to put(data, size) in order, in pieces of about a range's output (a line longer
// than four times gJoinRangeBytes goes whole, or in such pieces from a view). The lines are cut
// into `ranges` (a TSpanRanges or TPartRanges) that the workers gather into buffers of their own
// while the calling thread hands the gathered ranges to put, strictly in order; only the calling
// thread calls put and reports progress. Throws ELineListError kFileChangedText, before the piece
// that would hold them, when bytes of a view were lost; rethrows what put throws, and no range is
// gathered after that.
template <class Encoding, class Ranges>
void Join(const TLineList::Impl& im, const TPut& put, const Encoding& encoding, const Ranges& cut) {
    const std::size_t rangeBytes =
        std::max<std::size_t>(1, gJoinRangeBytes.load(std::memory_order_relaxed));
    const std::size_t cap = 4 * rangeBytes;  // the most a range's buffer holds
    const std::string_view brk = im.LineBreak;
    const std::string_view mark = MarkBytes(im.Mark);
    const std::size_t n = im.Count();
    const std::size_t ranges = cut.Count();
    const unsigned workers = cut.Workers();
    // Two slots a worker: a worker gathers a range while the one before it is written.
    const std::size_t slotCount = 2 * std::size_t{workers};
    std::vector<TJoinSlot> slots(slotCount);
    PodArray<char> longBuf;      // a long line of a view, piece by piece
    PodArray<char> encodedLine;  // a long line, encoded

    // Bytes of a view are handed on only while its file is as it was loaded: a file that shrank
    // under the view reads as zeros where it lost its bytes. (Decoded UTF-16 text is the list's
    // own memory, never a view.)
    auto intact = [&] {
        if (im.MappedView != nullptr && im.MappedView->Changed())
            throw ELineListError(kFileChangedText);
    };
    // A slot starts with room for a range, or for the whole output when that is less (a small
    // save maps no large block), and grows when a range needs more.
    const std::size_t firstRoom =
        std::min(cap, Encoding::Room(im.Bytes.size() + n * brk.size()) + 16);
    auto gather = [&](std::size_t range, TJoinSlot& slot) {
        if (slot.Bytes.size() < firstRoom)
            slot.Bytes.resize(firstRoom);
        slot.Used = 0;
        slot.Long.clear();
        if constexpr (Encoding::kCopies) {
            if (cut.ForEachRun(range, cap, [&](const char* data, std::size_t size) {
                    if (size > slot.Bytes.size() - slot.Used)
                        slot.Bytes.resize(std::max(2 * slot.Bytes.size(), slot.Used + size));
                    std::memcpy(slot.Bytes.data() + slot.Used, data, size);
                    slot.Used += size;
                }))
                return;
        }
        auto putLine = [&](std::uint64_t count, std::string_view line) {
            char prefix[kMaxCountPrefix];
            const std::size_t prefixSize = count == 0 ? 0 : WriteCountPrefix(count, prefix);
            const std::size_t room = Encoding::Room(prefixSize + line.size() + brk.size());
            if (room > cap) {
                if (prefixSize > 0) {  // the count goes in the buffer, the long line after it
                    if (Encoding::Room(prefixSize) > slot.Bytes.size() - slot.Used)
                        slot.Bytes.resize(slot.Bytes.size() + Encoding::Room(prefixSize));
                    slot.Used +=
                        encoding.Encode({prefix, prefixSize}, slot.Bytes.data() + slot.Used);
                }
                slot.Long.emplace_back(slot.Used, line);
                return;
            }
            if (room > slot.Bytes.size() - slot.Used)  // a range with more than its share
                slot.Bytes.resize(std::max(2 * slot.Bytes.size(), slot.Used + room));
            if (prefixSize > 0)
                slot.Used += encoding.Encode({prefix, prefixSize}, slot.Bytes.data() + slot.Used);
            slot.Used += encoding.Encode(line, slot.Bytes.data() + slot.Used);
            slot.Used += encoding.Encode(brk, slot.Bytes.data() + slot.Used);
        };
        if constexpr (Encoding::kCopies) {
            // Counted lines that end as saved: the count and then the line with its break, as
            // it stands in the text, written in place.
            if (cut.ForEachCounted(
                    range, [&](std::uint64_t count, const char* data, std::size_t size) {
                        if (size + kMaxCountPrefix > cap) {
                            putLine(count, {data, size - brk.size()});
                            return;
                        }
                        if (size + kMaxCountPrefix > slot.Bytes.size() - slot.Used)
                            slot.Bytes.resize(std::max(2 * slot.Bytes.size(),
                                                       slot.Used + size + kMaxCountPrefix));
                        char* out = slot.Bytes.data() + slot.Used;
                        const std::size_t prefixSize = WriteCountPrefix(count, out);
                        CopyShort(out + prefixSize, data, size);
                        slot.Used += prefixSize + size;
                    }))
                return;
        }
        cut.ForEach(range, putLine);
    };
    // A line that did not fit in its range's buffer, with its line break, by the calling thread.
    auto putLong = [&](std::string_view line) {
        if constexpr (!Encoding::kCopies) {
            encodedLine.resize(Encoding::Room(line.size()));
            put(encodedLine.data(), encoding.Encode(line, encodedLine.data()));
        } else if (im.MappedView == nullptr) {
            if (!line.empty())
                put(line.data(), line.size());
        } else {
            // Through a buffer: a lost page of a view faults here, not in the write.
            longBuf.resize(cap);
            for (std::size_t at = 0; at < line.size(); at += cap) {
                const std::size_t piece = std::min(cap, line.size() - at);
                std::memcpy(longBuf.data(), line.data() + at, piece);
                intact();
                put(longBuf.data(), piece);
            }
        }
        char ending[8];  // a line break of two bytes, encoded as UTF-16 at the most
        if (const std::size_t size = encoding.Encode(brk, ending); size > 0)
            put(ending, size);
    };
    auto write = [&](std::size_t range, const TJoinSlot& slot) {
        std::size_t from = 0;
        for (const auto& [at, line] : slot.Long) {
            if (at > from) {
                intact();
                put(slot.Bytes.data() + from, at - from);
            }
            from = at;
            putLong(line);
        }
        if (slot.Used > from) {
            intact();
            put(slot.Bytes.data() + from, slot.Used - from);
        }
        Report(im.Progress, TProgressPhase::Writing, cut.LinesThrough(range), n);
    };

    if (!mark.empty()) {
        intact();
        put(mark.data(), mark.size());
    }
    if (ranges == 0) {
        Report(im.Progress, TProgressPhase::Writing, 0, 0);
        return;
    }
    // Range r is gathered into slot r % slotCount once range r - slotCount is written.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextTake = 0, nextWrite = 0;
    bool failed = false;
    auto stop = [&] {
        {
            const std::lock_guard<std::mutex> hold(lock);
            failed = true;
        }
        changed.notify_all();
    };
    auto gathered = [&](std::size_t range) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            slots[range % slotCount].Ready = true;
        }
        changed.notify_all();
    };
    RunOnWorkers(workers, [&](unsigned worker) {
        try {
            if (worker != 0) {
                // A helper gathers the next range once its slot is free.
                for (;;) {
                    std::size_t range = 0;
                    {
                        std::unique_lock<std::mutex> hold(lock);
                        if (failed || nextTake == ranges)
                            return;
                        range = nextTake++;
                        changed.wait(hold, [&] { return failed || range < nextWrite + slotCount; });
                        if (failed)
                            return;
                    }
                    gather(range, slots[range % slotCount]);
                    gathered(range);
                }
            }
            // The calling thread writes the next range when it is gathered, and otherwise
            // gathers one itself.
            for (;;) {
                std::size_t range = 0;
                bool writeIt = false;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] {
                        return failed || nextWrite == ranges ||
                               slots[nextWrite % slotCount].Ready ||
                               (nextTake < ranges && nextTake < nextWrite + slotCount);
                    });
                    if (failed || nextWrite == ranges)
                        return;
                    writeIt = slots[nextWrite % slotCount].Ready;
                    range = writeIt ? nextWrite : nextTake++;
                }
                if (!writeIt) {
                    gather(range, slots[range % slotCount]);
                    gathered(range);
                    continue;
                }
                write(range, slots[range % slotCount]);
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    slots[range % slotCount].Ready = false;
                    ++nextWrite;
                }
                changed.notify_all();
            }
        } catch (...) {
            stop();
            throw;
        }
    });
}

}  // namespace

void WriteJoined(const TLineList::Impl& im, const TPut& put) {
    auto join = [&](const auto& ranges) {
        if (IsUtf16(im.Mark)) {
            Join(im, put, TEncodeUtf16{OrderOf(im.Mark)}, ranges);
        } else {
            Join(im, put, TCopyBytes{}, ranges);
        }
    };
    if (im.Unsplit != nullptr) {
        join(TPartRanges(im));
        return;
    }
    // Ranges of about rangeBytes of output each, for lines of average length.
    const std::size_t n = im.Count();
    const std::size_t average = (n == 0 ? 0 : im.Bytes.size() / n) + im.LineBreak.size();
    const std::size_t room = IsUtf16(im.Mark) ? TEncodeUtf16::Room(average) : average;
    join(TSpanRanges(im, std::max<std::size_t>(1, gJoinRangeBytes.load()), room));
}

void TLineList::Impl::Append(std::string_view line) {
    const char* src = line.data();
    std::size_t srcOffset = SIZE_MAX;  // the line may be a view into our own buffer
    const std::less<const char*> before;
    if (Bytes.size() > 0 && !before(src, Bytes.data()) &&
        before(src, Bytes.data() + Bytes.size())) {
        srcOffset = static_cast<std::size_t>(src - Bytes.data());
    }
    std::size_t offset = Bytes.size();
    if (offset + line.size() > kMaxOffset)
        throw std::bad_alloc();
    if (offset + line.size() > Bytes.capacity()) {
        std::size_t want = Bytes.capacity() * 2;
        if (want < offset + line.size())
            want = offset + line.size();
        if (want < 4096)
            want = 4096;
        Bytes.reserve(want);
    }
    if (Spans.size() == Spans.capacity())
        Spans.reserve(Spans.capacity() < 16 ? 16 : Spans.capacity() * 2);
    if (line.size() >= kLongLength)
        LongLengths[offset] = line.size();
    if (srcOffset != SIZE_MAX)
        src = Bytes.data() + srcOffset;
    if (!line.empty())
        std::memmove(Bytes.data() + offset, src, line.size());
    Bytes.resize(offset + line.size());
    Spans.push_back(PackSpan(offset, line.size()));
    if (!Bytes.Borrowed())
        MappedView.reset();  // the bytes were copied
}

namespace {

// The lines of text[begin, n) as a TUnsplit: parts of about `partBytes` that the workers count
// (lines and line breaks, the totals going to `breaks`) in one pass over the bytes.
std::unique_ptr<TUnsplit> CountParts(const char* text, std::size_t begin, std::size_t n,
                                     std::size_t partBytes, TRecordEnd recordEnd,
                                     TLineBreakCount& breaks) {
    auto unsplit = std::make_unique<TUnsplit>();
    std::vector<TUnsplit::TPart>& parts = unsplit->Parts;
    for (std::size_t at = begin; at < n;) {
        const std::size_t end =
            at + partBytes >= n ? n : NextLineStart(text, n, at + partBytes, recordEnd);
        parts.emplace_back();
        parts.back().Begin = at;
        parts.back().End = end;
        at = end;
    }
    std::vector<TLineEndCounts> counted(parts.size());
    RunTasks(parts.size(), WorkerCount(n - begin, kMinBytesPerWorker),
             [&](std::size_t p, unsigned) {
                 TUnsplit::TPart& part = parts[p];
                 counted[p] = CountLineEnds(text + part.Begin, part.End - part.Begin, recordEnd);
                 // Only the text's last line can lack a line end.
                 const char last = text[part.End - 1];
                 const bool ended =
                     recordEnd == TRecordEnd::Nul ? last == '\0' : last == '\r' || last == '\n';
                 part.Lines = part.Kept = counted[p].Ends + (ended ? 0 : 1);
             });
    TLineEndCounts all;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        unsplit->Kept += parts[p].Lines;
        all.Ends += counted[p].Ends;
        all.CrLf += counted[p].CrLf;
        all.Cr += counted[p].Cr;
    }
    breaks.SetCounts(all.CrLf, all.Ends - all.CrLf - all.Cr, all.Cr, text + begin, n - begin);
    // The parts whose lines all end as the list saves them.
    const std::string_view saved = recordEnd == TRecordEnd::Nul ? kNulRecordEnd : breaks.Chosen();
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const TLineEndCounts& c = counted[p];
        const std::uint64_t lf = c.Ends - c.CrLf - c.Cr;
        const bool uniform = recordEnd == TRecordEnd::Nul ? true
                             : saved == "\r\n"            ? lf == 0 && c.Cr == 0
                             : saved == "\n"              ? c.CrLf == 0 && c.Cr == 0
                                                          : c.CrLf == 0 && lf == 0;
        parts[p].EndsAsSaved = uniform && parts[p].Lines == c.Ends;
    }
    return unsplit;
}

}  // namespace

bool TLineList::Impl::ReplaceWithSplit(PodArray<char>&& text, bool markApart,
                                       const std::function<bool()>& accept) {
    if (text.size() > kMaxOffset)
        throw std::bad_alloc();
    TTextMark found = TTextMark::None;
    if (markApart) {
        const std::string_view start(text.data(), text.size() < 3 ? text.size() : 3);
        found = start.starts_with(kUtf8Mark)      ? TTextMark::Utf8
                : start.starts_with(kUtf16LeMark) ? TTextMark::Utf16Le
                : start.starts_with(kUtf16BeMark) ? TTextMark::Utf16Be
                                                  : TTextMark::None;
    }
    const std::size_t skip = found == TTextMark::Utf8 ? kUtf8Mark.size() : 0;
    // UTF-16 text is split, and kept, decoded.
    PodArray<char> decoded;
    if (IsUtf16(found)) {
        const std::size_t after = text.size() - kUtf16LeMark.size();
        if (after % 2 != 0)
            throw TOddUtf16Input{};
        decoded.reserve(Utf8RoomFor(after / 2) + 1);
        decoded.resize(DecodeUtf16(text.data() + kUtf16LeMark.size(), after / 2, OrderOf(found),
                                   decoded.data()));
        if (decoded.size() > kMaxOffset)
            throw std::bad_alloc();
    }
    PodArray<char>& source = IsUtf16(found) ? decoded : text;
    const std::size_t n = source.size();
    PodArray<std::uint64_t> newSpans;
    std::unordered_map<std::uint64_t, std::uint64_t> newLong;
    std::unique_ptr<TUnsplit> unsplit;
    TLineBreakCount breaks;
    const std::size_t partBytes =
        std::clamp<std::size_t>(gSplitRangeBytes.load(std::memory_order_relaxed), 1, kMaxPartBytes);
    if (n - skip <= partBytes) {
        // A first guess of the line count; the array grows by remapping if it is short.
        newSpans.reserve(n / 16 + 16);
        SplitText(
            source.data() + skip, n - skip,
            [&](std::size_t offset, std::size_t length) {
                if (length >= kLongLength)
                    newLong[skip + offset] = length;
                newSpans.push_back(PackSpan(skip + offset, length));
            },
            breaks, RecordEnd);
    } else {
        unsplit = CountParts(source.data(), skip, n, partBytes, RecordEnd, breaks);
    }
    if (accept && !accept())
        return false;
    LineBreak = RecordEnd == TRecordEnd::Nul ? kNulRecordEnd : breaks.Chosen();
    Mark = found;
    Bytes = std::move(source);
    Spans = std::move(newSpans);
    LongLengths = std::move(newLong);
    Unsplit = std::move(unsplit);
    return true;
}

void TLineList::Impl::Split() {
    if (Unsplit == nullptr)
        return;
    if (!Unsplit->Counts.empty()) {
        SplitCounted();
        return;
    }
    const std::vector<TUnsplit::TPart>& parts = Unsplit->Parts;
    std::vector<std::size_t> firstLine(parts.size());
    std::size_t lines = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        firstLine[p] = lines;
        lines += parts[p].Kept;
    }
    PodArray<std::uint64_t> spans;
    spans.resize(lines);
    // Lines too long for a span's length field, found by part.
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> longByPart(parts.size());
    // A text that changed under a view since it was counted (a file that shrank reads as zeros)
    // splits otherwise: each part still fills exactly its own spans, with empty lines where it
    // came short (such a list is never saved, see Join).
    RunTasks(parts.size(), WorkerCount(Bytes.size(), kMinBytesPerWorker),
             [&](std::size_t p, unsigned) {
                 std::size_t out = firstLine[p];
                 const std::size_t end = out + parts[p].Kept;
                 Unsplit->ForEachKept(Bytes.data(), p, RecordEnd,
                                      [&](std::size_t offset, std::size_t length) {
                                          if (out == end)
                                              return;
                                          if (length >= kLongLength)
                                              longByPart[p].emplace_back(offset, length);
                                          spans[out++] = PackSpan(offset, length);
                                      });
                 while (out < end)
                     spans[out++] = PackSpan(parts[p].Begin, 0);
             });
    std::unordered_map<std::uint64_t, std::uint64_t> longLengths;
    for (const auto& found : longByPart)
        longLengths.insert(found.begin(), found.end());
    Spans = std::move(spans);
    LongLengths = std::move(longLengths);
    Unsplit.reset();
}

// Split for a list that counts its groups: each line that stays becomes its count and the line,
// in bytes of the list's own (the text it was read from is let go).
void TLineList::Impl::SplitCounted() {
    TLineList counted;
    Impl& out = counted.Storage();
    const TPartRanges ranges(*this);
    std::size_t bytes = 0;
    char prefix[kMaxCountPrefix];
    for (std::size_t p = 0; p < ranges.Count(); ++p) {
        ranges.ForEach(p, [&](std::uint64_t count, std::string_view line) {
            bytes += WriteCountPrefix(count, prefix) + line.size();
        });
    }
    out.Bytes.reserve(bytes);
    out.Spans.reserve(Unsplit->Kept);
    std::string line;
    for (std::size_t p = 0; p < ranges.Count(); ++p) {
        ranges.ForEach(p, [&](std::uint64_t count, std::string_view text) {
            line.assign(prefix, WriteCountPrefix(count, prefix));
            line += text;
            out.Append(line);
        });
    }
    Bytes = std::move(out.Bytes);
    Spans = std::move(out.Spans);
    LongLengths = std::move(out.LongLengths);
    MappedView.reset();
    Unsplit.reset();
}

TLineList::TLineList() : impl_(new Impl) {}
TLineList::~TLineList() {
    delete impl_;
}
TLineList::TLineList(TLineList&& o) noexcept : impl_(std::exchange(o.impl_, nullptr)) {}
TLineList& TLineList::operator=(TLineList&& o) noexcept {
    std::swap(impl_, o.impl_);
    return *this;
}

TLineList::Impl& TLineList::Storage() {
    if (impl_ == nullptr)
        impl_ = new Impl;
    return *impl_;
}

const TLineList::Impl& TLineList::Stored() const {
    static const Impl kEmpty;
    return impl_ != nullptr ? *impl_ : kEmpty;
}

TLineList::Impl& TLineList::Own() {
    Impl& im = Storage();
    im.Split();
    return im;
}

// Splitting keeps the list's lines as they are: only how they are held changes.
const TLineList::Impl& TLineList::Read() const {
    if (impl_ != nullptr)
        impl_->Split();
    return Stored();
}

std::size_t TLineList::LineCount() const {
    return Stored().Count();
}

std::string TLineList::GetLine(std::size_t index) const {
    if (index >= Read().Count())
        ThrowIndexError(index);
    return std::string(Read().View(index));
}

std::string_view TLineList::LineView(std::size_t index) const {
    return Read().View(index);
}

void TLineList::AddLine(std::string_view line) {
    Own().Append(line);
}

void TLineList::DeleteLine(std::size_t index) {
    if (index >= Read().Count())
        ThrowIndexError(index);
    Impl& im = Own();
    const std::size_t n = im.Count();
    std::uint64_t s = im.Spans[index];
    if ((s & kLongLength) == kLongLength)
        im.LongLengths.erase(s >> kLengthBits);
    std::memmove(im.Spans.data() + index, im.Spans.data() + index + 1,
                 (n - index - 1) * sizeof(std::uint64_t));
    im.Spans.shrink(n - 1);
}

void TLineList::ClearLines() {
    if (impl_ == nullptr)
        return;  // no storage: nothing to clear
    impl_->Unsplit.reset();
    impl_->Bytes.release();
    impl_->MappedView.reset();
    impl_->Spans.release();
    impl_->LongLengths.clear();
    impl_->LineBreak = impl_->DefaultBreak();
    impl_->Mark = TTextMark::None;
}

bool TLineList::Sorted() const {
    return Stored().Sorted;
}

void TLineList::SetLinesSorted(bool on) {
    if (!on) {
        if (impl_ != nullptr)
            impl_->Sorted = false;
    } else if (!Stored().Sorted) {
        Own().Sort();
    }
}

void TLineList::SortLines() {
    SetLinesSorted(true);
}

void TLineList::SetLinesText(std::string_view text) {
    PodArray<char> copy;
    copy.resize(text.size());
    if (!text.empty())
        std::memcpy(copy.data(), text.data(), text.size());
    Impl& im = Storage();
    im.ReplaceWithSplit(std::move(copy));
    im.MappedView.reset();
}

std::string TLineList::GetLinesText() const {
    return GetLinesText(Stored().LineBreak);
}

std::string TLineList::GetLinesText(std::string_view lineBreak) const {
    const Impl& im = Read();
    std::size_t n = im.Count(), total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += im.View(i).size() + lineBreak.size();
    std::string out;
    out.resize(total);
    char* p = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view line = im.View(i);
        if (!line.empty())
            std::memcpy(p, line.data(), line.size());
        p += line.size();
        std::memcpy(p, lineBreak.data(), lineBreak.size());
        p += lineBreak.size();
    }
    return out;
}

std::string_view TLineList::LineBreak() const {
    return Stored().LineBreak;
}

void TLineList::SetRecordEnd(TRecordEnd end) {
    Impl& im = Storage();
    im.RecordEnd = end;
    im.LineBreak = im.DefaultBreak();
}

TRecordEnd TLineList::RecordEnd() const {
    return Stored().RecordEnd;
}

void TLineList::SetProgress(TProgressSink* sink) {
    Storage().Progress = sink;
}

void TLineList::LoadLinesFromFile(const std::string& path) {
    platform::TFileIdentity unused;
    LoadLinesFromFile(path, unused);
}

void TLineList::LoadLinesFromFile(const std::string& path, platform::TFileIdentity& loaded) {
    std::uint64_t size = 0;
    platform::TFileHandle fd = platform::kNoFile;
    if (platform::TStatus status = platform::OpenFileForRead(path, fd, size); !status.Ok())
        ThrowOpenError(path, status);
    TDescriptorCloser closer{fd};
    LoadIdentified(Storage(), fd, size, path, loaded, false);
}

void TLineList::LoadLinesFromInput(const std::string& path) {
    platform::TFileIdentity unused;
    LoadLinesFromInput(path, unused);
}

void TLineList::LoadLinesFromInput(const std::string& path, platform::TFileIdentity& loaded) {
    std::uint64_t size = 0;
    platform::TFileHandle fd = platform::kNoFile;
    if (platform::TStatus status = platform::OpenInputForRead(path, fd, size); !status.Ok())
        ThrowOpenError(path, status);
    TDescriptorCloser closer{fd};
    platform::WidenPipe(fd);
    LoadIdentified(Storage(), fd, size, path, loaded, true);
}

void TLineList::LoadLinesFromStandardInput() {
    const platform::TFileHandle fd = platform::kStandardInput;
    platform::WidenPipe(fd);
    platform::TStatus readStatus;
    std::size_t bytesRead = 0;
    switch (LoadFromDescriptor(Storage(), fd, platform::InputSizeHint(fd), readStatus, bytesRead)) {
        case TLoadOutcome::Loaded:
        case TLoadOutcome::Changed:  // not looked for: standard input has no size to keep
            return;
        case TLoadOutcome::ReadFailed:
            ThrowStandardInputError(readStatus);
        case TLoadOutcome::OutOfMemory:
            throw ELineListError(OutOfMemoryLoadText(std::string()));
        case TLoadOutcome::OddUtf16:
            throw ELineListError(OddUtf16Text(std::string()));
    }
}

void TLineList::SaveLinesToFile(const std::string& path) const {
    Save(path, nullptr, std::string(), nullptr, std::string());
}

void TLineList::SaveLinesToFile(const std::string& path, const platform::TFileIdentity& loaded,
                                const std::string& backupPath) const {
    Save(path, &loaded, path, &loaded, backupPath);
}

void TLineList::SaveLinesToFile(const std::string& path, const std::string& source,
                                const platform::TFileIdentity& loaded,
                                const std::string& backupPath) const {
    Save(path, nullptr, source, &loaded, backupPath);
}

void TLineList::Save(const std::string& path, const platform::TFileIdentity* loaded,
                     const std::string& source, const platform::TFileIdentity* sourceLoaded,
                     const std::string& backupPath) const {
    TFileSave how;
    how.Loaded = loaded;
    how.BackupPath = backupPath;
    how.Source = source;
    how.SourceLoaded = sourceLoaded;
    // A view of the file being replaced would hold it open: its bytes become the list's own
    // first (the same bytes at the same address, so the list does not change).
    const Impl& im = Stored();
    how.BeforeCommit = [&] {
        if (im.MappedView == nullptr || !im.MappedView->IsFile(path))
            return;
        if (platform::TStatus status = im.MappedView->LetGoOfFile(); !status.Ok())
            ThrowCreateError(path, status);
        if (im.MappedView->Changed())
            throw ELineListError(kFileChangedText);
    };
    SaveToFile(path, how, [&](const TPut& put) { WriteJoined(im, put); });
}

void TLineList::SaveLinesToStream(const std::string& path) const {
    SaveToStream(path, [&](const TPut& put) { WriteJoined(Stored(), put); });
}

void TLineList::SaveLinesToDescriptor(platform::TFileHandle fd, const std::string& name) const {
    SaveToDescriptor(fd, name, [&](const TPut& put) { WriteJoined(Stored(), put); });
}

void TLineList::SaveLinesToStandardOutput() const {
    SaveToStandardOutput([&](const TPut& put) { WriteJoined(Stored(), put); });
}

std::string TrimText(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

bool IsBlankLine(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) > 32)
            return false;
    }
    return true;
}

bool SameLineText(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size())
        return false;
    const char* p = a.data();
    const char* q = b.data();
    while (n >= 8) {
        std::uint64_t x = LoadWord(p), y = LoadWord(q);
        if (x != y && FoldAsciiWord(x) != FoldAsciiWord(y))
            return false;
        p += 8;
        q += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t x = LoadPartial(p, n), y = LoadPartial(q, n);
        if (x != y && FoldAsciiWord(x) != FoldAsciiWord(y))
            return false;
    }
    return true;
}

int CompareLineText(std::string_view a, std::string_view b) {
    return platform::TCollator::Current().Compare(a, b);
}

}  // namespace qm
