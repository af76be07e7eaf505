// Tests of the String tab: Check, Fix and Sort on the text of the text area.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "GuiTestSupport.h"
#include "ui_Unit1.h"

using namespace qm;
using namespace qm::test;

namespace {

// Puts `text` into the text area and presses Check.
void Check(Ui::TForm1* u, const QString& text) {
    // setPlainText also clears the undo history and puts the cursor at the start, which the undo
    // test has to allow for.
    u->Memo1->setPlainText(text);
    // click() runs the connected work before it returns, so a caller can compare results at once.
    // It does nothing on a disabled button.
    u->Button4->click();
}

}  // namespace

// Drives the tab through its widgets: Memo1 holds the text, Button4 is Check, Button5 is Fix,
// Button6 is Sort and Label4 shows the status. Check keeps its result in the form's TextLines, and
// Fix later writes that result into Memo1, while Sort works on Memo1 alone. Each test builds its
// own environment and form, so no result carries over between rows. The form is declared after the
// environment and is therefore destroyed before it. Slots ending in _data supply the rows for the
// slot of the same name.
class StringTabTest : public QObject {
    Q_OBJECT
  private slots:
    void startState();
    void check_data();
    void check();
    void emptyText_data();
    void emptyText();
    void fixReplacesEditsWithTheCheckResult();
    void checkThenSortThenFix();
    void fixedTextChecksClean();
    void sort_data();
    void sort();
    void focusAfterPress();
    void fixAndSortUndoWithOneCtrlZ_data();
    void fixAndSortUndoWithOneCtrlZ();
    void longWorkShowsProgress_data();
    void longWorkShowsProgress();
};

void StringTabTest::startState() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    QVERIFY(u->Button4->isEnabled());
    // Fix has nothing to write until a Check has produced a result.
    QVERIFY(!u->Button5->isEnabled());
    QVERIFY(u->Button6->isEnabled());
    QCOMPARE(u->Label4->text(), QStringLiteral("-"));
}

void StringTabTest::check_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sort");
    QTest::addColumn<bool>("ignoreBlank");
    QTest::addColumn<bool>("removeBlank");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fixEnabled");
    // Compared only in rows where fixEnabled is true, so a row with Fix disabled can leave it as
    // QString().
    QTest::addColumn<QString>("fixed");  // the text area after Fix

    QTest::newRow("case of a to z ignored, first kept, plural words")
        << "b\nApple\nAPPLE" << false << false << false << "Found 1 duplicate lines." << true
        << "b\nApple\n";
    // The third, fourth and fifth lines (x, X, y) repeat earlier ones, which gives 3 and leaves x,
    // y, z.
    QTest::newRow("several") << "x\ny\nx\nX\ny\nz" << false << false << false
                             << "Found 3 duplicate lines." << true << "x\ny\nz\n";
    QTest::newRow("none found, sort off")
        << "b\na\n"
        << false << false << false << "No duplicate lines found." << false << QString();
    // Nothing is removed here, yet Fix is enabled because the result differs from the text in its
    // order.
    QTest::newRow("none found, sort on: Fix writes the sorted lines")
        << "b\na" << true << false << false << "No duplicate lines found." << true << "a\nb\n";
    // Sorting gives a, A, B, b, so a and B come first in their groups and stay. Without the sort,
    // b and A would be kept.
    QTest::newRow("sorted removal keeps the line the sort placed first")
        << "b\nA\na\nB" << true << false << false << "Found 2 duplicate lines." << true << "a\nB\n";
    // The blank lines are "" and a space with a tab. They differ as text, so the count of 2 comes
    // from their being blank, not from their being equal.
    QTest::newRow("remove empty lines counts the blank lines")
        << "x\n\ny\n \t\nz" << false << false << true << "Found 2 duplicate lines." << true
        << "x\ny\nz\n";
    // Only the second x counts. The two empty lines are equal but both stay, so the result ends
    // with an empty line.
    QTest::newRow("ignore empty lines keeps them")
        << "x\n\ny\n\nx" << false << true << false << "Found 1 duplicate lines." << true
        << "x\n\ny\n\n";
    // The lines are "", "  a", "" and "a". Only the second empty line is a duplicate, because
    // leading spaces make "  a" differ from "a".
    QTest::newRow("leading and trailing blank lines are lines")
        << "\n  a\n\na" << false << false << false << "Found 1 duplicate lines." << true
        << "\n  a\na\n";
    QTest::newRow("accented letters are not folded")
        << QString::fromUtf8("é\nÉ\né") << false << false << false << "Found 1 duplicate lines."
        << true << QString::fromUtf8("é\nÉ\n");
}

