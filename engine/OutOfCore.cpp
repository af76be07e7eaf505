#include "engine/OutOfCore.h"

#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "engine/Duplicates.h"
#include "engine/FileErrors.h"
#include "engine/LineListImpl.h"
#include "engine/LineSet.h"
#include "engine/Saving.h"
#include "engine/Utf16.h"
#include "platform/LineBreak.h"
#include "platform/TempFiles.h"

namespace qm {

namespace {

using platform::TFileHandle;
using platform::TStatus;

// What the program itself takes besides its lines.
constexpr std::uint64_t kProgramBase = std::uint64_t{8} << 20;
// The most partitions a fix spreads its lines over (two file descriptors' worth of headroom).
constexpr std::uint64_t kMaxPartitions = 256;
// The read size of the passes, and the smallest.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
constexpr std::size_t kMinChunk = std::size_t{16} << 10;
// The smallest room for one slice of pass 2, whatever the budget.
constexpr std::uint64_t kMinSlice = std::uint64_t{16} << 10;
// Lines between two progress reports.
constexpr std::uint64_t kReportEvery = std::uint64_t{1} << 16;

// The list's bytes, its spans and the removal's tables, for `bytes` bytes in `lines` lines.
std::uint64_t ListNeed(std::uint64_t bytes, std::uint64_t lines) {
    return bytes + bytes / 16 + 15 * lines;
}

[[noreturn]] void ThrowReadError() {
    throw ELineListError("Stream read error");
}

[[noreturn]] void ThrowTempWriteError(const std::string& path, const TStatus& status) {
    throw ELineListError("Cannot write temporary file \"" + path + "\". " + status.Message());
}

void Report(TProgressSink* sink, TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
    if (sink != nullptr)
        sink->Report(phase, done, total);
}

// Sequential reading of a file from an offset on, in chunks, into a buffer that keeps the bytes
// not yet consumed. Every read first moves the file's position to where this reader stands, so
// several readers may take turns on one file.
class TChunkReader {
  public:
    // The buffer grows past `chunk` for a long line, doubling, to `maxBuffer` bytes at most.
    TChunkReader(TFileHandle fd, std::uint64_t offset, std::size_t chunk,
                 std::size_t maxBuffer = SIZE_MAX)
        : fd_(fd), fileOffset_(offset), maxBuffer_(maxBuffer), buf_(chunk) {}

    const char* Data() const { return buf_.data() + pos_; }
    std::size_t Available() const { return end_ - pos_; }
    bool Eof() const { return eof_; }
    void Consume(std::size_t n) { pos_ += n; }
    // The file offset of the first byte not yet consumed.
    std::uint64_t Offset() const { return fileOffset_ - (end_ - pos_); }

    // Reads more bytes after those available, keeping them; false (nothing read) at the end of
    // the file. Throws ELineListError "Stream read error".
    bool Fill() {
        if (eof_)
            return false;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == buf_.size()) {  // one line longer than the buffer
            const std::size_t doubled = buf_.size() * 2;
            const std::size_t cap = maxBuffer_ > buf_.size() ? maxBuffer_ : buf_.size() + 1;
            buf_.resize(doubled < cap ? doubled : cap);
        }
        if (!platform::SeekTo(fd_, fileOffset_).Ok())
            ThrowReadError();
        std::size_t got = 0;
        if (!platform::ReadSome(fd_, buf_.data() + end_, buf_.size() - end_, got).Ok())
            ThrowReadError();
        if (got == 0) {
            eof_ = true;
            return false;
        }
        end_ += got;
        fileOffset_ += got;
        return true;
    }

  private:
    TFileHandle fd_;
    std::uint64_t fileOffset_;
    std::size_t maxBuffer_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
};

// A line longer than a line reader may hold: its number (from 0) and length.
struct TLongLine {
    std::uint64_t Length = 0;
    std::uint64_t Line = 0;
};

// An input that begins with a UTF-16 byte-order mark: its text is decoded whole, in memory, so
// a line reader does not take it.
struct TUtf16Input {};

// The lines of an input, split as TLineList splits them: CR LF, a lone CR and a lone LF each end
// a line (with TRecordEnd::Nul a NUL does), and a line end at the very end starts no further
// line.
class TLineReader {
  public:
    // With `maxLine`, a longer line is not held: Next throws TLongLine.
    TLineReader(TFileHandle fd, std::size_t chunk, TRecordEnd end,
                std::uint64_t maxLine = UINT64_MAX)
        : in_(fd, 0, chunk, maxLine < SIZE_MAX ? static_cast<std::size_t>(maxLine) + 1 : SIZE_MAX),
          maxLine_(maxLine),
          end_(end) {}

