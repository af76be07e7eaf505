#include "engine/StreamFix.h"

#include <stdexcept>
#include <string_view>

#include "engine/LineListImpl.h"
#include "engine/LineSet.h"
#include "platform/LineBreak.h"

namespace qm {

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Reads the distinct lines kept so far.
struct TSeenView {
    const TLineList::Impl* Seen;
    std::string_view operator()(std::size_t i) const { return Seen->View(i); }
};

}  // namespace

struct TStreamFix::Impl {
    explicit Impl(const TFixOptions& o)
        : Options(o), SeenLines(LineListAccess::Of(SeenList)), Set(1024, o.Exact, {&SeenLines}) {
        if (!Options.RemoveFrom.empty())
            Listed = std::make_unique<TListedLines>(Options);
        if (Options.RecordEnd == TRecordEnd::Nul)
            LineBreak = kNulRecordEnd;
    }

    TFixOptions Options;
    TLineList SeenList;  // the distinct lines, for the comparisons
    TLineList::Impl& SeenLines;
    TLineSet<TSeenView> Set;
    std::unique_ptr<TListedLines> Listed;
    std::string Pending;         // the bytes of a line not yet ended
    bool StartChecked = false;   // the UTF-8 mark at the start was looked for
    bool SkipLf = false;         // the last byte was a CR: an LF right after belongs to it
    bool HeldFirst = false;      // the line in `pending` ended with the first break, a CR at the
                                 // end of a piece; decided when the next byte shows the break
    std::string_view LineBreak;  // the first line break met (a NUL for NUL-ended records)
    std::uint64_t Lines = 0, Kept = 0;

    void Decide(std::string_view line, std::string& out) {
        ++Lines;
        bool stays;
        const bool blank = (Options.IgnoreBlank || Options.RemoveBlank) && IsBlankLine(line);
        if (blank) {
            stays = Options.IgnoreBlank;
        } else if (Listed != nullptr && Listed->Removes(line)) {
            stays = false;
        } else {
            stays = Set.Insert(line, SeenLines.Count());
            if (stays)
                SeenLines.Append(line);
        }
        if (!stays) {
            if (Options.Deleted != nullptr)
                Options.Deleted->AddLine(line);
            return;
        }
        ++Kept;
        out += line;
        out += LineBreak.empty() ? platform::kLineBreak : LineBreak;
    }

    void Feed(const char* data, std::size_t n, std::string& out) {
        if (!StartChecked) {
            // The mark may come in pieces: wait for three bytes (or the end).
            Pending.append(data, n);
            if (Pending.size() < kMark.size() && kMark.substr(0, Pending.size()) == Pending)
                return;
            StartChecked = true;
            std::string first;
            first.swap(Pending);
            std::string_view rest = first;
            if (rest.substr(0, kMark.size()) == kMark) {
                out += kMark;
                rest.remove_prefix(kMark.size());
            }
            Split(rest.data(), rest.size(), out);
            return;
        }
        Split(data, n, out);
    }

    void Split(const char* data, std::size_t n, std::string& out) {
        std::size_t from = 0;
        if (n == 0)
            return;
        if (HeldFirst) {
            // The first line break was a CR at the end of a piece: this byte says which it is.
            HeldFirst = false;
            LineBreak = data[0] == '\n' ? "\r\n" : "\r";
            from = data[0] == '\n' ? 1 : 0;
            Decide(Pending, out);
            Pending.clear();
        } else if (SkipLf) {
            from = data[0] == '\n' ? 1 : 0;
        }
        SkipLf = false;
        const std::size_t base = from;
        ScanBreaks(
            data + base, n - base,
            [&](std::size_t k) {
                const std::size_t i = base + k;
                if (i < from)
                    return true;  // the LF of a CR LF
                Pending.append(data + from, i - from);
                from = i + 1;
                std::string_view thisBreak = "\n";
                if (data[i] == '\r' && Options.RecordEnd == TRecordEnd::LineBreak) {
                    if (i + 1 == n) {
                        // The LF of a CR LF may come with the next piece.
                        if (LineBreak.empty()) {
                            HeldFirst = true;
                            return false;
                        }
                        SkipLf = true;
                        thisBreak = "\r";
                    } else if (data[i + 1] == '\n') {
                        thisBreak = "\r\n";
                        from = i + 2;
                    } else {
                        thisBreak = "\r";
                    }
                }
                if (LineBreak.empty())
                    LineBreak = thisBreak;
                Decide(Pending, out);
                Pending.clear();
                return true;
            },
            Options.RecordEnd);
        if (!HeldFirst)
            Pending.append(data + from, n - from);
    }

    // The input has ended.
    void Finish(std::string& out) {
        if (HeldFirst) {
            HeldFirst = false;
            LineBreak = "\r";
            Decide(Pending, out);
            Pending.clear();
        } else if (!Pending.empty()) {
            Decide(Pending, out);
            Pending.clear();
        }
    }
};

TStreamFix::TStreamFix(const TFixOptions& options) {
    if (options.Sort || options.Count)
        throw std::invalid_argument("the stream fix keeps the order and counts nothing");
    impl_ = std::make_unique<Impl>(options);
}

TStreamFix::~TStreamFix() = default;

void TStreamFix::Feed(const char* data, std::size_t n, std::string& out) {
    impl_->Feed(data, n, out);
}

void TStreamFix::Finish(std::string& out) {
    Impl& im = *impl_;
    if (!im.StartChecked) {
        // Fewer bytes than the mark, all of them its start: a mark alone is no line.
        im.StartChecked = true;
        std::string first;
        first.swap(im.Pending);
        if (first == kMark) {
            out += kMark;
        } else {
            im.Split(first.data(), first.size(), out);
        }
    }
    im.Finish(out);
}

std::uint64_t TStreamFix::LineCount() const {
    return impl_->Lines;
}

std::uint64_t TStreamFix::KeptCount() const {
    return impl_->Kept;
}

}  // namespace qm