void StringTabTest::check() {
    QFETCH(QString, text);
    QFETCH(bool, sort);
    QFETCH(bool, ignoreBlank);
    QFETCH(bool, removeBlank);
    QFETCH(QString, status);
    QFETCH(bool, fixEnabled);
    QFETCH(QString, fixed);

    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    // The options must be set before Check, since Fix writes what Check worked out with them.
    SetOptions(u, sort, ignoreBlank, removeBlank);

    Check(u, text);
    QCOMPARE(u->Label4->text(), status);
    QCOMPARE(TextColour(u->Label4), status.startsWith("Found") ? kRed : kBlack);
    QCOMPARE(u->Button5->isEnabled(), fixEnabled);
    QVERIFY(u->Button4->isEnabled());
    QCOMPARE(u->Memo1->toPlainText(), text);  // Check leaves the text alone
    // A wait cursor left on the override stack would stay over the whole application after the
    // work ends.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));  // the File tab is not touched

    if (fixEnabled) {
        u->Button5->click();
        QCOMPARE(u->Memo1->toPlainText(), fixed);
        QCOMPARE(u->Label4->text(), QStringLiteral("-"));
        QCOMPARE(TextColour(u->Label4), kBlack);
        // A result can be written once; another Fix needs another Check.
        QVERIFY(!u->Button5->isEnabled());
    }
    QCOMPARE(ShownMessages(), QStringList());
}

void StringTabTest::emptyText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("blanks, tabs and line breaks") << " \n\t\n\n  ";
    // \x01 is not white space, so a test for white space alone would accept this row. The
    // characters in these rows are all spaces or have codes below the space.
    QTest::newRow("control characters") << QString("\x01\x1f\n");
}

void StringTabTest::emptyText() {
    QFETCH(QString, text);
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    // A result that differs from the start state is set up first, so that a refused Check can be
    // told from one that ran and reset the status.
    Check(u, "a\na\nb");  // status red, Fix enabled, TextLines = [a, b]
    QCOMPARE(u->Label4->text(), QStringLiteral("Found 1 duplicate lines."));

    Check(u, text);
    QCOMPARE(ShownMessages(), QStringList{"W|Error|Textarea is empty!"});
    // Refused before anything started: the last Check's result stands.
    QCOMPARE(u->Label4->text(), QStringLiteral("Found 1 duplicate lines."));
    QCOMPARE(TextColour(u->Label4), kRed);
    QVERIFY(u->Button5->isEnabled());
    QVERIFY(u->Button4->isEnabled());
    QCOMPARE(u->Memo1->toPlainText(), text);
    // Fix still writes the lines a and b of the earlier Check over the blank text.
    u->Button5->click();
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("a\nb\n"));
}

void StringTabTest::fixReplacesEditsWithTheCheckResult() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    Check(u, "one\ntwo\nONE");
    // The new text holds a duplicate of its own. Had Fix worked on the current text, one "edited"
    // line would remain instead of one and two.
    u->Memo1->setPlainText("edited after the Check\nedited after the Check");
    SetOptions(u, true, false, true);  // options changed after the Check play no part
    u->Button5->click();
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("one\ntwo\n"));
    QVERIFY(!u->Button5->isEnabled());
}

void StringTabTest::checkThenSortThenFix() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    Check(u, "b\na\nb");
    QCOMPARE(u->Label4->text(), QStringLiteral("Found 1 duplicate lines."));

    // Sort changes only the text area: every line stays, the status and Fix are untouched.
    u->Button6->click();
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("a\nb\nb\n"));
    QCOMPARE(u->Label4->text(), QStringLiteral("Found 1 duplicate lines."));
    QCOMPARE(TextColour(u->Label4), kRed);
    QVERIFY(u->Button5->isEnabled());

    u->Button5->click();
    // The lines come back in Check's order, b before a, which shows that Sort did not reorder the
    // stored result.
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("b\na\n"));
    QCOMPARE(ShownMessages(), QStringList());
}

void StringTabTest::fixedTextChecksClean() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    // The text splits into c, b, c, b. If \r\n counted as two breaks, an empty line would appear
    // in the result.
    Check(u, "c\r\nb\rc\nb");  // every kind of line end
    u->Button5->click();
    // Each line ends with a line break, the last one too.
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("c\nb\n"));

    // The button is pressed directly because the Check helper would replace the text that Fix has
    // just written.
    u->Button4->click();
    QCOMPARE(u->Label4->text(), QStringLiteral("No duplicate lines found."));
    QVERIFY(!u->Button5->isEnabled());
    // The break after b ends the second line and does not begin a third, empty one.
    QCOMPARE(form->TextLines.LineCount(), 2u);
}

void StringTabTest::sort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sorted");
    // Lines that differ only in case need not keep their input order: A, a comes out as a, A.
    QTest::newRow("case ignored, duplicates kept") << "b\nA\na\nB"
                                                   << "a\nA\nB\nb\n";
    QTest::newRow("blank lines kept") << "b\n\na\n \n"
                                      << "\n \na\nb\n";
    // The lines hold two, zero and one spaces and are ordered by length, the empty one first.
    QTest::newRow("blank lines only, refused by Check") << "  \n\n "
                                                        << "\n \n  \n";
    // Empty text has no lines, so no closing line break is added.
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void StringTabTest::sort() {
    QFETCH(QString, text);
    QFETCH(QString, sorted);
    TGuiTestEnvironment env;
    // Both options are stored as on, yet Sort must still keep blank and duplicate lines: removal
    // belongs to Check.
    auto form = env.createForm({{"RemoveEmptyLines", "1"}, {"EnableSort", "1"}});
    Ui::TForm1* u = form->ui();
    u->Memo1->setPlainText(text);
    u->Button6->click();
    QCOMPARE(u->Memo1->toPlainText(), sorted);
    QCOMPARE(u->Label4->text(), QStringLiteral("-"));
    QVERIFY(!u->Button5->isEnabled());
    // Sort leaves no lines in TextLines, so there is nothing for Fix to write and it stays
    // disabled.
    QCOMPARE(form->TextLines.LineCount(), 0u);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ShownMessages(), QStringList());
}