    // Sets `line` to the next line (valid until the next call); false after the last. A UTF-8
    // byte-order mark at the start of the input is no part of the first line (HasUtf8Mark); a
    // UTF-16 mark there throws TUtf16Input.
    bool Next(std::string_view& line) {
        if (!markChecked_)
            SkipUtf8Mark();
        for (;;) {
            const char* begin = in_.Data();
            const std::size_t available = in_.Available();
            const std::size_t at = static_cast<std::size_t>(
                FindBreak(begin + scanned_, begin + available, end_) - begin);
            if (at < available) {
                if (end_ == TRecordEnd::LineBreak && begin[at] == '\r' && at + 1 == available &&
                    !in_.Eof()) {
                    scanned_ = at;  // whether an LF follows the CR is in the bytes to come
                    in_.Fill();
                    continue;
                }
                return TakeLine(line, begin, at, available);
            }
            scanned_ = available;
            if (available > maxLine_)
                throw TLongLine{SkipLongLine(), 0};
            if (!in_.Fill()) {
                if (available == 0)
                    return false;
                line = std::string_view(in_.Data(), available);
                in_.Consume(available);
                scanned_ = 0;
                return true;
            }
        }
    }

    // The line break of the lines read so far (see TLineBreakCount).
    std::string_view LineBreak() const {
        return end_ == TRecordEnd::Nul ? kNulRecordEnd : breaks_.Chosen();
    }
    std::uint64_t BytesRead() const { return in_.Offset(); }
    bool HasUtf8Mark() const { return hasMark_; }

  private:
    // Reads past the line that starts the bytes available, keeping none of it; returns its
    // length.
    std::uint64_t SkipLongLine() {
        std::uint64_t length = 0;
        do {
            const char* begin = in_.Data();
            const std::size_t available = in_.Available();
            const std::size_t at =
                static_cast<std::size_t>(FindBreak(begin, begin + available, end_) - begin);
            length += at;
            in_.Consume(at);
            if (at < available)
                break;
        } while (in_.Fill());
        return length;
    }

    void SkipUtf8Mark() {
        while (in_.Available() < kUtf8Mark.size() && in_.Fill()) {
        }
        const std::string_view start(in_.Data(), in_.Available());
        if (start.starts_with(kUtf16LeMark) || start.starts_with(kUtf16BeMark))
            throw TUtf16Input{};
        hasMark_ = start.starts_with(kUtf8Mark);
        if (hasMark_)
            in_.Consume(kUtf8Mark.size());
        markChecked_ = true;
    }

    bool TakeLine(std::string_view& line, const char* begin, std::size_t at,
                  std::size_t available) {
        const bool crlf = end_ == TRecordEnd::LineBreak && begin[at] == '\r' &&
                          at + 1 < available && begin[at + 1] == '\n';
        breaks_.Add(crlf ? TLineBreakCount::CrLf
                         : (begin[at] == '\n' ? TLineBreakCount::Lf : TLineBreakCount::Cr));
        line = std::string_view(begin, at);
        in_.Consume(at + (crlf ? 2 : 1));
        scanned_ = 0;
        return true;
    }

    TChunkReader in_;
    std::uint64_t maxLine_;
    std::size_t scanned_ = 0;  // bytes available already searched for a break
    TLineBreakCount breaks_;
    bool markChecked_ = false, hasMark_ = false;
    TRecordEnd end_;
};

std::size_t PutVarint(char* out, std::uint64_t v) {
    std::size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<char>(v);
    return n;
}

// Reads a varint at p (before end); returns the bytes it took, 0 when it is incomplete.
std::size_t GetVarint(const char* p, const char* end, std::uint64_t& v) {
    v = 0;
    for (std::size_t n = 0; p + n < end && n < 10; ++n) {
        const auto byte = static_cast<unsigned char>(p[n]);
        v |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * n);
        if ((byte & 0x80) == 0)
            return n + 1;
    }
    return 0;
}

// Buffered appending to a temporary file.
class TSpillWriter {
  public:
    TSpillWriter(TSpillFile& file, std::size_t bufferSize) : file_(file), buf_(bufferSize) {}

    void Put(const char* data, std::size_t n) {
        if (n > buf_.size() - used_) {
            Flush();
            if (n > buf_.size()) {
                Write(data, n);
                return;
            }
        }
        std::memcpy(buf_.data() + used_, data, n);
        used_ += n;
    }

