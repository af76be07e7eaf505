#include "engine/LineList.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "engine/LineListImpl.h"
#include "platform/Collation.h"
#include "platform/Files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

namespace {

[[noreturn]] void ThrowOpenError(const std::string& path, const platform::TStatus& status) {
    throw ELineListError("Cannot open file \"" + platform::AbsolutePath(path) + "\". " +
                         status.Message());
}

[[noreturn]] void ThrowCreateError(const std::string& path, const platform::TStatus& status) {
    throw ELineListError("Cannot create file \"" + platform::AbsolutePath(path) + "\". " +
                         status.Message());
}

[[noreturn]] void ThrowWriteError() {
    throw ELineListError("Stream write error");
}

[[noreturn]] void ThrowIndexError(std::size_t index) {
    throw ELineListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::uint64_t PackSpan(std::uint64_t offset, std::uint64_t length) {
    return (offset << kLengthBits) | (length < kLongLength ? length : kLongLength);
}

// Splits text[0, n) into spans: CR LF, lone CR and lone LF each end a line; a line end at the
// very end starts no further line.
class Splitter {
  public:
    Splitter(const char* text, std::size_t n, PodArray<std::uint64_t>& spans,
             std::unordered_map<std::uint64_t, std::uint64_t>& longLengths)
        : text_(text), n_(n), spans_(spans), longLengths_(longLengths) {}

    void Run() {
        std::size_t pos = 0;
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (; pos + 16 <= n_; pos += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + pos));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
            while (mask != 0) {
                std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
                mask &= mask - 1;
                if (at >= start_)
                    EndLineAt(at);
            }
        }
#endif
        for (; pos < n_; ++pos) {
            if ((text_[pos] == '\r' || text_[pos] == '\n') && pos >= start_)
                EndLineAt(pos);
        }
        if (start_ < n_)
            Emit(start_, n_ - start_);
    }

  private:
    void EndLineAt(std::size_t at) {
        Emit(start_, at - start_);
        start_ = (text_[at] == '\r' && at + 1 < n_ && text_[at + 1] == '\n') ? at + 2 : at + 1;
    }
    void Emit(std::size_t offset, std::size_t length) {
        if (length >= kLongLength)
            longLengths_[offset] = length;
        spans_.push_back(PackSpan(offset, length));
    }

    const char* text_;
    std::size_t n_;
    std::size_t start_ = 0;
    PodArray<std::uint64_t>& spans_;
    std::unordered_map<std::uint64_t, std::uint64_t>& longLengths_;
};

}  // namespace

void TLineList::Impl::Append(std::string_view line) {
    const char* src = line.data();
    std::size_t srcOffset = SIZE_MAX;  // the line may be a view into our own buffer
    const std::less<const char*> before;
    if (bytes.size() > 0 && !before(src, bytes.data()) &&
        before(src, bytes.data() + bytes.size())) {
        srcOffset = static_cast<std::size_t>(src - bytes.data());
    }
    std::size_t offset = bytes.size();
    if (offset + line.size() > kMaxOffset)
        throw std::bad_alloc();
    if (offset + line.size() > bytes.capacity()) {
        std::size_t want = bytes.capacity() * 2;
        if (want < offset + line.size())
            want = offset + line.size();
        if (want < 4096)
            want = 4096;
        bytes.reserve(want);
    }
    if (spans.size() == spans.capacity())
        spans.reserve(spans.capacity() < 16 ? 16 : spans.capacity() * 2);
    if (line.size() >= kLongLength)
        longLengths[offset] = line.size();
    if (srcOffset != SIZE_MAX)
        src = bytes.data() + srcOffset;
    if (!line.empty())
        std::memmove(bytes.data() + offset, src, line.size());
    bytes.resize(offset + line.size());
    spans.push_back(PackSpan(offset, line.size()));
}

void TLineList::Impl::ReplaceWithSplit(PodArray<char>&& text) {
    if (text.size() > kMaxOffset)
        throw std::bad_alloc();
    PodArray<std::uint64_t> newSpans;
    std::unordered_map<std::uint64_t, std::uint64_t> newLong;
    // A first guess of the line count; the array grows by remapping if it is short.
    newSpans.reserve(text.size() / 16 + 16);
    Splitter(text.data(), text.size(), newSpans, newLong).Run();
    bytes = std::move(text);
    spans = std::move(newSpans);
    longLengths = std::move(newLong);
}

