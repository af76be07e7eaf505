// Tests of the window program's frame: start-up with the agreement prompt, the agreement window,
// the main window's start state and layout, the command line, the menus, the About window and
// the home page links. Documents are put next to this test program, which has a folder of its
// own.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>

#include <cstdlib>

#include "BuildSettings.h"
#include "GuiTestSupport.h"
#include "gui/Startup.h"
#include "gui/TextColours.h"
#include "ui_Unit1.h"
#include "ui_uFrmABout.h"
#include "ui_uFrmEULA.h"

using namespace qm;
using namespace qm::test;

namespace {

// The result ends with a separator, so callers append a file name directly; openDocuments checks
// it against applicationDirPath() plus "/" in native separators.
QString AppFolder() {
    return QString::fromStdString(GetAppFolder());
}

// Puts `bytes` next to the program under `name`, or removes whatever is there when `bytes` is
// null. Leaves nothing behind when the object goes.
class TDocumentNextToProgram {
  public:
    // `name` may hold a relative path, as in documentsFromDataFolder. Removing first clears what
    // an aborted run left, so a test that writes nothing starts with the document missing.
    explicit TDocumentNextToProgram(const QString& name) : path_(AppFolder() + name) { Remove(); }
    ~TDocumentNextToProgram() { Remove(); }
    // A failing QVERIFY returns from this helper only: the test is marked as failed but its body
    // runs on. Folders that mkpath creates above the document are not removed by Remove(), so a
    // test that needs new ones has to clear them itself.
    void Write(const QByteArray& bytes) {
        Remove();
        QVERIFY(QDir().mkpath(QFileInfo(path_).absolutePath()));
        QFile file(path_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile object closes as the function ends, which flushes the bytes, so the document
        // is complete on disk once Write returns.
        file.write(bytes);
    }
    void MakeFolder() {
        Remove();
        QVERIFY(QDir().mkpath(path_));
    }
    // Both removals run without asking what is there. QFile::remove just fails on a folder, and
    // removeRecursively has nothing to do once the file is gone or when nothing existed.
    void Remove() {
        QFile::remove(path_);
        QDir(path_).removeRecursively();
    }
    QString path() const { return path_; }

  private:
    QString path_;
};

// sendEvent delivers both events directly and before returning, so this works on a window that is
// neither active nor focused. Tests that depend on where the focus is use ShowActive and
// QTest::keyClick instead.
void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The next widget after `w` in the focus chain that takes focus with the Tab key.
QWidget* NextTabStop(QWidget* w) {
    // The focus chain is a ring, so coming back to `w` means every other widget was tried.
    // Visibility is not asked for, which lets tabOrder follow the chains of tab pages that are not
    // in front.
    for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain()) {
        // Passed over are disabled widgets, those that hand their focus to a proxy, scroll area
        // viewports and Qt's nameless inner widgets. What remains are the controls a user would
        // name as the next stop.
        if ((next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && next->focusProxy() == nullptr &&
            next->isEnabled() && next->objectName() != QLatin1String("qt_scrollarea_viewport") &&
            !next->objectName().isEmpty()) {
            return next;
        }
    }
    return nullptr;
}

// The pixels of `widget` as drawn: how many are exactly navy, and how many are black or a dark
// grey (text drawn in a neutral colour instead of the link's).
struct TInk {
    // The match is exact, so smoothed letter edges, which blend navy with the background, count in
    // neither field.
    int Navy = 0;
    // Only equal red, green and blue below 128 count: (127, 127, 127) does, (128, 128, 128) does
    // not. A light background therefore adds nothing.
    int NeutralDark = 0;
};
TInk InkOf(QWidget* widget) {
    // The loops run over the size of the image, not of the widget, since on a scaled screen the
    // grabbed picture has more pixels than the widget has units.
    const QImage image = widget->grab().toImage();
    TInk ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == QColor(0, 0, 128)) {
                ++ink.Navy;
            } else if (c.red() == c.green() && c.green() == c.blue() && c.red() < 128) {
                ++ink.NeutralDark;
            }
        }
    }
    return ink;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot named without that ending. QVERIFY and QCOMPARE return from the slot at the first failure,
// so clean-up that must happen anyway sits in destructors or scope guards.
class FrameTest : public QObject {
    Q_OBJECT
  private slots:
    void firstStartEndsWithoutAccept_data();
    void firstStartEndsWithoutAccept();
    void acceptStoresAndNextStartAsksNoMore();
    void agreementReadErrorEndsWithOne();
    void agreementWindow();
    void agreementText_data();
    void agreementText();
    void agreementOpensAtStart();
    void agreementEnterPressesFocusedButton();
    void agreementOfOneLongWordOpens();
    void mainWindowStartState();
    void mainWindowLayout();
    void pathBoxHasFocusAtStart();
    void mainWindowKeepsDesignedMinimumSize();
    void tabOrder();
    void tabLeavesTextAreas();
    void menuKeys_data();
    void menuKeys();
    void windowsOpenCentred();
    void commandLine();
    void openDocuments_data();
    void openDocuments();
    void documentsFromDataFolder_data();
    void documentsFromDataFolder();
    void joinFolder();
    void infoCommand();
    void helpAndVersionNeedNoDisplay();
    void homepageLinksOpenSameAddress();
    void homepageLinksLookAlike();
    void coloursReadableOnDarkPalette();
    void aboutWindow();
    void fixedWindowsComeBackWhenMinimised();
    void exitClosesWindow();
};

void FrameTest::firstStartEndsWithoutAccept_data() {
    // A row is a list of actions played in order at the prompt. The last row ends with a key that
    // leaves the window open, yet the same outcome is expected: a prompt that was never answered
    // counts as no acceptance.
    QTest::addColumn<QList<TFrmEULA::TestAction>>("actions");
    using A = TFrmEULA::TestAction;
    QTest::newRow("Decline") << QList<A>{A::Decline};
    QTest::newRow("close command") << QList<A>{A::Close};
    QTest::newRow("Escape, then Decline") << QList<A>{A::Escape, A::Decline};
    QTest::newRow("Escape only") << QList<A>{A::Escape};
}

void FrameTest::firstStartEndsWithoutAccept() {
    QFETCH(QList<TFrmEULA::TestAction>, actions);
    TGuiTestEnvironment env;
    TFrmEULA::setTestActions(actions);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    QCOMPARE(TFrmEULA::shownCount(), 1);
    QVERIFY(!program.MainWindow);
    QVERIFY(!program.About);
    // Not accepting is an orderly end, hence 0; agreementReadErrorEndsWithOne covers the case that
    // ends with 1.
    QCOMPARE(program.ExitCode, 0);
    // A null QString equals an empty one here, so this check accepts both an absent value and an
    // empty value.
    QCOMPARE(env.storedValue("EulaAccepted"), QString());
    QVERIFY(MessageBox::shown().isEmpty());
    // The first read created the empty store.
    QVERIFY(env.storeExists());
}

