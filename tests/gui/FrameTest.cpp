// Tests of the window program's frame: the main window's start state.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "GuiTestSupport.h"
#include "ui_Unit1.h"

using namespace qm;
using namespace qm::test;

class FrameTest : public QObject {
    Q_OBJECT
  private slots:
    void mainWindowStartState();
};

void FrameTest::mainWindowStartState() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();

    QCOMPARE(form->windowTitle(), QStringLiteral("Quillmere v1.2"));
    QCOMPARE(u->PageControl1->count(), 4);
    const QStringList pages = {QStringLiteral("  File  "), QStringLiteral("  File Scan  "),
                               QStringLiteral("  String  "), QStringLiteral("  Settings  ")};
    const QStringList names = {"TabSheet1", "TabSheet4", "TabSheet2", "TabSheet3"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(u->PageControl1->tabText(i), pages[i]);
        QCOMPARE(u->PageControl1->widget(i)->objectName(), names[i]);
    }
    QCOMPARE(u->PageControl1->currentIndex(), 0);

    struct ButtonCase {
        QAbstractButton* button;
        const char* text;
        bool enabled;
    };
    const ButtonCase buttons[] = {
        {u->Button1, "...", true},
        {u->Button2, "Check", true},
        {u->Button3, "Fix", false},
        {u->Button7, "Sort", false},
        {u->Button10, "...", true},
        {u->Button8, "Scan", true},
        {u->Button14, "Stop", false},
        {u->Button4, "Check", true},
        {u->Button5, "Fix", false},
        {u->Button6, "Sort", true},
        {u->CheckBox5, "Scan subfolders", true},
        {u->CheckBox1, "Add to SendTo menu", true},
        {u->CheckBox2, "Enable sort of items", true},
        {u->CheckBox3, "Ignore empty lines", true},
        {u->CheckBox4, "Remove empty lines", true},
    };
    for (const ButtonCase& c : buttons) {
        QVERIFY2(c.button->text() == QString::fromUtf8(c.text),
                 qPrintable(c.button->objectName() + ": " + c.button->text()));
        QVERIFY2(c.button->isEnabled() == c.enabled, qPrintable(c.button->objectName()));
        QVERIFY2(!c.button->isChecked(), qPrintable(c.button->objectName()));
    }
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    QCOMPARE(u->Label4->text(), QStringLiteral("-"));
    QCOMPARE(u->Edit1->text(), QString());
    QCOMPARE(u->LabeledEdit15->text(), QString());
    QCOMPARE(u->LabeledEdit16->text(), QStringLiteral("*.*"));
    QCOMPARE(u->Memo1->toPlainText(), QString());
    QCOMPARE(u->Memo2->toPlainText(), QString());
    QVERIFY(MessageBox::shown().isEmpty());
}

QM_GUI_TEST_MAIN(FrameTest)
#include "FrameTest.moc"
