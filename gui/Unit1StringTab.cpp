// String tab of the main window: Check, Fix and Sort on the text of the text area. The text is
// handled as bytes of the user's character set, like the text of a file. The engine's work runs
// through TWorkProgress: off the main thread, with a progress dialog when it takes long.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <new>
#include <string>

#include "engine/Duplicates.h"
#include "gui/Application.h"
#include "gui/CheckRun.h"
#include "gui/Unit1.h"
#include "gui/WorkProgress.h"
#include "ui_Unit1.h"

namespace qm {

namespace {

// The text area's whole text.
std::string MemoText(const QPlainTextEdit* memo) {
    return memo->toPlainText().toLocal8Bit().toStdString();
}

// The lines of `lines`, each ended by LF (the text area's own line break), as one text.
std::string MemoLinesText(const TLineList& lines, TWorkProgress& progress) {
    progress.BeginPhase(TProgressPhase::Writing);
    return lines.GetLinesText("\n");
}

// Makes `text` the text area's whole content, as one edit that one undo takes back.
void SetMemoText(QPlainTextEdit* memo, const std::string& text) {
    QTextCursor cursor(memo->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    cursor.endEditBlock();
    // The view starts at the top, as after the text was first put in.
    cursor.movePosition(QTextCursor::Start);
    memo->setTextCursor(cursor);
}

}  // namespace

void TForm1::Button4Click() {
    Ui::TForm1* u = ui();
    const std::string text = MemoText(u->Memo1);
    if (IsBlankLine(text)) {
        ShowError(QStringLiteral("Textarea is empty!"));
        return;
    }
    bool filled = false;
    {
        TBusyCursor busy;
        TEnableOnExit enableCheck(u->Button4);
        u->Button4->setEnabled(false);
        u->Button5->setEnabled(false);
        SetStatus(u->Label4, QStringLiteral("-"), false);
        TextLines.ClearLines();
        TextLines.SetLinesSorted(false);
        TextLinesOrig.ClearLines();
        TextLinesOrig.SetLinesSorted(false);

        // The text is split once; the removed count is taken against the count right after
        // that. A failed split leaves the status at "-" and Fix disabled.
        const TFixOptions options = TakeFixOptions();
        std::size_t removed = 0;
        TWorkProgress::Run(this, [&](TWorkProgress& progress) {
            progress.BeginPhase(TProgressPhase::Reading);
            try {
                TextLines.SetLinesText(text);
                filled = true;
            } catch (const std::bad_alloc&) {
                TextLines.ClearLines();
            }
            if (filled) {
                progress.BeginPhase(TProgressPhase::Removing);
                removed = RemoveDuplicates(TextLines, options);
            }
        });
        if (filled) {
            ShowCheckOutcome(u->Label4, u->Button5, removed, options.Sort);
        }
    }
    if (!filled) {
        ShowError(QStringLiteral("Out of memory"));
    }
}

void TForm1::Button5Click() {
    Ui::TForm1* u = ui();
    std::string text;
    {
        TBusyCursor busy;
        TWorkProgress::Run(
            this, [&](TWorkProgress& progress) { text = MemoLinesText(TextLines, progress); });
        SetMemoText(u->Memo1, text);
    }
    SetStatus(u->Label4, QStringLiteral("-"), false);
    u->Button5->setEnabled(false);
}

void TForm1::Button6Click() {
    Ui::TForm1* u = ui();
    TBusyCursor busy;
    const std::string memo = MemoText(u->Memo1);
    std::string sorted;
    TWorkProgress::Run(this, [&](TWorkProgress& progress) {
        progress.BeginPhase(TProgressPhase::Reading);
        TLineList lines;
        lines.SetLinesText(memo);
        progress.BeginPhase(TProgressPhase::Sorting);
        lines.SortLines();
        sorted = MemoLinesText(lines, progress);
    });
    SetMemoText(u->Memo1, sorted);
}

}  // namespace qm