void FrameTest::acceptStoresAndNextStartAsksNoMore() {
    TGuiTestEnvironment env;
    // A different name is set first so that the later check on applicationName proves StartProgram
    // set it, rather than finding a name left by an earlier test.
    QCoreApplication::setApplicationName("frame-test");
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    {
        TStartedProgram program = StartProgram({"quillmere_gui"});
        QCOMPARE(TFrmEULA::shownCount(), 1);
        QVERIFY(program.MainWindow);
        QCOMPARE(program.ExitCode, 0);
        QCOMPARE(env.storedValue("EulaAccepted"), QStringLiteral("1"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quillmere"));
        QVERIFY(program.About);
        // The global pointer and the owned window have to be the same object; the window exists
        // from the start but stays hidden until asked for.
        QCOMPARE(FrmAbout, program.About.get());
        QVERIFY(!program.About->isVisible());
        QCOMPARE(program.MainWindow->windowTitle(), QStringLiteral("Quillmere v1.2"));
    }
    QCOMPARE(FrmAbout, nullptr);

    // The next start goes on without any window; so does any stored number but 0.
    for (const char* stored : {"1", "2"}) {
        // The environment stays the same through the whole test, so the prompt count is still 1
        // from the first start. Finding 1 again after each of these starts shows that no further
        // prompt appeared.
        env.writeStore({{"EulaAccepted", stored}});
        TStartedProgram again = StartProgram({"quillmere_gui"});
        QVERIFY2(again.MainWindow, stored);
        QVERIFY2(TFrmEULA::shownCount() == 1, stored);
    }
    // A stored 0 means not accepted, so the prompt comes back and the count goes from 1 to 2. The
    // answer is switched to Decline because the one set earlier would accept.
    env.writeStore({{"EulaAccepted", "0"}});
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Decline);
    TStartedProgram declined = StartProgram({"quillmere_gui"});
    QVERIFY(!declined.MainWindow);
    QCOMPARE(TFrmEULA::shownCount(), 2);
    QCOMPARE(env.storedValue("EulaAccepted"), QStringLiteral("0"));
}

void FrameTest::agreementReadErrorEndsWithOne() {
    struct Case {
        const char* Stored;
        const char* Text;
    };
    // "yes" is no number at all, while 4294967296 is 2 to the power of 32, one more than an
    // unsigned 32-bit number can hold. The two failures have different texts.
    const Case cases[] = {
        {"yes", "Invalid data type for 'EulaAccepted'"},
        {"4294967296", "Failed to get data for 'EulaAccepted'"},
    };
    for (const Case& c : cases) {
        // A new environment per case keeps the cases apart: the checks below expect no prompt and
        // exactly one message box each time, which needs records that start empty.
        TGuiTestEnvironment env;
        env.writeStore({{"EulaAccepted", c.Stored}});
        TStartedProgram program = StartProgram({"quillmere_gui"});
        QVERIFY2(!program.MainWindow, c.Stored);
        QVERIFY2(program.ExitCode == 1, c.Stored);
        // No answer is set for the prompt, because a value that cannot be read must stop the start
        // before the agreement is shown.
        QVERIFY2(TFrmEULA::shownCount() == 0, c.Stored);
        const QList<MessageBox::Shown> shown = MessageBox::shown();
        QVERIFY2(shown.size() == 1, c.Stored);
        QCOMPARE(shown[0].Kind, MessageBox::Icon::Critical);
        QCOMPARE(shown[0].Caption, QStringLiteral("Application Error"));
        QCOMPARE(shown[0].Text, QString::fromUtf8(c.Text));
    }
}

void FrameTest::agreementWindow() {
    TGuiTestEnvironment env;
    TFrmEULA form;
    Ui::TFrmEULA* u = form.ui();
    QCOMPARE(form.windowTitle(), QStringLiteral("EULA"));
    QCOMPARE(form.size(), QSize(591, 319));
    // Equal minimum and maximum sizes are what make the window fixed.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    // This flag replaces the default title bar buttons with those named explicitly, so the loop
    // below has to find none of the four hints set.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    for (const Qt::WindowType hint : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint,
                                      Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint}) {
        QVERIFY2(!flags.testFlag(hint), qPrintable(QString::number(hint, 16)));
    }
    QVERIFY(u->RichEdit1->isReadOnly());
    QCOMPARE(u->RichEdit1->geometry(), QRect(16, 16, 561, 249));
    QCOMPARE(u->Button1->text(), QStringLiteral("Accept"));
    QCOMPARE(u->Button1->geometry(), QRect(16, 280, 75, 25));
    QCOMPARE(u->Button2->text(), QStringLiteral("Decline"));
    QCOMPARE(u->Button2->geometry(), QRect(104, 280, 75, 25));
    // A push button in a dialog is an auto-default button unless this is switched off, and Enter
    // pressed elsewhere in the window would then press it. agreementEnterPressesFocusedButton
    // relies on both being off.
    for (const QPushButton* b : {u->Button1, u->Button2}) {
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    }
    QCOMPARE(u->Label1->text(), QStringLiteral(QM_HOMEPAGE));
    // The link ends where it was designed to end (443 + 133) and shows its whole text.
    QCOMPARE(u->Label1->geometry().right() + 1, 443 + 133);
    // An address wider than the designed 133 pixels grows to the left: with a width of 150 the
    // label would start at 426 and still end at 576.
    QVERIFY(u->Label1->x() <= 443);
    QVERIFY(u->Label1->width() >= u->Label1->sizeHint().width());
    QCOMPARE(NextTabStop(u->RichEdit1), u->Button1);
    QCOMPARE(NextTabStop(u->Button1), u->Button2);

    // Escape leaves the window open; a close command from the system declines.
    form.show();
    PressKey(&form, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    form.close();
    QVERIFY(!form.isVisible());
    // The close command must give the same result as the Decline button and store nothing.
    QCOMPARE(form.result(), TFrmEULA::kResultAbort);
    QCOMPARE(env.storedValue("EulaAccepted"), QString());

    // The link opens the home page and the prompt stays.
    form.show();
    QTest::mouseClick(u->Label1, Qt::LeftButton);
    QCOMPARE(Desktop::openedUrls(), QList<QUrl>{QUrl(QStringLiteral(QM_HOMEPAGE))});
    QVERIFY(form.isVisible());
    // This window was made without StartProgram, so the stored 1 below shows that accepting is
    // saved by the window itself and not by the start-up code.
    u->Button1->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), TFrmEULA::kResultOk);
    QCOMPARE(env.storedValue("EulaAccepted"), QStringLiteral("1"));
}

// `kind` says what lies next to the program: a file holding `bytes`, a folder of that name, or
// nothing. `shown` is the text expected in the agreement window.
void FrameTest::agreementText_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // The font table must not appear as text, \par becomes a line break, and \'96 is the en dash
    // in the Windows Western code page, U+2013. The blank after a control word ends that word and
    // is not shown.
    QTest::newRow("rich text") << "file"
                               << QByteArray(
                                      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\b Terms}\\par "
                                      "Use it \\'96 freely.}")
                               << QString::fromUtf8("Terms\nUse it \u2013 freely.");
    // Without the rich text opening the bytes are shown as they are, the last line break included.
    QTest::newRow("plain text") << "file" << QByteArray("Plain terms\nline two\n")
                                << QStringLiteral("Plain terms\nline two\n");
    QTest::newRow("missing") << "missing" << QByteArray() << QString();
    QTest::newRow("a folder") << "folder" << QByteArray() << QString();
}