    // One record of a partition: the line number's distance from the one expected, the line's
    // length, its bytes.
    void PutRecord(std::uint64_t lineDelta, std::string_view line) {
        char head[20];
        std::size_t n = PutVarint(head, lineDelta);
        n += PutVarint(head + n, line.size());
        Put(head, n);
        Put(line.data(), line.size());
    }

    void Flush() {
        if (used_ > 0)
            Write(buf_.data(), used_);
        used_ = 0;
    }

    void Release() {
        Flush();
        std::vector<char>().swap(buf_);
    }

  private:
    void Write(const char* data, std::size_t n) {
        if (TStatus status = platform::WriteFully(file_.Handle(), data, n); !status.Ok())
            ThrowTempWriteError(file_.Path(), status);
    }

    TSpillFile& file_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

// The records of a partition file from an offset on.
class TRecordReader {
  public:
    TRecordReader(TFileHandle fd, std::uint64_t offset, std::size_t chunk)
        : in_(fd, offset, chunk) {}

    // Sets the next record's line number (from the previous one) and bytes; false at the end.
    bool Next(std::uint64_t& lineNumber, std::string_view& line) {
        for (;;) {
            const char* p = in_.Data();
            const char* end = p + in_.Available();
            std::uint64_t delta = 0, length = 0;
            const std::size_t a = GetVarint(p, end, delta);
            const std::size_t b = a == 0 ? 0 : GetVarint(p + a, end, length);
            if (b != 0 && length <= static_cast<std::uint64_t>(end - p) - a - b) {
                lineNumber = next_ + delta;
                next_ = lineNumber + 1;
                line = std::string_view(p + a + b, static_cast<std::size_t>(length));
                in_.Consume(a + b + static_cast<std::size_t>(length));
                return true;
            }
            if (!in_.Fill()) {
                if (in_.Available() != 0)
                    ThrowReadError();  // a record cut short
                return false;
            }
        }
    }

    bool AtEnd() { return in_.Available() == 0 && !in_.Fill(); }
    std::uint64_t Offset() const { return in_.Offset(); }
    std::uint64_t NextLineNumber() const { return next_; }
    void SetNextLineNumber(std::uint64_t n) { next_ = n; }

  private:
    TChunkReader in_;
    std::uint64_t next_ = 0;
};

// One bit per line of the input: the lines that stay.
class TLineMarks {
  public:
    // Makes room for `lines` bits, all clear past those set so far.
    void Reserve(std::uint64_t lines) {
        const std::size_t words = static_cast<std::size_t>(lines / 64 + 1);
        if (words <= words_.size())
            return;
        const std::size_t old = words_.size();
        words_.resize(words);
        std::memset(words_.data() + old, 0, (words - old) * sizeof(std::uint64_t));
    }
    void Set(std::uint64_t i) {
        if (i / 64 >= words_.size())
            Reserve(i < (std::uint64_t{1} << 20) ? std::uint64_t{1} << 20 : i * 2);
        words_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
    }
    bool Test(std::uint64_t i) const {
        return i / 64 < words_.size() &&
               (words_[static_cast<std::size_t>(i / 64)] >> (i % 64) & 1) != 0;
    }

  private:
    PodArray<std::uint64_t> words_;
};

// The partition of a line with hash h among `parts`: from bits mixed apart from those the
// in-memory removal leans on, so the lines of one partition still spread over its tables; each
// `level` of splitting mixes them differently.
std::size_t PartitionOf(std::uint64_t h, std::uint64_t parts, unsigned level) {
    std::uint64_t x =
        (h ^ (h >> 29) ^ (level * 0x9E3779B97F4A7C15ull)) * (0xBF58476D1CE4E5B9ull + 2 * level);
    x ^= x >> 32;
    return static_cast<std::size_t>(((x & 0xFFFFFFFFu) * parts) >> 32);
}

void AppendBytes(PodArray<char>& text, const char* data, std::size_t n) {
    const std::size_t at = text.size();
    if (at + n > text.capacity())
        text.reserve(at + n > 2 * text.capacity() ? at + n : 2 * text.capacity());
    text.resize(at + n);
    if (n > 0)
        std::memcpy(text.data() + at, data, n);
}

// Appends `line` and what ends it under `end` (an LF, or a NUL).
void AppendLine(PodArray<char>& text, std::string_view line, TRecordEnd end) {
    AppendBytes(text, line.data(), line.size());
    AppendBytes(text, end == TRecordEnd::Nul ? "\0" : "\n", 1);
}

}  // namespace

