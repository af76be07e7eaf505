// String tab of the main window: Check, Fix and Sort on the text of the text area. The text is
// handled as bytes of the user's character set, like the text of a file.
#include <QPlainTextEdit>
#include <new>
#include <string>

#include "gui/Application.h"
#include "gui/CheckRun.h"
#include "gui/Unit1.h"
#include "ui_Unit1.h"

namespace qm {

namespace {

// The text area's whole text.
std::string MemoText(const QPlainTextEdit* memo) {
    return memo->toPlainText().toLocal8Bit().toStdString();
}

// Makes the lines of `lines`, each ended by LF (the text area's own line break), the text
// area's whole content.
void SetMemoLines(QPlainTextEdit* memo, const TLineList& lines) {
    const std::string text = lines.GetLinesText("\n");
    memo->setPlainText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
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
        try {
            TextLines.SetLinesText(text);
            filled = true;
        } catch (const std::bad_alloc&) {
            TextLines.ClearLines();
        }
        if (filled) {
            const TFixOptions options{u->CheckBox2->isChecked(), u->CheckBox3->isChecked(),
                                      u->CheckBox4->isChecked()};
            const std::size_t removed = RemoveDuplicates(TextLines, options);
            ShowCheckOutcome(u->Label4, u->Button5, removed, options.sort);
        }
    }
    if (!filled) {
        ShowError(QStringLiteral("Out of memory"));
    }
}

void TForm1::Button5Click() {
    Ui::TForm1* u = ui();
    SetMemoLines(u->Memo1, TextLines);
    SetStatus(u->Label4, QStringLiteral("-"), false);
    u->Button5->setEnabled(false);
}

void TForm1::Button6Click() {
    Ui::TForm1* u = ui();
    TBusyCursor busy;
    TLineList lines;
    lines.SetLinesText(MemoText(u->Memo1));
    lines.SortLines();
    SetMemoLines(u->Memo1, lines);
}

}  // namespace qm
