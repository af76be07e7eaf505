// Tests of the RTF reader that fills the agreement window: the text and formatting it takes
// from a document, the shipped agreement, random input, and the layout work it causes.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <iterator>

#include "GuiTestSupport.h"
#include "gui/RtfReader.h"

using namespace qm;

namespace {

// A document layout that lays nothing out but adds up what a real one would lay out again on each
// change it hears of: the whole of every paragraph the change touches.
class TCountingLayout : public QAbstractTextDocumentLayout {
  public:
    explicit TCountingLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

    long long Changes = 0;
    long long CharactersLaidOut = 0;

    void documentChanged(int from, int /*removed*/, int added) override {
        ++Changes;
        const QTextBlock last = document()->findBlock(from + added);
        for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next()) {
            CharactersLaidOut += b.length();
            if (b == last) {
                break;
            }
        }
    }
    void draw(QPainter*, const PaintContext&) override {}
    int hitTest(const QPointF&, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame*) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock&) const override { return {}; }
};

}  // namespace

class RtfReaderTest : public QObject {
    Q_OBJECT
  private slots:
    void rtfReader();
    void rtfFormatting();
    void shippedAgreementIsRichText();
    void rtfRandomInput();
    void rtfLayoutLinearInFormatChanges();
};

void RtfReaderTest::rtfReader() {
    struct Case {
        const char* Rtf;
        const char* Text;  // plain text of the document; nullptr: rejected
    };
    const Case cases[] = {
        {"{\\rtf1 Hello}", "Hello"},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 A\\par B}",
         "A\nB"},
        {"{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}Text}", "Text"},
        {"{\\rtf1 caf\\'e9 \\'80 50\\'25}", "caf\u00e9 \u20ac 50%"},
        {"{\\rtf1 \\u8364?\\u-3913? \\uc2\\u233xx!}", "\u20ac\uf0b7 \u00e9!"},
        {"{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"{\\rtf1 one\\line two\\tab three}", "one\ntwo\tthree"},
        {"{\\rtf1 x\r\ny}", "xy"},
        {"{\\rtf1 a{\\b bold}b} trailing ignored", "aboldb"},
        {"{\\rtf1 unclosed {\\b group", "unclosed group"},
        {"Plain text, not RTF", nullptr},
        {"", nullptr},
        {" {\\rtf1 x}", nullptr},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        doc.setPlainText(QStringLiteral("before"));
        const bool ok = RtfToDocument(QByteArray(c.Rtf), &doc);
        if (c.Text == nullptr) {
            QVERIFY2(!ok, c.Rtf);
            QVERIFY2(doc.toPlainText() == QStringLiteral("before"), c.Rtf);
            continue;
        }
        QVERIFY2(ok, c.Rtf);
        const QString text = doc.toPlainText();
        QVERIFY2(text == QString::fromUtf8(c.Text),
                 qPrintable(QString::fromUtf8(c.Rtf) + " -> " + text));
    }
}

void RtfReaderTest::rtfFormatting() {
    QTextDocument doc;
    QVERIFY(RtfToDocument("{\\rtf1 n{\\b B{\\i BI}}\\ul U\\ulnone N\\b1 b\\b0 n\\plain p}", &doc));
    QCOMPARE(doc.toPlainText(), QStringLiteral("nBBIUNbnp"));
    // Expected format of each character: bold, italic, underline.
    const char* expected[] = {"---", "b--", "bi-", "bi-", "--u", "---", "b--", "---", "---"};
    QTextCursor cursor(&doc);
    for (int i = 0; i < 9; ++i) {
        cursor.setPosition(i);
        cursor.setPosition(i + 1, QTextCursor::KeepAnchor);
        const QTextCharFormat f = cursor.charFormat();
        const QString got = QString(f.fontWeight() >= QFont::Bold ? "b" : "-") +
                            (f.fontItalic() ? "i" : "-") + (f.fontUnderline() ? "u" : "-");
        QVERIFY2(got == QString::fromLatin1(expected[i]), qPrintable(QString::number(i) + got));
    }
}

void RtfReaderTest::shippedAgreementIsRichText() {
    const QString path = qEnvironmentVariable("QM_TEST_BINARY_DIR") + "/gui/Eula.rtf";
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray rtf = file.readAll();
    QVERIFY2(!rtf.isEmpty(), qPrintable(path));
    QTextDocument doc;
    QVERIFY(RtfToDocument(rtf, &doc));
    const QString text = doc.toPlainText();
    QVERIFY2(
        text.startsWith(QString::fromUtf8("Quillmere \u2013 Licence Agreement\n\nPlease read")),
        qPrintable(text.left(200)));
    QVERIFY(text.contains("No warranty"));
    QTextCursor cursor(&doc);
    cursor.setPosition(1);
    QVERIFY(cursor.charFormat().fontWeight() >= QFont::Bold);
    QVERIFY(!text.contains(QStringLiteral("MS Sans Serif")));
}

void RtfReaderTest::rtfRandomInput() {
    // Plain text without control characters comes through unchanged; any mix of groups and
    // control words is read to its end without failing.
    QRandomGenerator random(20261217);
    const QByteArray plain = "abcXYZ019 .,;:!?'\"()[]-_=+*&^%$#@~`<>/|\r\n";
    const QByteArray pieces[] = {"{",     "}",     "\\",  "\\par ", "\\b", "\\b0 ",
                                 "\\u-5", "\\uc3", "\\'", "\\'9",   "\\*", "\\fonttbl",
                                 "x",     " ",     "7",   "-"};
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        const int n = random.bounded(60);
        for (int i = 0; i < n; ++i) {
            text += plain[random.bounded(plain.size())];
        }
        QTextDocument doc;
        QVERIFY(RtfToDocument("{\\rtf1 " + text + "}", &doc));
        const QString expected = QString::fromLatin1(text).remove(u'\r').remove(u'\n');
        QVERIFY2(doc.toPlainText() == expected, text.constData());

        QByteArray mixed = "{\\rtf1 ";
        for (int i = 0; i < n; ++i) {
            mixed += pieces[random.bounded(int(std::size(pieces)))];
        }
        QTextDocument other;
        QVERIFY2(RtfToDocument(mixed, &other), mixed.constData());
    }
}

void RtfReaderTest::rtfLayoutLinearInFormatChanges() {
    // One paragraph of many short runs, each with its own format: a layout that had to lay the
    // paragraph out again after every run would do work quadratic in the runs.
    for (const QByteArray& run : {QByteArray("{\\b a}{\\i b}"), QByteArray("\\b a\\b0 b\\par ")}) {
        QByteArray rtf = "{\\rtf1 ";
        for (int i = 0; i < 4000; ++i) {
            rtf += run;
        }
        rtf += "}";
        QTextDocument doc;
        doc.setPlainText(QStringLiteral("old text"));
        auto* layout = new TCountingLayout(&doc);
        doc.setDocumentLayout(layout);
        QVERIFY(RtfToDocument(rtf, &doc));
        QCOMPARE(doc.toPlainText().remove(u'\n').size(), 8000);
        const QString label = QString::fromLatin1(run) + ": " + QString::number(layout->Changes) +
                              " changes, " + QString::number(layout->CharactersLaidOut) +
                              " characters laid out";
        QVERIFY2(layout->CharactersLaidOut <= 2LL * doc.characterCount() + 16, qPrintable(label));
    }
}

QM_GUI_TEST_MAIN(RtfReaderTest)
#include "RtfReaderTest.moc"