std::uint64_t EstimateLineCount(TFileHandle fd, std::uint64_t size, TRecordEnd end) {
    constexpr std::size_t kSample = std::size_t{64} << 10;
    if (size == 0)
        return 0;
    std::vector<char> buf(kSample);
    std::uint64_t sampled = 0, breaks = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t at =
            size <= kSample ? 0 : (size - kSample) / 3 * static_cast<unsigned>(i);
        std::size_t got = 0;
        if (!platform::SeekTo(fd, at).Ok() ||
            !platform::ReadSome(fd, buf.data(), buf.size(), got).Ok())
            break;
        ScanBreaks(
            buf.data(), got,
            [&](std::size_t) {
                ++breaks;
                return true;
            },
            end);
        sampled += got;
        if (size <= kSample)
            break;
    }
    (void)platform::SeekTo(fd, 0);
    if (sampled == 0)
        return size / 8 + 1;
    return size * (breaks + 1) / sampled + 1;
}

// ---- TSpillFile

TSpillFile::~TSpillFile() {
    Remove();
}

void TSpillFile::Create(const std::string& folder) {
    Remove();
    if (TStatus status = platform::CreateTemporaryFile(folder, "quillmere", fd_, path_);
        !status.Ok()) {
        throw ELineListError("Cannot create temporary file in \"" + platform::AbsolutePath(folder) +
                             "\". " + status.Message());
    }
}

void TSpillFile::Remove() {
    if (fd_ != platform::kNoFile)
        platform::CloseFile(fd_);
    fd_ = platform::kNoFile;
    path_.clear();
}

// ---- LoadStreamWithin

namespace {

// Copies `text` and then the rest of `input` to a new spill file, left at position 0.
void SpillStream(PodArray<char>& text, const TStreamInput& input, const std::string& tempFolder,
                 TSpillFile& spill, TProgressSink* progress) {
    spill.Create(tempFolder);
    TSpillWriter out(spill, kReadChunk);
    out.Put(text.data(), text.size());
    std::uint64_t total = text.size();
    text.release();
    std::vector<char> buf(std::size_t{4} << 20);
    for (;;) {
        std::size_t got = 0;
        if (TStatus status = platform::ReadSome(input.Fd, buf.data(), buf.size(), got);
            !status.Ok()) {
            if (input.StandardInput)
                ThrowStandardInputError(status);
            ThrowReadError();
        }
        if (got == 0)
            break;
        out.Put(buf.data(), got);
        total += got;
        Report(progress, TProgressPhase::Reading, total, 0);
    }
    out.Release();
    if (!platform::SeekTo(spill.Handle(), 0).Ok())
        ThrowReadError();
}

// Reads `input` into `text` until it ends (true) or holds more than `limit` bytes (false).
bool ReadWithin(PodArray<char>& text, const TStreamInput& input, std::uint64_t limit,
                TProgressSink* progress) {
    constexpr std::size_t kStreamChunk = std::size_t{16} << 20;
    const std::uint64_t cap = limit + 1;  // one byte past the limit tells that it is passed
    text.reserve(std::size_t{64} << 10);
    while (text.size() < cap) {
        if (text.size() == text.capacity()) {
            const std::uint64_t want = 2 * static_cast<std::uint64_t>(text.capacity());
            text.reserve(static_cast<std::size_t>(want < cap ? want : cap));
        }
        const std::size_t room = text.capacity() - text.size();
        std::size_t got = 0;
        if (TStatus status = platform::ReadSome(input.Fd, text.data() + text.size(),
                                                room < kStreamChunk ? room : kStreamChunk, got);
            !status.Ok()) {
            if (input.StandardInput)
                ThrowStandardInputError(status);
            ThrowReadError();
        }
        if (got == 0)
            return true;
        text.resize(text.size() + got);
        Report(progress, TProgressPhase::Reading, text.size(), 0);
    }
    return false;
}

}  // namespace

bool LoadStreamWithin(TLineList& list, const TStreamInput& input, std::uint64_t limit,
                      const std::string& tempFolder, TSpillFile* spill, TProgressSink* progress) {
    platform::WidenPipe(input.Fd);
    PodArray<char> text;
    try {
        if (ReadWithin(text, input, limit, progress)) {
            LineListAccess::Of(list).ReplaceWithSplit(std::move(text), true);
            return true;
        }
    } catch (const std::bad_alloc&) {
        throw ELineListError(OutOfMemoryLoadText(input.StandardInput ? std::string() : input.Path));
    } catch (const TOddUtf16Input&) {
        throw ELineListError(OddUtf16Text(input.StandardInput ? std::string() : input.Path));
    }
    if (spill != nullptr)
        SpillStream(text, input, tempFolder, *spill, progress);
    return false;
}

