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
    const TLineList::Impl* seen;
    std::string_view operator()(std::size_t i) const { return seen->View(i); }
};

}  // namespace

struct TStreamFix::Impl {
    explicit Impl(const TFixOptions& o)
        : options(o), seenLines(LineListAccess::Of(seenList)), set(1024, o.Exact, {&seenLines}) {
        if (!options.RemoveFrom.empty())
            listed = std::make_unique<TListedLines>(options);
    }

    TFixOptions options;
    TLineList seenList;  // the distinct lines, for the comparisons
    TLineList::Impl& seenLines;
    TLineSet<TSeenView> set;
    std::unique_ptr<TListedLines> listed;
    std::string pending;         // the bytes of a line not yet ended
    bool startChecked = false;   // the UTF-8 mark at the start was looked for
    bool skipLf = false;         // the last byte was a CR: an LF right after belongs to it
    bool heldFirst = false;      // the line in `pending` ended with the first break, a CR at the
                                 // end of a piece; decided when the next byte shows the break
    std::string_view lineBreak;  // the first line break met
    std::uint64_t lines = 0, kept = 0;

    void Decide(std::string_view line, std::string& out) {
        ++lines;
        bool stays;
        const bool blank = (options.IgnoreBlank || options.RemoveBlank) && IsBlankLine(line);
        if (blank) {
            stays = options.IgnoreBlank;
        } else if (listed != nullptr && listed->Removes(line)) {
            stays = false;
        } else {
            stays = set.Insert(line, seenLines.Count());
            if (stays)
                seenLines.Append(line);
        }
        if (!stays) {
            if (options.Deleted != nullptr)
                options.Deleted->AddLine(line);
            return;
        }
        ++kept;
        out += line;
        out += lineBreak.empty() ? platform::kLineBreak : lineBreak;
    }

    void Feed(const char* data, std::size_t n, std::string& out) {
        if (!startChecked) {
            // The mark may come in pieces: wait for three bytes (or the end).
            pending.append(data, n);
            if (pending.size() < kMark.size() && kMark.substr(0, pending.size()) == pending)
                return;
            startChecked = true;
            std::string first;
            first.swap(pending);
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
        if (heldFirst) {
            // The first line break was a CR at the end of a piece: this byte says which it is.
            heldFirst = false;
            lineBreak = data[0] == '\n' ? "\r\n" : "\r";
            from = data[0] == '\n' ? 1 : 0;
            Decide(pending, out);
            pending.clear();
        } else if (skipLf) {
            from = data[0] == '\n' ? 1 : 0;
        }
        skipLf = false;
        for (std::size_t i = from; i < n; ++i) {
            const char c = data[i];
            if (c != '\r' && c != '\n')
                continue;
            pending.append(data + from, i - from);
            from = i + 1;
            std::string_view thisBreak = "\n";
            if (c == '\r') {
                if (i + 1 == n) {
                    // The LF of a CR LF may come with the next piece.
                    if (lineBreak.empty()) {
                        heldFirst = true;
                        return;
                    }
                    skipLf = true;
                    thisBreak = "\r";
                } else if (data[i + 1] == '\n') {
                    thisBreak = "\r\n";
                    ++i;
                    from = i + 1;
                } else {
                    thisBreak = "\r";
                }
            }
            if (lineBreak.empty())
                lineBreak = thisBreak;
            Decide(pending, out);
            pending.clear();
        }
        pending.append(data + from, n - from);
    }

    // The input has ended.
    void Finish(std::string& out) {
        if (heldFirst) {
            heldFirst = false;
            lineBreak = "\r";
            Decide(pending, out);
            pending.clear();
        } else if (!pending.empty()) {
            Decide(pending, out);
            pending.clear();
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
    if (!im.startChecked) {
        // Fewer bytes than the mark, all of them its start: a mark alone is no line.
        im.startChecked = true;
        std::string first;
        first.swap(im.pending);
        if (first == kMark) {
            out += kMark;
        } else {
            im.Split(first.data(), first.size(), out);
        }
    }
    im.Finish(out);
}

std::uint64_t TStreamFix::LineCount() const {
    return impl_->lines;
}

std::uint64_t TStreamFix::KeptCount() const {
    return impl_->kept;
}

}  // namespace qm