void FrameTest::agreementText() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    TGuiTestEnvironment env;
    // Declared before the start so that the document is in place when the prompt reads it. For the
    // row "missing" the constructor alone does the work, by removing any leftover.
    TDocumentNextToProgram eula("Eula.rtf");
    if (kind == "file") {
        eula.Write(bytes);
    } else if (kind == "folder") {
        eula.MakeFolder();
    }
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    // The prompt window is gone when StartProgram returns, so its text is taken from the record
    // kept by the class.
    QCOMPARE(TFrmEULA::lastShownText(), shown);
    // Accept works whatever the text.
    QVERIFY(program.MainWindow);
    QVERIFY(MessageBox::shown().isEmpty());
}

void FrameTest::agreementOpensAtStart() {
    TGuiTestEnvironment env;
    // The first pass builds rich text, the second, with an empty head, plain text. Both give
    // "First line" followed by 100 lines of "more", far more than a view 249 pixels high can show.
    for (const QByteArray& head : {QByteArray("{\\rtf1 "), QByteArray()}) {
        TDocumentNextToProgram eula("Eula.rtf");
        QByteArray text = head + "First line";
        for (int i = 0; i < 100; ++i) {
            text += head.isEmpty() ? "\nmore" : "\\par more";
        }
        eula.Write(text + (head.isEmpty() ? "" : "}"));
        TFrmEULA form;
        form.show();
        // Events that show() left in the queue are handled here, so the scroll bar values read
        // below are those of a laid-out view.
        QCoreApplication::processEvents();
        QVERIFY(form.ui()->RichEdit1->toPlainText().startsWith("First line\nmore"));
        QCOMPARE(form.ui()->RichEdit1->textCursor().position(), 0);
        QCOMPARE(form.ui()->RichEdit1->verticalScrollBar()->value(), 0);
        // This gives the check for 0 above its meaning: a text that fitted the view would have a
        // scroll bar at 0 wherever the cursor had been left.
        QVERIFY(form.ui()->RichEdit1->verticalScrollBar()->maximum() > 0);
    }
}

void FrameTest::agreementEnterPressesFocusedButton() {
    TGuiTestEnvironment env;
    {
        TFrmEULA form;
        Ui::TFrmEULA* u = form.ui();
        ShowActive(&form);
        // Enter in the text view presses nothing: no button is a default button.
        u->RichEdit1->setFocus();
        QTest::keyClick(u->RichEdit1, Qt::Key_Return);
        QVERIFY(form.isVisible());
        u->Button2->setFocus();
        // The key goes to Decline, which has the focus, and the result has to be that of Decline:
        // Enter presses the focused button, not a fixed one.
        QTest::keyClick(u->Button2, Qt::Key_Return);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), TFrmEULA::kResultAbort);
        QCOMPARE(env.storedValue("EulaAccepted"), QString());
    }
    TFrmEULA form;
    ShowActive(&form);
    form.ui()->Button1->setFocus();
    // Key_Enter with the keypad modifier is the Enter key of the number pad, which Qt reports
    // separately from Key_Return used above. Both have to press a button.
    QTest::keyClick(form.ui()->Button1, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), TFrmEULA::kResultOk);
    QCOMPARE(env.storedValue("EulaAccepted"), QStringLiteral("1"));
}

void FrameTest::agreementOfOneLongWordOpens() {
    // One paragraph without a blank, its format changing at every character: 64,000 runs. Laying
    // the paragraph out again per run, or rescanning the rest of the word for every line of the
    // view, takes far longer than the test may run; done once, a few seconds.
    TGuiTestEnvironment env;
    TDocumentNextToProgram eula("Eula.rtf");
    QByteArray rtf = "{\\rtf1 ";
    for (int i = 0; i < 64000; ++i) {
        rtf += "{\\b a}{\\i b}";
    }
    eula.Write(rtf + "}");
    TFrmEULA form;
    form.show();
    QCoreApplication::processEvents();
    const QString text = form.ui()->RichEdit1->toPlainText();
    // Two letters for each of 64,000 rounds make 128,000 characters, so nothing was cut off or
    // separated by a line break.
    QCOMPARE(text.size(), 128000);
    QVERIFY2(text.startsWith("abab") && text.endsWith("abab"), qPrintable(text.left(20)));
    // A sideways scroll range means the word ran on past the edge of the view instead of being
    // broken to fit.
    QVERIFY(form.ui()->RichEdit1->horizontalScrollBar()->maximum() > 0);
}

void FrameTest::mainWindowStartState() {
    TGuiTestEnvironment env;
    // createForm gives the main window alone, without the start-up path and its agreement prompt.
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();

    QCOMPARE(form->windowTitle(), QStringLiteral("Quillmere v1.2"));
    QCOMPARE(u->PageControl1->count(), 4);
    // The blanks around the captions are part of the texts. Pages stand in the order 1, 4, 2, 3 by
    // object name, so an index must not be derived from the number in a name.
    const QStringList pages = {QStringLiteral("  File  "), QStringLiteral("  File Scan  "),
                               QStringLiteral("  String  "), QStringLiteral("  Settings  ")};
    const QStringList names = {"TabSheet1", "TabSheet4", "TabSheet2", "TabSheet3"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(u->PageControl1->tabText(i), pages[i]);
        QCOMPARE(u->PageControl1->widget(i)->objectName(), names[i]);
    }
    QCOMPARE(u->PageControl1->currentIndex(), 0);

    struct ButtonCase {
        QAbstractButton* Button;
        const char* Text;
        bool Enabled;
    };
    // The two "Sort" buttons differ: the one on the String page can be pressed from the start, the
    // one on the File page cannot. Both "Fix" buttons and "Stop" also begin disabled.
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
        QVERIFY2(c.Button->text() == QString::fromUtf8(c.Text),
                 qPrintable(c.Button->objectName() + ": " + c.Button->text()));
        QVERIFY2(c.Button->isEnabled() == c.Enabled, qPrintable(c.Button->objectName()));
        // This matters for the check boxes; a plain push button is not checkable and reports false
        // in any case.
        QVERIFY2(!c.Button->isChecked(), qPrintable(c.Button->objectName()));
    }
    QCOMPARE(u->Label1->text(), QStringLiteral("Select File:"));
    QCOMPARE(u->Label3->text(), QStringLiteral("Insert String:"));
    QCOMPARE(u->LabeledEdit15Label->text(), QStringLiteral("Select Directory:"));
    QCOMPARE(u->LabeledEdit16Label->text(), QStringLiteral("Mask:"));
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    QCOMPARE(u->Label4->text(), QStringLiteral("-"));
    QCOMPARE(u->Label5->text(), QStringLiteral(QM_HOMEPAGE));
    QCOMPARE(u->Edit1->text(), QString());
    QCOMPARE(u->LabeledEdit15->text(), QString());
    QCOMPARE(u->LabeledEdit16->text(), QStringLiteral("*.*"));
    QCOMPARE(u->Memo1->toPlainText(), QString());
    QCOMPARE(u->Memo2->toPlainText(), QString());
    QVERIFY(form->acceptDrops());
    QVERIFY(!form->windowIcon().isNull());
    // QIcon may return a smaller pixmap than asked for but does not scale one up, so getting 32 by
    // 32 shows that the icon has a picture of at least that size.
    QCOMPARE(form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    QVERIFY(MessageBox::shown().isEmpty());

    // The menu bar: two menus with their items, in order, without shortcut keys.
    const QList<QAction*> menus = u->MainMenu1->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("Menu"));
    QCOMPARE(menus[1]->text(), QStringLiteral("Help"));
    // The first three captions belong to the first menu and the last two to Help. Joining the
    // lists checks order and number for both at once.
    const QList<QAction*> items = u->Menu1->actions() + u->Help1->actions();
    const QStringList captions = {"Open Changelog", "Open EULA", "Exit", "Homepage", "About"};
    QCOMPARE(items.size(), captions.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(items[i]->text(), captions[i]);
        QVERIFY(items[i]->shortcut().isEmpty());
    }
}