// ---- TOutOfCoreFix

struct TOutOfCoreFix::Impl {
    TOutOfCoreOptions Options;
    std::unique_ptr<TListedLines> Listed;  // the lines of options.Fix.RemoveFrom, or null
    // With Fix.Count: the size of each kept line's group by its line number (a line missing
    // here, a blank line that -i keeps, counts 1), and the line numbers of a partition's
    // distinct lines so far, in their order in pass 2.
    std::unordered_map<std::uint64_t, std::uint64_t> Counts;
    std::vector<std::uint64_t> DistinctNumbers;
    TFileHandle Input = platform::kNoFile;
    bool OwnInput = false;                  // close `input` when done with it
    platform::TFileIdentity InputIdentity;  // the input as pass 1 found it
    bool InputIdentified = false;

    // Throws ELineListError kFileChangedText when the input is no longer as pass 1 found it.
    void CheckInput() const {
        platform::TFileIdentity now;
        if (InputIdentified && (!platform::IdentifyFile(Input, now).Ok() || now != InputIdentity))
            throw ELineListError(kFileChangedText);
    }

    void ReleaseInput() {
        if (OwnInput && Input != platform::kNoFile)
            platform::CloseFile(Input);
        if (OwnInput)
            Input = platform::kNoFile;
    }
    // A partition file and what its records hold.
    struct TPartition {
        std::unique_ptr<TSpillFile> File = std::make_unique<TSpillFile>();
        std::uint64_t Bytes = 0;
        std::uint64_t Lines = 0;
    };
    std::vector<TPartition> Parts;
    TLineMarks Marks;
    std::uint64_t Lines = 0;
    std::uint64_t Kept = 0;
    std::uint64_t Decided = 0;  // lines whose fate is known, for the progress reports
    std::string_view LineBreak = platform::kLineBreak;
    bool Utf8Mark = false;  // the input begins with the UTF-8 mark, which the result keeps

    std::size_t Chunk() const {
        const std::uint64_t share = Options.Budget / 16;
        return share < kMinChunk ? kMinChunk : share > kReadChunk ? kReadChunk : share;
    }

    // Room for the list of one slice in pass 2: the budget less the marks and the readers.
    std::uint64_t SliceBudget() const {
        const std::uint64_t taken = kProgramBase + Lines / 8 + 4 * Chunk();
        const std::uint64_t left = Options.Budget > taken ? Options.Budget - taken : 0;
        const std::uint64_t room = left > Options.Budget / 4 ? left : Options.Budget / 4;
        return room > kMinSlice ? room : kMinSlice;
    }

    // The longest line pass 1 holds: pass 2 holds a line in its reader, its slice and its
    // list at once, so an eighth of the budget (kSmallestBudget at least) keeps within it.
    std::uint64_t LongestLine() const {
        return Options.Budget / 8 > kSmallestBudget ? Options.Budget / 8 : kSmallestBudget;
    }

    // The partitions for `lines` lines of `bytes` bytes.
    std::uint64_t PartitionCount(std::uint64_t bytes, std::uint64_t lines) const;

    // Writes records to partition files, each record to the partition of its hash.
    class TScatter;

    void SplitIntoPartitions(std::uint64_t size);
    void DedupePartition(TPartition& part, unsigned level, bool splittable);
    void SplitPartition(TPartition& part, unsigned level);
    void DedupeSlice(TSpillFile& part, TRecordReader& reader, PodArray<char>& distinct,
                     std::uint64_t& distinctLines);
    // With `deleted`, the lines that do not stay instead (and no UTF-8 mark).
    void WriteKept(const TPut& put, bool deleted = false);
};

std::uint64_t TOutOfCoreFix::Impl::PartitionCount(std::uint64_t bytes, std::uint64_t lines) const {
    const std::uint64_t room = SliceBudget() / 2 + 1;  // slack for uneven partitions
    const std::uint64_t count = ListNeed(bytes, lines) / room + 1;
    return count > kMaxPartitions ? kMaxPartitions : count;
}

class TOutOfCoreFix::Impl::TScatter {
  public:
    TScatter(const Impl& im, std::uint64_t count, unsigned level) : level_(level) {
        std::uint64_t bufferSize = im.Options.Budget / 8 / count;
        bufferSize = bufferSize < 4096 ? 4096 : bufferSize > kReadChunk ? kReadChunk : bufferSize;
        for (std::uint64_t p = 0; p < count; ++p) {
            parts_.emplace_back();
            parts_.back().File->Create(im.Options.TempFolder);
            writers_.push_back(std::make_unique<TSpillWriter>(
                *parts_.back().File, static_cast<std::size_t>(bufferSize)));
        }
        nextLine_.assign(count, 0);
    }

