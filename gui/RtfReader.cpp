/*
 * Turns RTF bytes into formatted text in a QTextDocument in one forward pass. The parser's main
 * loop tells braces, backslash controls and plain bytes apart; the latter two collect characters
 * in a buffer, which is written through the cursor when the format changes, a group starts or
 * ends, or a paragraph ends. A nested group starts with a copy of the format state around it, and
 * the closing brace brings the outer state back. The count of fallback characters to drop after a
 * Unicode escape is kept outside that state, for the parser as a whole.
 */
#include "gui/RtfReader.h"

#include <QSet>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <vector>

namespace qm {

namespace {

// Windows-1252 for 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Maps one Windows-1252 byte to UTF-16: 0x92 takes entry 18 of the table, U+2019, while 0xE9 goes
// straight to U+00E9. Bytes without a character become U+FFFD.
QChar DecodeByte(unsigned char b) {
    if (b >= 0x80 && b < 0xA0) {
        return QChar(kCp1252High[b - 0x80]);
    }
    return QChar(static_cast<char16_t>(b));
}

// Asked only about the first control word of a group, since just there such a word names a
// destination whose content is not body text.
bool IsSkippedDestination(const QByteArray& word) {
    static const QSet<QByteArray> kSkipped = {"fonttbl",
                                              "colortbl",
                                              "stylesheet",
                                              "info",
                                              "pict",
                                              "header",
                                              "headerl",
                                              "headerr",
                                              "headerf",
                                              "footer",
                                              "footerl",
                                              "footerr",
                                              "footerf",
                                              "footnote",
                                              "object",
                                              "listtable",
                                              "listoverridetable",
                                              "rsidtbl",
                                              "generator",
                                              "xmlnsdecl",
                                              "themedata",
                                              "colorschememapping",
                                              "datastore",
                                              "latentstyles",
                                              "filetbl",
                                              "revtbl",
                                              "pgdsctbl",
                                              "fldinst",
                                              "bkmkstart",
                                              "bkmkend",
                                              "mmathPr",
                                              "operator",
                                              "author",
                                              "title"};
    return kSkipped.contains(word);
}

// The properties a nested group inherits from the one around it and that end with it. Uc starts at
// 1, the RTF default number of fallback characters.
struct TGroupState {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Skip = false;
    int Uc = 1;
};

class TRtfParser {
  public:
    TRtfParser(const QByteArray& rtf, QTextCursor& cursor) : rtf_(rtf), cursor_(cursor) {}

    void Run() {
        std::vector<TGroupState> stack;
        TGroupState state;
        bool started = false;
        bool groupStart = false;
        qsizetype i = 0;
        const qsizetype n = rtf_.size();
        while (i < n) {
            const char c = rtf_[i];
            if (c == '{') {
                Flush();
                // The outermost group is not pushed, so an empty stack at a closing brace means
                // the document is over. In {a{b}c} only the inner brace pushes; the last one finds
                // nothing to pop, and whatever follows it is ignored.
                if (started) {
                    stack.push_back(state);
                }
                started = true;
                groupStart = true;
                // Fallback characters still owed are forgotten at a brace, so a short fallback
                // cannot eat text of the next group.
                pendingSkip_ = 0;
                ++i;
                continue;
            }
            if (c == '}') {
                Flush();
                if (stack.empty()) {
                    return;  // the outermost group has ended
                }
                state = stack.back();
                stack.pop_back();
                pendingSkip_ = 0;
                groupStart = false;
                ++i;
                continue;
            }
            const bool atGroupStart = groupStart;
            groupStart = false;
            if (c == '\\') {
                i = ControlAt(i, state, atGroupStart);
                continue;
            }
            ++i;
            // Raw line breaks only wrap the RTF source, so they are dropped before ConsumeSkip and
            // do not count as fallback characters.
            if (c == '\r' || c == '\n') {
                continue;
            }
            if (ConsumeSkip()) {
                continue;
            }
            if (!state.Skip) {
                Append(DecodeByte(static_cast<unsigned char>(c)), state);
            }
        }
        // Input that ends without its closing brace still gets its last run of text.
        Flush();
    }

  private:
    // Parses the control word or symbol at `i` (a backslash); returns the index after it.
    qsizetype ControlAt(qsizetype i, TGroupState& state, bool atGroupStart) {
        const qsizetype n = rtf_.size();
        ++i;
        if (i >= n) {
            return i;
        }
        const char c = rtf_[i];
        if (!IsLetter(c)) {
            ++i;
            switch (c) {
                case '\\':
                case '{':
                case '}':
                    // ConsumeSkip comes first in this test and in the similar ones below, so the
                    // character is counted off as fallback even inside a skipped group.
                    if (!ConsumeSkip() && !state.Skip) {
                        Append(QChar(QLatin1Char(c)), state);
                    }
                    break;
                case '\'': {
                    int value = 0;
                    int digits = 0;
                    // Takes up to two hex digits: \'e9 gives 14 * 16 + 9 = 233, which is U+00E9.
                    // With no digit nothing is added.
                    while (digits < 2 && i < n && HexValue(rtf_[i]) >= 0) {
                        value = value * 16 + HexValue(rtf_[i]);
                        ++digits;
                        ++i;
                    }
                    if (!ConsumeSkip() && !state.Skip && digits > 0) {
                        Append(DecodeByte(static_cast<unsigned char>(value)), state);
                    }
                    break;
                }
                case '*':
                    // Marks a destination that a reader may ignore when it does not know it; here
                    // the whole group is left out, nested groups included, because they inherit
                    // Skip.
                    if (atGroupStart) {
                        state.Skip = true;
                    }
                    break;
                case '~':
                    if (!ConsumeSkip() && !state.Skip) {
                        Append(QChar(0x00A0), state);
                    }
                    break;
                case '_':
                    if (!ConsumeSkip() && !state.Skip) {
                        Append(QChar(0x2011), state);
                    }
                    break;
                case '\r':
                case '\n':
                    if (!state.Skip) {
                        Paragraph(state);
                    }
                    break;
                default:
                    ConsumeSkip();
                    break;
            }
            return i;
        }
        const qsizetype wordStart = i;
        while (i < n && IsLetter(rtf_[i])) {
            ++i;
        }
        const QByteArray word = rtf_.mid(wordStart, i - wordStart);
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        // The minus is a sign only before a digit, so the hyphen in \tab-x stays text.
        if (i < n && rtf_[i] == '-' && i + 1 < n && IsDigit(rtf_[i + 1])) {
            negative = true;
            ++i;
        }
        while (i < n && IsDigit(rtf_[i])) {
            hasParam = true;
            // The value stops growing at ten digits at most, which long long holds, while the
            // remaining digits are still read so that they do not turn up as text.
            if (param < 1000000000LL) {
                param = param * 10 + (rtf_[i] - '0');
            }
            ++i;
        }
        if (negative) {
            param = -param;
        }
        // One space ends a control word and belongs to it; a second space is text.
        if (i < n && rtf_[i] == ' ') {
            ++i;
        }
        Word(word, hasParam, param, state, atGroupStart);
        return i;
    }