void FrameTest::mainWindowLayout() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    struct Place {
        QWidget* Widget;
        QWidget* Page;
        QRect Rect;  // an empty size: only the place is designed (self-sizing label)
    };
    // Positions are relative to the page named in the second column, which is why the loop checks
    // the parent before the position.
    const Place places[] = {
        {u->Label1, u->TabSheet1, QRect(16, 24, 0, 0)},
        {u->Edit1, u->TabSheet1, QRect(16, 40, 313, 25)},
        {u->Button1, u->TabSheet1, QRect(336, 40, 25, 25)},
        {u->Button2, u->TabSheet1, QRect(368, 40, 73, 25)},
        {u->Button3, u->TabSheet1, QRect(448, 40, 73, 25)},
        {u->Button7, u->TabSheet1, QRect(528, 40, 75, 25)},
        {u->Label2, u->TabSheet1, QRect(16, 77, 0, 0)},
        {u->LabeledEdit15, u->TabSheet4, QRect(16, 40, 321, 25)},
        {u->LabeledEdit15Label, u->TabSheet4, QRect(16, 24, 0, 0)},
        {u->Button10, u->TabSheet4, QRect(344, 40, 27, 25)},
        {u->LabeledEdit16, u->TabSheet4, QRect(376, 40, 57, 25)},
        {u->LabeledEdit16Label, u->TabSheet4, QRect(376, 24, 0, 0)},
        {u->Button8, u->TabSheet4, QRect(440, 40, 81, 25)},
        {u->Button14, u->TabSheet4, QRect(528, 40, 81, 25)},
        {u->Memo2, u->TabSheet4, QRect(16, 72, 593, 201)},
        {u->CheckBox5, u->TabSheet4, QRect(16, 280, 593, 17)},
        {u->Label3, u->TabSheet2, QRect(16, 16, 0, 0)},
        {u->Memo1, u->TabSheet2, QRect(16, 34, 593, 223)},
        {u->Button4, u->TabSheet2, QRect(16, 272, 81, 25)},
        {u->Button5, u->TabSheet2, QRect(104, 272, 81, 25)},
        {u->Button6, u->TabSheet2, QRect(192, 272, 75, 25)},
        {u->Label4, u->TabSheet2, QRect(288, 277, 0, 0)},
        {u->CheckBox1, u->TabSheet3, QRect(24, 24, 513, 17)},
        {u->CheckBox2, u->TabSheet3, QRect(24, 48, 513, 17)},
        {u->CheckBox3, u->TabSheet3, QRect(24, 72, 513, 17)},
        {u->CheckBox4, u->TabSheet3, QRect(24, 96, 513, 17)},
        {u->PageControl1, u->centralwidget, QRect(16, 24, 633, 345)},
    };
    for (const Place& p : places) {
        const QString name = p.Widget->objectName();
        QVERIFY2(p.Widget->parentWidget() == p.Page, qPrintable(name));
        QVERIFY2(p.Widget->pos() == p.Rect.topLeft(), qPrintable(name));
        // QSize::isEmpty() is true when either side is 0 or less, so entries written with 0, 0
        // have only their position compared.
        if (!p.Rect.size().isEmpty()) {
            QVERIFY2(p.Widget->size() == p.Rect.size(), qPrintable(name));
        }
    }
    // The home page link ends where it was designed to end (450 + 133) and shows its whole text.
    QCOMPARE(u->Label5->parentWidget(), u->centralwidget);
    QCOMPARE(u->Label5->y(), 8);
    QCOMPARE(u->Label5->geometry().right() + 1, 450 + 133);
    QVERIFY(u->Label5->width() >= u->Label5->sizeHint().width());
    // Resizing the window moves and sizes nothing.
    form->show();
    // The page control and the text area must keep their places although the window is now much
    // larger, which shows that no layout manages them.
    form->resize(900, 700);
    QCoreApplication::processEvents();
    QCOMPARE(u->PageControl1->geometry(), QRect(16, 24, 633, 345));
    QCOMPARE(u->Memo2->geometry(), QRect(16, 72, 593, 201));

    // Fonts and looks.
    QCOMPARE(form->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(form->font().pointSize(), 8);
    QCOMPARE(u->Edit1->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(u->Button1->font().family(), QStringLiteral("Arial"));
    QCOMPARE(u->Button10->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(u->Memo2->font().family(), QStringLiteral("MS Sans Serif"));
    for (QWidget* bold :
         std::initializer_list<QWidget*>{u->Label1, u->Button2, u->Button3, u->Button7, u->Button8,
                                         u->Label3, u->Button4, u->Button5, u->Button6}) {
        QVERIFY2(bold->font().bold(), qPrintable(bold->objectName()));
        QVERIFY2(bold->font().family() == QStringLiteral("Courier New"),
                 qPrintable(bold->objectName()));
    }
    for (QWidget* plain : std::initializer_list<QWidget*>{u->Label2, u->Button14, u->Label4,
                                                          u->CheckBox1, u->Button1}) {
        QVERIFY2(!plain->font().bold(), qPrintable(plain->objectName()));
    }
    QCOMPARE(u->Label5->font().family(), QStringLiteral("MS Sans Serif"));
    QVERIFY(u->Label5->font().bold());
    QVERIFY(u->Label5->font().underline());
    // Exactly navy is expected only with the light palette; coloursReadableOnDarkPalette covers
    // the other case and puts the palette back afterwards.
    QCOMPARE(u->Label5->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QCOMPARE(u->Label5->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(u->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(u->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(u->Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(u->Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(u->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(u->Memo2->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

void FrameTest::pathBoxHasFocusAtStart() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    // This is null when no window of the program is active, so the message has to allow for that.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus == u->Edit1, qPrintable(focus ? focus->objectName() : QStringLiteral("<none>")));
    // Typed text arrives without a Tab first.
    QTest::keyClicks(QApplication::focusWidget(), "typed.txt");
    QCOMPARE(u->Edit1->text(), QStringLiteral("typed.txt"));
}

void FrameTest::mainWindowKeepsDesignedMinimumSize() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    const QSize designed(658, 403);
    QCOMPARE(form->size(), designed);
    QCOMPARE(form->minimumSize(), designed);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Both sides are below the minimum, so resize is expected to stop at 658 by 403.
    form->resize(300, 150);
    QCOMPARE(form->size(), designed);
    // Every working control and the link stay inside the window.
    for (QWidget* w : std::initializer_list<QWidget*>{u->Button2, u->Button3, u->Button7, u->Label5,
                                                      u->PageControl1}) {
        // The buttons lie on a tab page and their own positions are relative to it. mapTo converts
        // the corner to window coordinates before it is compared with the window's rectangle.
        const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        QVERIFY2(form->rect().contains(inWindow), qPrintable(w->objectName()));
    }
}

void FrameTest::tabOrder() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    // Enabled controls only: a disabled control takes no focus and is passed over.
    for (QWidget* w :
         std::initializer_list<QWidget*>{u->Button3, u->Button7, u->Button14, u->Button5}) {
        w->setEnabled(true);
    }
    // The order is not always left to right: the scan page begins with its result area, and
    // Button8 comes before Button10 although it stands further right.
    const QList<QList<QWidget*>> chains = {
        {u->Edit1, u->Button1, u->Button2, u->Button3, u->Button7},
        {u->Memo2, u->LabeledEdit15, u->LabeledEdit16, u->Button8, u->Button10, u->Button14,
         u->CheckBox5},
        {u->Memo1, u->Button4, u->Button5, u->Button6},
        {u->CheckBox1, u->CheckBox2, u->CheckBox3, u->CheckBox4},
    };
    for (const QList<QWidget*>& chain : chains) {
        // Neighbours are compared in pairs, so a chain of five controls gives four checks. Where
        // the last control of a page leads is not checked.
        for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
            QWidget* next = NextTabStop(chain[i]);
            QVERIFY2(next == chain[i + 1],
                     qPrintable(chain[i]->objectName() + " -> " +
                                (next ? next->objectName() : QStringLiteral("<none>"))));
        }
    }
}

void FrameTest::tabLeavesTextAreas() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    struct Case {
        QWidget* Page;
        QPlainTextEdit* Area;
        QWidget* Next;
    };
    for (const Case& c : {Case{u->TabSheet2, u->Memo1, u->Button4},
                          Case{u->TabSheet4, u->Memo2, u->LabeledEdit15}}) {
        const QString name = c.Area->objectName();
        // A widget on a hidden page cannot take the focus, so the page comes to the front first.
        u->PageControl1->setCurrentWidget(c.Page);
        c.Area->setPlainText("text");
        c.Area->setFocus();
        QCOMPARE(QApplication::focusWidget(), c.Area);
        // A plain text editor normally takes Tab as a character. Here it has to move on to the
        // next control instead, and the text check at the end of the loop would notice a typed
        // tab.
        QTest::keyClick(c.Area, Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() == c.Next, qPrintable(name + ": Tab"));

        // Shift+Tab goes back to the row of tabs, the control before the page's first.
        c.Area->setFocus();
        // Qt delivers Shift+Tab as its own key, Key_Backtab, with the Shift modifier set. The
        // target is the focus proxy of the tab widget, which is its tab bar.
        QTest::keyClick(c.Area, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(QApplication::focusWidget() == u->PageControl1->focusProxy(),
                 qPrintable(name + ": Shift+Tab"));
        QVERIFY2(c.Area->toPlainText() == "text", qPrintable(name + ": " + c.Area->toPlainText()));
    }
}

void FrameTest::menuKeys_data() {
    QTest::addColumn<QString>("target");  // the object name of the widget with the focus
    QTest::addColumn<QString>("keys");
    // False marks keys that must not open the menu, mainly those where Alt is held for something
    // else.
    QTest::addColumn<bool>("opens");
    QTest::newRow("F10 in the path box") << "Edit1"
                                         << "F10" << true;
    QTest::newRow("F10 in the text area") << "Memo1"
                                          << "F10" << true;
    QTest::newRow("F10 on a button") << "Button2"
                                     << "F10" << true;
    QTest::newRow("a lone Alt") << "Edit1"
                                << "Alt" << true;
    QTest::newRow("Alt with a letter") << "Edit1"
                                       << "Alt+X" << false;
    QTest::newRow("Alt with a click") << "Edit1"
                                      << "Alt+click" << false;
    QTest::newRow("Shift+F10") << "Edit1"
                               << "Shift+F10" << false;
}

void FrameTest::menuKeys() {
    QFETCH(QString, target);
    QFETCH(QString, keys);
    QFETCH(bool, opens);
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    auto* widget = form->findChild<QWidget*>(target);
    QVERIFY(widget != nullptr);
    // The targets are direct children of their pages, as mainWindowLayout checks, so the parent is
    // the page to bring forward. Without this, Memo1 would stay hidden and could not take the
    // focus.
    u->PageControl1->setCurrentWidget(widget->parentWidget());
    widget->setFocus();

    if (keys == "F10") {
        QTest::keyClick(widget, Qt::Key_F10);
    } else if (keys == "Alt") {
        // Press and release follow each other with nothing in between; that is what makes this a
        // lone Alt.
        QTest::keyClick(widget, Qt::Key_Alt);
    } else if (keys == "Alt+X") {
        // keyClick also sends the press and release of the modifier, so the window sees Alt down,
        // X, Alt up. The release must not be taken for a lone Alt.
        QTest::keyClick(widget, Qt::Key_X, Qt::AltModifier);
    } else if (keys == "Alt+click") {
        // Press and release are sent separately so that the click falls between them, as when a
        // user holds Alt while clicking.
        QTest::keyPress(widget, Qt::Key_Alt);
        QTest::mouseClick(widget, Qt::LeftButton);
        QTest::keyRelease(widget, Qt::Key_Alt);
    } else if (keys == "Shift+F10") {
        QTest::keyClick(widget, Qt::Key_F10, Qt::ShiftModifier);
    }

    QCOMPARE(u->Menu1->isVisible(), opens);
    QVERIFY(!u->Help1->isVisible());
    if (opens) {
        QCOMPARE(u->MainMenu1->activeAction(), u->Menu1->menuAction());
        // A menu opened by key has its first item selected, so the arrow keys and Enter work from
        // there at once.
        QCOMPARE(u->Menu1->activeAction(), u->OpenChangelog1);
        // An open popup takes the keyboard and mouse input of the program, so it is closed before
        // the window is destroyed and the next row starts.
        u->Menu1->hide();
    }
    // The captions keep their designed texts: no accelerator characters.
    QCOMPARE(u->Menu1->title(), QStringLiteral("Menu"));
    QCOMPARE(u->Help1->title(), QStringLiteral("Help"));
    if (keys == "F10") {  // F10 types nothing and presses nothing
        QCOMPARE(u->Edit1->text(), QString());
        QCOMPARE(u->Memo1->toPlainText(), QString());
        QVERIFY(MessageBox::shown().isEmpty());
    }
}

void FrameTest::windowsOpenCentred() {
    TGuiTestEnvironment env;
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    QVERIFY(program.MainWindow);
    TFrmEULA eula;
    // The available area leaves out task bars and docks, so its centre can differ from the centre
    // of the whole screen.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const QList<QWidget*> windows = {&eula, program.MainWindow.get(), program.About.get()};
    for (QWidget* window : windows) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QPoint off = window->frameGeometry().center() - centre;
        // One unit in total is allowed, since an odd difference in size leaves half a pixel to
        // round. An offset of (1, 0) passes, while (1, 1) adds up to 2 and fails.
        QVERIFY2(off.manhattanLength() <= 1,
                 qPrintable(QStringLiteral("%1 is off the centre by %2, %3")
                                .arg(window->objectName())
                                .arg(off.x())
                                .arg(off.y())));
        window->hide();
    }
}

void FrameTest::commandLine() {
    TGuiTestEnvironment env;
    const QString file = env.root() + "/list.txt";
#ifdef _WIN32  // no quotes in Windows file names
    const QString blanks = env.root() + "/with blanks 'and' quotes.txt";
#else
    const QString blanks = env.root() + "/with blanks 'and' \"quotes\".txt";
#endif
    for (const QString& f : {file, blanks}) {
        QFile out(f);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("b\r\na\r\nb\r\n");
    }
    struct Case {
        const char* Name;
        QStringList Arguments;
        QString PathBox;
    };
    // The path box is filled when there is exactly one argument and it names an existing file; it
    // then holds the argument unchanged. Folders, missing names and a second argument leave it
    // empty rather than raising an error.
    const QList<Case> cases = {
        {"one file", {file}, file},
        {"one file with blanks and quotes", {blanks}, blanks},
        {"no argument", {}, QString()},
        {"two files", {file, blanks}, QString()},
        {"a folder", {env.root()}, QString()},
        {"nothing under that name", {env.root() + "/missing.txt"}, QString()},
        {"a blank before the name", {" " + file}, QString()},
#ifdef _WIN32  // Windows drops blanks at the end of a name: it names the same file
        {"a blank after the name", {file + " "}, file + " "},
#else
        {"a blank after the name", {file + " "}, QString()},
#endif
        {"an empty argument", {QString()}, QString()},
    };
    for (const Case& c : cases) {
        // The list holds the arguments alone, without the program name in front.
        auto form = env.createForm({}, c.Arguments);
        QVERIFY2(form->ui()->Edit1->text() == c.PathBox, c.Name);
        QVERIFY2(form->ui()->PageControl1->currentIndex() == 0, c.Name);
    }
}

void FrameTest::openDocuments_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("Changelog") << "Changelog.txt";
    QTest::newRow("EULA") << "Eula.rtf";
}

void FrameTest::openDocuments() {
    QFETCH(QString, name);
    TGuiTestEnvironment env;
    auto form = env.createForm();
    QAction* item = name == "Changelog.txt" ? form->ui()->OpenChangelog1 : form->ui()->OpenEULA1;
    QCOMPARE(AppFolder(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/"));
    // The constructor clears the place, which sets up the first case, a missing document.
    TDocumentNextToProgram document(name);

    item->trigger();  // missing: nothing happens
    QVERIFY(Desktop::openedUrls().isEmpty());
    document.MakeFolder();  // a folder of that name counts as missing
    item->trigger();
    QVERIFY(Desktop::openedUrls().isEmpty());

    // Write removes the folder made above before it creates the file under the same name.
    document.Write("text\n");
    item->trigger();
    QCOMPARE(Desktop::openedUrls(), QList<QUrl>{QUrl::fromLocalFile(document.path())});

    // Found next to the program whatever the current folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(env.root()));
    item->trigger();
    // The folder is restored before the comparisons, since a failing one returns at once and would
    // leave later tests running in this test's temporary folder.
    QVERIFY(QDir::setCurrent(before));
    // The record of opened addresses grows through the test, so the second opening is found at
    // index 1.
    QCOMPARE(Desktop::openedUrls().size(), 2);
    QCOMPARE(Desktop::openedUrls().at(1), QUrl::fromLocalFile(document.path()));
    QVERIFY(MessageBox::shown().isEmpty());
}

void FrameTest::documentsFromDataFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("Changelog") << "Changelog.txt";
    QTest::newRow("EULA") << "Eula.rtf";
}

// An installed program finds its documents in the data folder when none lie beside it.
void FrameTest::documentsFromDataFolder() {
    QFETCH(QString, name);
    TGuiTestEnvironment env;
    const QString dataFolder = QDir::cleanPath(AppFolder() + QM_DOCUMENTS_FROM_PROGRAM) + "/";
    // Declared before the two document objects, so it runs after their destructors, when only
    // folders are left. rmdir removes the parent only when it is empty, which spares one that
    // holds other things.
    const auto removeDataFolder = qScopeGuard([&] {
        QDir(dataFolder).removeRecursively();
        // cleanPath takes off the final slash first. For "/x/share/q/" this gives "/x/share/q" and
        // then the parent "/x/share"; with the slash kept, absolutePath would name the folder
        // itself.
        QDir().rmdir(QFileInfo(QDir::cleanPath(dataFolder)).absolutePath());
    });
    auto form = env.createForm();
    QAction* item = name == "Changelog.txt" ? form->ui()->OpenChangelog1 : form->ui()->OpenEULA1;
    // The constructor makes sure no copy lies beside the program, otherwise the data folder would
    // not be consulted at all.
    TDocumentNextToProgram beside(name);
    TDocumentNextToProgram installed(QM_DOCUMENTS_FROM_PROGRAM + name);
    const QUrl installedUrl = QUrl::fromLocalFile(dataFolder + name);

    installed.MakeFolder();  // a folder there counts as missing too
    item->trigger();
    QVERIFY(Desktop::openedUrls().isEmpty());

    installed.Write("installed\n");
    item->trigger();
    QCOMPARE(Desktop::openedUrls(), QList<QUrl>{installedUrl});
    // The agreement is also read by its own window, so menu and window have to find the same copy.
    // The changelog is only opened from the menu.
    if (name == "Eula.rtf") {
        TFrmEULA eula;
        QCOMPARE(eula.ui()->RichEdit1->toPlainText(), QStringLiteral("installed\n"));
    }

    beside.Write("beside\n");  // the copy beside the program comes first
    item->trigger();
    QCOMPARE(Desktop::openedUrls().at(1), QUrl::fromLocalFile(beside.path()));
    if (name == "Eula.rtf") {
        TFrmEULA eula;
        QCOMPARE(eula.ui()->RichEdit1->toPlainText(), QStringLiteral("beside\n"));
    }
}

void FrameTest::joinFolder() {
    struct Case {
        const char* Folder;
        const char* Relative;
        const char* Joined;
    };
    // For "/opt/q/bin/" and "../../share/./q" the two steps up take off "bin" and "q", "share" is
    // added, "." is dropped and "q" follows: "/opt/share/q/". Steps above the root are ignored,
    // double slashes count as one, and each result ends with a separator.
    const Case cases[] = {
        {"/usr/bin/", "../share/quillmere", "/usr/share/quillmere/"},
        {"/usr/bin/", "../share/quillmere/", "/usr/share/quillmere/"},
        {"/opt/q/bin/", "../../share/./q", "/opt/share/q/"},
        {"/bin/", "../../../x", "/x/"},
        {"/a/", "", "/a/"},
        {"/a/", "b//c/.", "/a/b/c/"},
#ifdef _WIN32  // the program's own folder comes with backslashes
        {"C:\\q\\bin\\", "../share/q", "C:\\q\\share/q/"},
        {"C:\\bin\\", "../../x", "C:\\x/"},
#endif
    };
    for (const Case& c : cases) {
        const std::string joined = JoinFolder(c.Folder, c.Relative);
        QVERIFY2(joined == c.Joined,
                 qPrintable(QString("%1 + %2 -> %3")
                                .arg(c.Folder, c.Relative, QString::fromStdString(joined))));
    }
}

void FrameTest::infoCommand() {
    struct Case {
        QList<const char*> Args;
        TInfoCommand Command;
    };
    // An option counts only when it is the sole argument and matches exactly, in case and without
    // extra blanks. Whatever else is given is left to the normal start, where it may be a file
    // name.
    const Case cases[] = {
        {{"quillmere_gui", "--help"}, TInfoCommand::Help},
        {{"quillmere_gui", "--version"}, TInfoCommand::Version},
        {{"quillmere_gui"}, TInfoCommand::None},
        {{"quillmere_gui", "--help", "--version"}, TInfoCommand::None},
        {{"quillmere_gui", "file.txt", "--help"}, TInfoCommand::None},
        {{"quillmere_gui", "-h"}, TInfoCommand::None},
        {{"quillmere_gui", "--HELP"}, TInfoCommand::None},
        {{"quillmere_gui", "--help "}, TInfoCommand::None},
        {{"quillmere_gui", "/tmp/words.txt"}, TInfoCommand::None},
    };
    for (const Case& c : cases) {
        QStringList shown;
        for (const char* a : c.Args) {
            shown << a;
        }
        // The list serves as the argument array and has no null pointer at its end, so InfoCommand
        // is held to the count it is given.
        QVERIFY2(InfoCommand(static_cast<int>(c.Args.size()), c.Args.data()) == c.Command,
                 qPrintable(shown.join(' ')));
    }
}

// The real program prints its help and version with no display to open and no settings
// touched, and reports a standard output that cannot be written.
void FrameTest::helpAndVersionNeedNoDisplay() {
    TGuiTestEnvironment env;
    const QString program = qEnvironmentVariable("QM_TEST_BINARY_DIR") + "/gui/quillmere_gui";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both display variables gone and the xcb platform forced, a program that created its
    // application object first would fail to connect to a display instead of printing.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const std::pair<QString, std::string> cases[] = {{"--help", HelpText()},
                                                     {"--version", VersionText()}};
    for (const auto& [argument, text] : cases) {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(program, {argument});
        // A program that cannot be started also makes this false, for instance when the variable
        // with the build folder is not set.
        QVERIFY2(run.waitForFinished(30000), qPrintable(argument));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 qPrintable(argument + ": " + run.readAllStandardError()));
        QCOMPARE(run.readAllStandardOutput().toStdString(), text);
        QCOMPARE(run.readAllStandardError(), QByteArray());

#ifndef _WIN32  // Windows has no device that is always full
        // Writing to /dev/full fails as on a full disk. The redirection stays with the QProcess
        // object, so each round of the loop makes a new one for its first, captured run.
        run.setStandardOutputFile(QStringLiteral("/dev/full"));
        run.start(program, {argument});
        QVERIFY2(run.waitForFinished(30000), qPrintable(argument));
        QCOMPARE(run.exitCode(), 1);
        // Only the start of the message is compared; the text that follows it is left open.
        QVERIFY2(run.readAllStandardError().startsWith("Cannot write to standard output. "),
                 qPrintable(argument));
#endif
    }
    QVERIFY(QString::fromStdString(HelpText()).startsWith("Usage: quillmere_gui [FILE]\n"));
    QVERIFY(QString::fromStdString(VersionText()).startsWith("quillmere_gui (Quillmere) 1.2\n"));
    // Nothing else of the program ran: no settings store was even opened.
    QVERIFY(!env.storeExists());
}

void FrameTest::homepageLinksOpenSameAddress() {
    TGuiTestEnvironment env;
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    QVERIFY(program.MainWindow);
    program.MainWindow->show();
    // The menu item, the main window's link and the About window's link each add one entry, which
    // gives the three equal addresses expected below.
    program.MainWindow->ui()->Homepage1->trigger();
    QTest::mouseClick(program.MainWindow->ui()->Label5, Qt::LeftButton);
    program.About->show();
    QTest::mouseClick(program.About->ui()->Label3, Qt::LeftButton);
    // A right click is no link click.
    QTest::mouseClick(program.About->ui()->Label3, Qt::RightButton);
    const QUrl home(QStringLiteral(QM_HOMEPAGE));
    QVERIFY(home.isValid());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    QCOMPARE(Desktop::openedUrls(), (QList<QUrl>{home, home, home}));
}

void FrameTest::homepageLinksLookAlike() {
    TGuiTestEnvironment env;
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    QVERIFY(program.MainWindow);
    TFrmEULA eula;
    program.MainWindow->show();
    program.About->show();
    eula.show();
    const QList<TLinkLabel*> links = {program.MainWindow->ui()->Label5, eula.ui()->Label1,
                                      program.About->ui()->Label3};
    // The main window's link is the pattern the other two are compared with.
    const QFont look = links[0]->font();
    for (TLinkLabel* link : links) {
        const QString name = link->window()->objectName() + "." + link->objectName();
        const TInk ink = InkOf(link);
        // Navy pixels alone would not be enough: the absence of dark grey shows that no part of
        // the link, its underline included, was drawn in the normal text colour.
        QVERIFY2(ink.Navy > 0 && ink.NeutralDark == 0,
                 qPrintable(QStringLiteral("%1: %2 navy pixels, %3 black or grey")
                                .arg(name)
                                .arg(ink.Navy)
                                .arg(ink.NeutralDark)));
        QVERIFY2(link->font().family() == look.family(), qPrintable(name));
        QVERIFY2(link->font().pointSize() == look.pointSize(), qPrintable(name));
        QVERIFY2(link->font().bold() && link->font().underline(), qPrintable(name));
        QVERIFY2(link->cursor().shape() == Qt::PointingHandCursor, qPrintable(name));
    }
}

namespace {
// The colours of `widget` as drawn in its window: the background (its most common colour) and
// the ink (the colour that stands out most from it).
struct TRendered {
    QColor Background;
    QColor Ink;
};
TRendered RenderedColours(QWidget* widget) {
    QWidget* window = widget->window();
    // The whole window is drawn, so the label appears on the background it really has there.
    const QImage image = window->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    // The picture is in device pixels. At a ratio of 2, a label at (10, 20) of 50 by 10 is found
    // at (20, 40) with 100 by 20.
    const QRect rect(widget->mapTo(window, QPoint(0, 0)) * scale, widget->size() * scale);
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    TRendered out;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            out.Background = QColor::fromRgb(it.key());
        }
    }
    // Starting from 0 lets the background colour itself take part. A label that shows only one
    // colour then gets the same value for ink and background, and the contrast check of the caller
    // fails.
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = ContrastRatio(QColor::fromRgb(it.key()), out.Background);
        if (ratio > best) {
            best = ratio;
            out.Ink = QColor::fromRgb(it.key());
        }
    }
    return out;
}
}  // namespace

void FrameTest::coloursReadableOnDarkPalette() {
    TGuiTestEnvironment env;
    const QString file = env.root() + "/dups.txt";
    WriteFile(file, "a\na\n");
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    TForm1* form = program.MainWindow.get();
    Ui::TForm1* u = form->ui();
    // Both results are produced before the palette changes, so the labels must recolour text they
    // already show. Two equal lines in the file give the alert, two different ones in the text
    // area the neutral message.
    u->Edit1->setText(file);
    u->Button2->click();
    u->Memo1->setPlainText("a\nb\n");
    u->Button4->click();
    QCOMPARE(u->Label2->text(), QStringLiteral("Found 1 duplicate lines."));
    QCOMPARE(u->Label4->text(), QStringLiteral("No duplicate lines found."));
    // On the light background the designed colours.
    QCOMPARE(TextColour(u->Label2), kRed);
    QCOMPARE(TextColour(u->Label4), kBlack);
    QCOMPARE(TextColour(u->Label5), QColor(0, 0, 128));

    // The desktop switches to a dark theme while the windows are open; the agreement window
    // is opened under it.
    const QPalette light = QApplication::palette();
    // The palette belongs to the whole application; the guard restores it even when a check fails
    // and leaves the test early.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(light); });
    QApplication::setPalette(DarkPalette());
    TFrmEULA eula;
    enum class Meaning { Alert, Plain, Link };
    struct Case {
        QWidget* Label;
        QWidget* Page;  // the page to show first, if any
        Meaning Means;
    };
    const Case cases[] = {
        {u->Label2, u->TabSheet1, Meaning::Alert},
        {u->Label4, u->TabSheet2, Meaning::Plain},
        {u->Label5, nullptr, Meaning::Link},
        {eula.ui()->Label1, nullptr, Meaning::Link},
        {program.About->ui()->Label3, nullptr, Meaning::Link},
    };
    for (const Case& c : cases) {
        const QString name = c.Label->window()->objectName() + "." + c.Label->objectName();
        // A label on a page that is not in front is not drawn, so it would be missing from the
        // window's picture.
        if (c.Page != nullptr) {
            u->PageControl1->setCurrentWidget(c.Page);
        }
        c.Label->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.Label->window()));
        const TRendered drawn = RenderedColours(c.Label);
        const double ratio = ContrastRatio(drawn.Ink, drawn.Background);
        const QString seen = QStringLiteral("%1: ink %2 on %3, contrast %4")
                                 .arg(name, drawn.Ink.name(), drawn.Background.name())
                                 .arg(ratio, 0, 'f', 2);
        // The measured colours are logged for passing cases as well, so a small change in contrast
        // can be followed in the test output.
        qInfo("%s", qPrintable(seen));
        // Without this, a window that had ignored the palette change could pass the contrast check
        // with dark text on its old light background.
        QVERIFY2(IsDarkBackground(drawn.Background), qPrintable(seen));
        QVERIFY2(ratio >= 4.5, qPrintable(seen));
        // Each keeps its meaning: red, a link's blue, the neutral text colour.
        const QColor ink = drawn.Ink;
        switch (c.Means) {
            case Meaning::Alert:
                // The margin demands a clear red while allowing a lightened one: (255, 120, 120)
                // passes, since 255 is above 180.
                QVERIFY2(ink.red() > ink.green() + 60 && ink.red() > ink.blue() + 60,
                         qPrintable(seen));
                break;
            case Meaning::Link:
                // Blue is compared with red only, because a light blue may carry much green: (100,
                // 200, 255) passes here but would fail the same margin against green.
                QVERIFY2(ink.blue() > ink.red() + 60, qPrintable(seen));
                break;
            case Meaning::Plain:
                // Small differences between the channels are tolerated, so a slightly tinted grey
                // still counts as neutral.
                QVERIFY2(std::abs(ink.red() - ink.green()) < 16 &&
                             std::abs(ink.green() - ink.blue()) < 16,
                         qPrintable(seen));
                break;
        }
        c.Label->window()->hide();
    }
}