    void Put(std::uint64_t lineNumber, std::string_view line) {
        const std::size_t count = parts_.size();
        const std::size_t p = count == 1 ? 0 : PartitionOf(HashFoldedLine(line), count, level_);
        writers_[p]->PutRecord(lineNumber - nextLine_[p], line);
        nextLine_[p] = lineNumber + 1;
        parts_[p].Bytes += line.size() + 1;
        ++parts_[p].Lines;
    }

    // Writes what is buffered and hands over the partitions.
    std::vector<TPartition> Finish() {
        for (auto& w : writers_)
            w->Release();
        writers_.clear();
        return std::move(parts_);
    }

  private:
    unsigned level_;
    std::vector<TPartition> parts_;
    std::vector<std::unique_ptr<TSpillWriter>> writers_;
    std::vector<std::uint64_t> nextLine_;
};

// Pass 1: every line that takes part in the comparison goes to its partition; blank lines that
// the options decide alone are decided here.
void TOutOfCoreFix::Impl::SplitIntoPartitions(std::uint64_t size) {
    TScatter scatter(
        *this, PartitionCount(size, EstimateLineCount(Input, size, Options.Fix.RecordEnd)), 0);
    const bool blankDecided = Options.Fix.IgnoreBlank || Options.Fix.RemoveBlank;
    TLineReader reader(Input, Chunk(), Options.Fix.RecordEnd, LongestLine());
    std::string_view line;
    std::uint64_t n = 0;
    for (;; ++n) {
        try {
            if (!reader.Next(line))
                break;
        } catch (TLongLine& e) {
            e.Line = n;
            throw;
        }
        if (blankDecided && IsBlankLine(line)) {
            if (Options.Fix.IgnoreBlank) {
                Marks.Set(n);
                ++Kept;
            }
            ++Decided;
        } else if (Listed != nullptr && Listed->Removes(line)) {
            ++Decided;  // deleted, as a line of another file
        } else {
            scatter.Put(n, line);
        }
        if (n % kReportEvery == 0)
            Report(Options.Progress, TProgressPhase::Reading, reader.BytesRead(), size);
    }
    Report(Options.Progress, TProgressPhase::Reading, reader.BytesRead(), size);
    Parts = scatter.Finish();
    Lines = n;
    LineBreak = reader.LineBreak();
    Utf8Mark = reader.HasUtf8Mark();
    Marks.Reserve(Lines);
}

// A partition too large for one slice, split again by other bits of the hash; each part is
// then deduplicated on its own.
void TOutOfCoreFix::Impl::SplitPartition(TPartition& part, unsigned level) {
    TScatter scatter(*this, PartitionCount(part.Bytes, part.Lines), level);
    {
        TRecordReader reader(part.File->Handle(), 0, Chunk());
        std::uint64_t lineNumber = 0;
        std::string_view line;
        while (reader.Next(lineNumber, line))
            scatter.Put(lineNumber, line);
    }
    part.File->Remove();
    std::vector<TPartition> split = scatter.Finish();
    for (TPartition& p : split) {
        // A part that took every line of its partition (lines that hash alike) gains nothing
        // from another split.
        DedupePartition(p, level + 1, p.Lines < part.Lines);
        p.File->Remove();
    }
}