    // Applies a control word to the current group. The format and paragraph words come before the
    // ConsumeSkip test further down, so they work amid fallback characters without using any up; a
    // word that reaches that test counts as one, known or not.
    void Word(const QByteArray& word, bool hasParam, long long param, TGroupState& state,
              bool atGroupStart) {
        if (atGroupStart && IsSkippedDestination(word)) {
            state.Skip = true;
            return;
        }
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParam || param != 0;
        if (word == "b") {
            state.Bold = on;
        } else if (word == "i") {
            state.Italic = on;
        } else if (word == "ul") {
            state.Underline = on;
        } else if (word == "ulnone") {
            state.Underline = false;
        } else if (word == "plain") {
            state.Bold = state.Italic = state.Underline = false;
        } else if (word == "uc") {
            state.Uc = hasParam && param >= 0 && param < 100 ? static_cast<int>(param) : 1;
        } else if (word == "u") {
            if (ConsumeSkip() || state.Skip || !hasParam) {
                return;
            }
            long long code = param;
            if (code < 0) {
                code += 65536;
            }
            if (code >= 0 && code <= 0xFFFF) {
                Append(QChar(static_cast<char16_t>(code)), state);
            }
            pendingSkip_ = state.Uc;
        } else if (word == "par" || word == "sect" || word == "page") {
            if (!state.Skip) {
                Paragraph(state);
            }
        } else if (ConsumeSkip() || state.Skip) {
            return;
        } else if (word == "line") {
            Append(QChar(QChar::LineSeparator), state);
        } else if (word == "tab") {
            Append(QChar(u'\t'), state);
        } else if (word == "emdash") {
            Append(QChar(0x2014), state);
        } else if (word == "endash") {
            Append(QChar(0x2013), state);
        } else if (word == "bullet") {
            Append(QChar(0x2022), state);
        } else if (word == "lquote") {
            Append(QChar(0x2018), state);
        } else if (word == "rquote") {
            Append(QChar(0x2019), state);
        } else if (word == "ldblquote") {
            Append(QChar(0x201C), state);
        } else if (word == "rdblquote") {
            Append(QChar(0x201D), state);
        }
    }

    // After \uN, the next uc characters are the fallback for readers without Unicode.
    bool ConsumeSkip() {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return true;
        }
        return false;
    }

    // Gathers characters of equal format into one run. The buffer is written out before the first
    // character of a different format joins it.
    void Append(QChar ch, const TGroupState& state) {
        if (!pending_.isEmpty() &&
            (state.Bold != pendingState_.Bold || state.Italic != pendingState_.Italic ||
             state.Underline != pendingState_.Underline)) {
            Flush();
        }
        if (pending_.isEmpty()) {
            pendingState_ = state;
        }
        pending_.append(ch);
    }

    // The flush comes first, otherwise text still in the buffer would land in the new paragraph.
    // The new block takes the current character format and a default block format, so no block
    // settings carry over from the paragraph before.
    void Paragraph(const TGroupState& state) {
        Flush();
        QTextCharFormat format = Format(state);
        cursor_.insertBlock(QTextBlockFormat(), format);
    }

    void Flush() {
        if (pending_.isEmpty()) {
            return;
        }
        cursor_.insertText(pending_, Format(pendingState_));
        pending_.clear();
    }

    static QTextCharFormat Format(const TGroupState& state) {
        QTextCharFormat format;
        format.setFontWeight(state.Bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state.Italic);
        format.setFontUnderline(state.Underline);
        return format;
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Held by reference: both the bytes and the cursor must outlive the parser.
    const QByteArray& rtf_;
    QTextCursor& cursor_;
    QString pending_;
    // The format of the text in pending_, which can differ from that of the current group.
    TGroupState pendingState_;
    int pendingSkip_ = 0;
};

}  // namespace

bool RtfToDocument(const QByteArray& rtf, QTextDocument* document) {
    if (!rtf.startsWith("{\\rtf")) {
        return false;
    }
    document->clear();
    // One edit block for the whole fill: the document's layout hears of the change once, at the
    // end, instead of laying the paragraph at hand out again after every run of text.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    TRtfParser(rtf, cursor).Run();
    cursor.endEditBlock();
    return true;
}

}  // namespace qm