void StringTabTest::focusAfterPress() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    // A widget on a hidden page cannot hold the focus, so the String tab has to be the current
    // one.
    u->PageControl1->setCurrentWidget(u->TabSheet2);
    u->Memo1->setPlainText("b\na\nb\n");

    // Check keeps the focus, though it is disabled while it works.
    u->Button4->setFocus();
    QTest::keyClick(u->Button4, Qt::Key_Space);
    QCOMPARE(u->Label4->text(), QStringLiteral("Found 1 duplicate lines."));
    // Qt moves the focus away from a widget that gets disabled, so it has to be given back when
    // Check ends.
    QCOMPARE(QApplication::focusWidget(), u->Button4);

    // Fix disables itself: the focus goes on to Sort.
    u->Button5->setFocus();
    QTest::keyClick(u->Button5, Qt::Key_Return);
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("b\na\n"));
    QCOMPARE(QApplication::focusWidget(), u->Button6);
    // If the new text were left selected, the next key typed would overwrite it.
    QVERIFY(!u->Memo1->textCursor().hasSelection());
}

void StringTabTest::fixAndSortUndoWithOneCtrlZ_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("replaced");
    QTest::newRow("Fix") << "Button5"
                         << "b\na\n";
    QTest::newRow("Sort") << "Button6"
                          << "a\nb\nb\n";
}

void StringTabTest::fixAndSortUndoWithOneCtrlZ() {
    QFETCH(QString, button);
    QFETCH(QString, replaced);
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    u->Memo1->setPlainText("b\na\n");
    // Without this the typed b would go in front of the first line.
    u->Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(u->Memo1, "b");  // typed by the user
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("b\na\nb"));
    // Fix is disabled until a Check has run, and a click on it would do nothing.
    u->Button4->click();
    form->findChild<QAbstractButton*>(button)->click();
    QCOMPARE(u->Memo1->toPlainText(), replaced);

    // One Ctrl+Z brings the text back; the typing before stays in the history.
    QTest::keyClick(u->Memo1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("b\na\nb"));
    QTest::keyClick(u->Memo1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(u->Memo1->toPlainText(), QStringLiteral("b\na\n"));
    // And redo does it again.
    u->Memo1->redo();
    // The first redo types the b again, the second repeats the replacement.
    u->Memo1->redo();
    QCOMPARE(u->Memo1->toPlainText(), replaced);
}

void StringTabTest::longWorkShowsProgress_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<TProgressPhase>>("phases");
    QTest::addColumn<QString>("text");  // the text area afterwards
    using P = TProgressPhase;
    // No Sorting phase is expected, because the sort option is off in this form.
    QTest::newRow("Check") << "Button4" << QList<P>{P::Reading, P::Removing} << "b\na\nb";
    // Fix neither reads nor compares, as its lines are ready from the Check before.
    QTest::newRow("Fix") << "Button5" << QList<P>{P::Writing} << "b\na\n";
    QTest::newRow("Sort") << "Button6" << QList<P>{P::Reading, P::Sorting, P::Writing}
                          << "a\nb\nb\n";
}

void StringTabTest::longWorkShowsProgress() {
    QFETCH(QString, button);
    QFETCH(QList<TProgressPhase>, phases);
    QFETCH(QString, text);
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    // This Check enables Fix for the Fix row. It runs before the delay is set to 0, so that its
    // own dialog is not counted below.
    Check(u, "b\na\nb");

    // Every piece of work lasts "long": the dialog comes at once.
    TWorkProgress::setShowDelayMs(0);
    form->findChild<QAbstractButton*>(button)->click();
    QCOMPARE(TWorkProgress::shownCount(), 1);
    QCOMPARE(TWorkProgress::lastPhases(), phases);
    // The progress dialog must be gone by the time click() returns.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(u->Memo1->toPlainText(), text);
    // Only Fix resets the status. A second Check finds the same one duplicate in the unchanged
    // text, and Sort leaves the label alone.
    QCOMPARE(u->Label4->text(), button == "Button5" ? QStringLiteral("-")
                                                    : QStringLiteral("Found 1 duplicate lines."));
    QCOMPARE(u->Button5->isEnabled(), button != "Button5");
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ShownMessages(), QStringList());
}

// The .moc file is included after this because a class with Q_OBJECT defined in a .cpp file needs
// its moc output in the same file.
QM_GUI_TEST_MAIN(StringTabTest)
#include "StringTabTest.moc"