// Pass 2 for one slice: the distinct lines of the earlier slices, then as many records as fit,
// deduplicated in memory; the records whose lines stay are marked.
void TOutOfCoreFix::Impl::DedupeSlice(TSpillFile& part, TRecordReader& reader,
                                      PodArray<char>& distinct, std::uint64_t& distinctLines) {
    const std::uint64_t sliceStart = reader.Offset();
    const std::uint64_t firstLine = reader.NextLineNumber();
    const std::uint64_t room = SliceBudget();
    PodArray<char> text;
    AppendBytes(text, distinct.data(), distinct.size());
    std::uint64_t sliceLines = 0, lineNumber = 0;
    std::string_view line;
    do {
        if (!reader.Next(lineNumber, line))
            break;
        AppendLine(text, line, Options.Fix.RecordEnd);
        ++sliceLines;
    } while (ListNeed(text.size(), distinctLines + sliceLines) + distinct.size() < room);
    const bool more = !reader.AtEnd();

    TLineList list;
    list.SetRecordEnd(Options.Fix.RecordEnd);
    LineListAccess::Of(list).ReplaceWithSplit(std::move(text));
    TFixOptions fix = Options.Fix;
    fix.RemoveFrom.clear();  // pass 1 deleted those lines
    fix.Count = false;       // counted below, over the records
    fix.Deleted = nullptr;
    RemoveDuplicates(list, fix);
    // With Count, every record counts towards the kept line of its group.
    auto viewOf = [&list](std::size_t k) { return list.LineView(k); };
    std::optional<TLineSet<decltype(viewOf)>> groups;
    std::vector<std::uint64_t> sliceNumbers;  // the line numbers of this slice's kept lines
    if (Options.Fix.Count) {
        groups.emplace(list.LineCount(), Options.Fix.Exact, viewOf);
        for (std::size_t k = 0; k < list.LineCount(); ++k)
            groups->Insert(list.LineView(k), k);
    }

    // The lines that stay come in the order of the records; a record stays when it is the next
    // of them (an earlier record with the same bytes would have stayed instead).
    TRecordReader again(part.Handle(), sliceStart, Chunk());
    again.SetNextLineNumber(firstLine);
    std::size_t at = static_cast<std::size_t>(distinctLines);
    const std::uint64_t firstDistinct = distinctLines;  // the list's lines before the slice's
    for (std::uint64_t k = 0; k < sliceLines; ++k) {
        if (!again.Next(lineNumber, line))
            ThrowReadError();
        if (at < list.LineCount() && list.LineView(at) == line) {
            Marks.Set(lineNumber);
            ++Kept;
            ++at;
            if (groups)
                sliceNumbers.push_back(lineNumber);
            if (more) {
                AppendLine(distinct, line, Options.Fix.RecordEnd);
                ++distinctLines;
                if (groups)
                    DistinctNumbers.push_back(lineNumber);
            }
        }
        if (groups) {
            const std::size_t k = groups->Find(line);
            const std::size_t first = static_cast<std::size_t>(firstDistinct);
            ++Counts[k < first ? DistinctNumbers[k] : sliceNumbers.at(k - first)];
        }
    }
    if (at != list.LineCount())
        throw std::logic_error("out-of-core removal: a kept line matches no record");
    Decided += sliceLines;
    Report(Options.Progress, TProgressPhase::Removing, Decided, Lines);
}

// Pass 2 for one partition. Only one too large for a slice is split again, into parts that fit
// (each level takes one pass over its lines, and the levels grow as the log of the lines), as
// long as splitting still divides it: lines that hash alike stay together however often it is
// split, and are then taken in slices that carry no more than their few distinct lines.
void TOutOfCoreFix::Impl::DedupePartition(TPartition& part, unsigned level, bool splittable) {
    if (splittable && part.Lines > 1 && ListNeed(part.Bytes, part.Lines) > SliceBudget()) {
        SplitPartition(part, level);
        return;
    }
    TSpillFile& file = *part.File;
    TRecordReader reader(file.Handle(), 0, Chunk());
    PodArray<char> distinct;
    std::uint64_t distinctLines = 0;
    DistinctNumbers.clear();
    while (!reader.AtEnd())
        DedupeSlice(file, reader, distinct, distinctLines);
}

// Pass 3: the kept lines of the input, in order, each with the line break, to put(data, n).
void TOutOfCoreFix::Impl::WriteKept(const TPut& put, bool deleted) {
    std::vector<char> buf(std::size_t{4} << 20);
    std::size_t used = 0;
    // The lines read so far are written only while the input is still as pass 1 found it.
    auto flush = [&] {
        CheckInput();
        if (used > 0)
            put(buf.data(), used);
        used = 0;
    };
    CheckInput();
    if (!platform::SeekTo(Input, 0).Ok())
        ThrowReadError();
    if (Utf8Mark && !deleted) {
        std::memcpy(buf.data(), kUtf8Mark.data(), kUtf8Mark.size());
        used = kUtf8Mark.size();
    }
    TLineReader reader(Input, Chunk(), Options.Fix.RecordEnd);
    std::string_view line;
    std::uint64_t n = 0;
    for (; reader.Next(line); ++n) {
        if (n % kReportEvery == 0)
            Report(Options.Progress, TProgressPhase::Writing, n, Lines);
        if (Marks.Test(n) == deleted)
            continue;
        std::string counted;
        if (Options.Fix.Count && !deleted) {
            const auto it = Counts.find(n);
            counted = CountPrefix(it == Counts.end() ? 1 : it->second);
            counted += line;
            line = counted;
        }
        if (line.size() + LineBreak.size() > buf.size() - used) {
            flush();
            if (line.size() + LineBreak.size() > buf.size()) {
                CheckInput();
                put(line.data(), line.size());
                put(LineBreak.data(), LineBreak.size());
                continue;
            }
        }
        std::memcpy(buf.data() + used, line.data(), line.size());
        std::memcpy(buf.data() + used + line.size(), LineBreak.data(), LineBreak.size());
        used += line.size() + LineBreak.size();
    }
    if (n != Lines)
        throw ELineListError(kFileChangedText);
    flush();
    Report(Options.Progress, TProgressPhase::Writing, Lines, Lines);
}

