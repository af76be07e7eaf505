// The RTF reader on any bytes. Checks: it accepts exactly the texts that start with "{\rtf" and
// leaves the document alone otherwise; filling the document costs a layout work linear in the
// text (a counting layout adds up the paragraphs a real layout would lay out again after each
// change). Then the document is laid out for real, as the agreement view does (word wrap, the
// view's width), so that libFuzzer's time limit per input catches a layout that is slow.
#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "gui/RtfReader.h"

namespace {

class TCountingLayout : public QAbstractTextDocumentLayout {
  public:
    explicit TCountingLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

    long long CharactersLaidOut = 0;

    void documentChanged(int from, int /*removed*/, int added) override {
        const QTextBlock last = document()->findBlock(from + added);
        for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next()) {
            CharactersLaidOut += b.length();
            if (b == last)
                break;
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "fuzz_rtf";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray rtf(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::string what = "rtf " + qm::fuzz::Quoted(rtf.left(2000).toStdString());

    QTextDocument counted;
    counted.setPlainText(QStringLiteral("before"));
    auto* layout = new TCountingLayout(&counted);
    counted.setDocumentLayout(layout);
    const bool accepted = qm::RtfToDocument(rtf, &counted);
    QM_FUZZ_CHECK(accepted == rtf.startsWith("{\\rtf"), what);
    if (!accepted) {
        QM_FUZZ_CHECK(counted.toPlainText() == QStringLiteral("before"), what);
        return 0;
    }
    QM_FUZZ_CHECK(layout->CharactersLaidOut <= 2LL * counted.characterCount() + 16,
                  what + " laid out " + std::to_string(layout->CharactersLaidOut) +
                      " characters for " + std::to_string(counted.characterCount()));

    QTextDocument real;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    real.setDefaultTextOption(option);
    real.setTextWidth(561);
    qm::RtfToDocument(rtf, &real);
    (void)real.size();
    return 0;
}