void FrameTest::aboutWindow() {
    TGuiTestEnvironment env;
    TFrmEULA::setTestAnswer(TFrmEULA::TestAction::Accept);
    TStartedProgram program = StartProgram({"quillmere_gui"});
    TFrmAbout* about = program.About.get();
    Ui::TFrmAbout* u = about->ui();
    QCOMPARE(about->windowTitle(), QStringLiteral("About"));
    QCOMPARE(about->size(), QSize(344, 122));
    QCOMPARE(about->minimumSize(), about->maximumSize());
    QVERIFY(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!about->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!about->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(u->Label1->text(), QStringLiteral("Quillmere v1.2"));
    QCOMPARE(u->Label2->text(), QStringLiteral(QM_MAKER_LINE));
    QCOMPARE(u->Label3->text(), QStringLiteral(QM_HOMEPAGE));
    QCOMPARE(u->Label1->pos(), QPoint(24, 24));
    QCOMPARE(u->Label2->pos(), QPoint(24, 48));
    QCOMPARE(u->Label3->pos(), QPoint(24, 72));
    // The third label has a class of its own, and the cast gives the list one common pointer type.
    for (QLabel* label : {u->Label1, u->Label2, static_cast<QLabel*>(u->Label3)}) {
        QVERIFY2(label->font().bold(), qPrintable(label->objectName()));
    }
    QVERIFY(u->Label3->font().underline());
    QCOMPARE(u->Label3->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QVERIFY(about->findChildren<QAbstractButton*>().isEmpty());

    // Shown modally on each "About"; Escape and Enter do not close it; it is kept when closed.
    for (int round = 1; round <= 2; ++round) {
        // The trigger returns while the window is still open: it is modal for the user but does
        // not block the caller, and the checks below depend on that.
        program.MainWindow->ui()->About1->trigger();
        QCOMPARE(TFrmAbout::showCount(), round);
        QVERIFY(about->isVisible());
        QCOMPARE(about->windowModality(), Qt::ApplicationModal);
        PressKey(about, Qt::Key_Escape);
        PressKey(about, Qt::Key_Return);
        QVERIFY(about->isVisible());
        QVERIFY(about->close());
        QVERIFY(!about->isVisible());
        // The second round would fail if closing destroyed the window or if "About" made a new
        // one.
        QCOMPARE(FrmAbout, about);
    }
}

void FrameTest::fixedWindowsComeBackWhenMinimised() {
    // A window manager may offer a minimise box the windows did not ask for: the agreement
    // (then the only window) and the modal About window come back at once.
    TGuiTestEnvironment env;
    TFrmEULA eula;
    TFrmAbout about;
    for (QWidget* window : std::initializer_list<QWidget*>{&eula, &about}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setWindowState(Qt::WindowMinimized);
        // The window may be brought back by an event that arrives later, so the check is repeated
        // for a while instead of made once.
        QTRY_VERIFY2(!window->isMinimized(), qPrintable(window->objectName()));
        QVERIFY(window->isVisible());
        // Hidden windows stay hidden.
        window->hide();
        window->setWindowState(Qt::WindowMinimized);
        // The short wait lets queued events run; a restore that also acted on hidden windows would
        // show the window in this time.
        QTest::qWait(10);
        QVERIFY(!window->isVisible());
    }
}

void FrameTest::exitClosesWindow() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    form->show();
    QVERIFY(form->isVisible());
    // The menu item closes the window directly, so the result can be checked without running the
    // event loop.
    form->ui()->Exit1->trigger();
    QVERIFY(!form->isVisible());
}

// The include after this line brings in the meta-object code for FrameTest, which is needed here
// because the Q_OBJECT class is defined in a source file and not in a header.
QM_GUI_TEST_MAIN(FrameTest)
#include "FrameTest.moc"