TOutOfCoreFix::TOutOfCoreFix(TOutOfCoreOptions options) : impl_(std::make_unique<Impl>()) {
    if (options.Fix.Sort)
        throw std::invalid_argument("the out-of-core fix keeps the order: it does not sort");
    impl_->Options = std::move(options);
}

TOutOfCoreFix::~TOutOfCoreFix() {
    impl_->ReleaseInput();
}

void TOutOfCoreFix::Run(TFileHandle fd, std::uint64_t size, const std::string& name,
                        bool ownInput) {
    Impl& im = *impl_;
    im.Input = fd;
    im.OwnInput = ownInput;
    im.InputIdentified = platform::IdentifyFile(fd, im.InputIdentity).Ok();
    if (size == 0)
        size = platform::InputSizeHint(fd);  // a spill file's size
    try {
        if (!im.Options.Fix.RemoveFrom.empty())
            im.Listed = std::make_unique<TListedLines>(im.Options.Fix);
        im.SplitIntoPartitions(size);
        for (Impl::TPartition& part : im.Parts) {
            im.DedupePartition(part, 1, true);
            part.File->Remove();  // its disk space is free again at once
        }
    } catch (const std::bad_alloc&) {
        throw ELineListError(name.empty() ? std::string("Not enough memory to remove duplicate "
                                                        "lines from standard input.")
                                          : "Not enough memory to remove duplicate lines from \"" +
                                                platform::AbsolutePath(name) + "\".");
    } catch (const TUtf16Input&) {
        throw ELineListError(
            (name.empty() ? std::string("Standard input")
                          : "File \"" + platform::AbsolutePath(name) + "\"") +
            " is UTF-16 text, which is fixed in memory only, and does not fit the memory budget "
            "of " +
            std::to_string(im.Options.Budget) + " bytes.");
    } catch (const TLongLine& e) {
        throw ELineListError("Line " + std::to_string(e.Line + 1) + " of " +
                             (name.empty() ? std::string("standard input")
                                           : "\"" + platform::AbsolutePath(name) + "\"") +
                             " is " + std::to_string(e.Length) +
                             " bytes long, more than the memory budget of " +
                             std::to_string(im.Options.Budget) + " bytes allows (" +
                             std::to_string(im.LongestLine()) + " at most).");
    }
    im.Parts.clear();
    im.Listed.reset();
    im.DistinctNumbers.clear();
    im.CheckInput();
    if (im.Options.BetweenPasses)
        im.Options.BetweenPasses();
}

std::uint64_t TOutOfCoreFix::LineCount() const {
    return impl_->Lines;
}

std::uint64_t TOutOfCoreFix::KeptCount() const {
    return impl_->Kept;
}

void TOutOfCoreFix::SaveLinesToFile(const std::string& path, const platform::TFileIdentity* loaded,
                                    const std::string& backupPath, const std::string& source,
                                    const platform::TFileIdentity* sourceLoaded) {
    impl_->CheckInput();
    TFileSave how;
    how.Loaded = loaded;
    how.BackupPath = backupPath;
    how.Source = source;
    how.SourceLoaded = sourceLoaded;
    how.BeforeCommit = [&] { impl_->ReleaseInput(); };
    SaveToFile(path, how, [&](const TPut& put) { impl_->WriteKept(put); });
}

void TOutOfCoreFix::SaveDeletedLinesToFile(const std::string& path) {
    impl_->CheckInput();
    SaveToFile(path, TFileSave(), [&](const TPut& put) { impl_->WriteKept(put, true); });
}

void TOutOfCoreFix::SaveLinesToStream(const std::string& path) {
    impl_->CheckInput();
    SaveToStream(path, [&](const TPut& put) { impl_->WriteKept(put); });
}

void TOutOfCoreFix::SaveLinesToDescriptor(TFileHandle fd, const std::string& name) {
    SaveToDescriptor(fd, name, [&](const TPut& put) { impl_->WriteKept(put); });
}

void TOutOfCoreFix::SaveLinesToStandardOutput() {
    SaveToStandardOutput([&](const TPut& put) { impl_->WriteKept(put); });
}

}  // namespace qm