TLineList::TLineList() : impl_(new Impl) {}
TLineList::~TLineList() {
    delete impl_;
}
TLineList::TLineList(TLineList&& o) noexcept : impl_(std::exchange(o.impl_, new Impl)) {}
TLineList& TLineList::operator=(TLineList&& o) noexcept {
    std::swap(impl_, o.impl_);
    return *this;
}

std::size_t TLineList::LineCount() const {
    return impl_->Count();
}

std::string TLineList::GetLine(std::size_t index) const {
    if (index >= impl_->Count())
        ThrowIndexError(index);
    return std::string(impl_->View(index));
}

std::string_view TLineList::LineView(std::size_t index) const {
    return impl_->View(index);
}

void TLineList::AddLine(std::string_view line) {
    impl_->Append(line);
}

void TLineList::DeleteLine(std::size_t index) {
    Impl& im = *impl_;
    std::size_t n = im.Count();
    if (index >= n)
        ThrowIndexError(index);
    std::uint64_t s = im.spans[index];
    if ((s & kLongLength) == kLongLength)
        im.longLengths.erase(s >> kLengthBits);
    std::memmove(im.spans.data() + index, im.spans.data() + index + 1,
                 (n - index - 1) * sizeof(std::uint64_t));
    im.spans.shrink(n - 1);
}

void TLineList::ClearLines() {
    impl_->bytes.release();
    impl_->spans.release();
    impl_->longLengths.clear();
}

bool TLineList::Sorted() const {
    return impl_->sorted;
}

void TLineList::SetLinesSorted(bool on) {
    if (!on) {
        impl_->sorted = false;
    } else if (!impl_->sorted) {
        impl_->Sort();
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
    impl_->ReplaceWithSplit(std::move(copy));
}

std::string TLineList::GetLinesText() const {
    const Impl& im = *impl_;
    std::size_t n = im.Count(), total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += im.View(i).size() + 2;
    std::string out;
    out.resize(total);
    char* p = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view line = im.View(i);
        if (!line.empty())
            std::memcpy(p, line.data(), line.size());
        p += line.size();
        *p++ = '\r';
        *p++ = '\n';
    }
    return out;
}

void TLineList::LoadLinesFromFile(const std::string& path) {
    std::uint64_t size = 0;
    int fd = -1;
    if (platform::TStatus status = platform::OpenFileForRead(path, fd, size); !status.Ok())
        ThrowOpenError(path, status);
    struct Closer {
        int fd;
        ~Closer() { platform::CloseFile(fd); }
    } closer{fd};
    PodArray<char> text;
    try {
        if (size > SIZE_MAX)
            throw std::bad_alloc();
        text.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ThrowOpenError(path, platform::TStatus::Error(ENOMEM));
    }
    if (!platform::ReadFully(fd, text.data(), text.size()).Ok())
        throw ELineListError("Stream read error");
    try {
        impl_->ReplaceWithSplit(std::move(text));
    } catch (const std::bad_alloc&) {
        ThrowOpenError(path, platform::TStatus::Error(ENOMEM));
    }
}

void TLineList::SaveLinesToFile(const std::string& path) const {
    platform::TAtomicFileWriter out;
    if (platform::TStatus status = out.Open(path); !status.Ok())
        ThrowCreateError(path, status);
    const Impl& im = *impl_;
    constexpr std::size_t kChunk = std::size_t{4} << 20;
    std::vector<char> buf(kChunk);
    std::size_t used = 0;
    auto flush = [&] {
        if (used > 0 && !out.Write(buf.data(), used).Ok())
            ThrowWriteError();
        used = 0;
    };
    for (std::size_t i = 0, n = im.Count(); i < n; ++i) {
        std::string_view line = im.View(i);
        if (line.size() + 2 > kChunk - used) {
            flush();
            if (line.size() + 2 > kChunk) {
                if (!out.Write(line.data(), line.size()).Ok() || !out.Write("\r\n", 2).Ok())
                    ThrowWriteError();
                continue;
            }
        }
        if (!line.empty())
            std::memcpy(buf.data() + used, line.data(), line.size());
        used += line.size();
        buf[used++] = '\r';
        buf[used++] = '\n';
    }
    flush();
    if (platform::TStatus status = out.Commit(); !status.Ok()) {
        if (status.IsWriteError())
            ThrowWriteError();
        ThrowCreateError(path, status);
    }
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
