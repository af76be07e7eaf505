// File Scan tab: the real main window on the offscreen platform, scanning real temporary trees.
// Scans that must be caught in the middle pause the worker right before a chosen file (through
// the window's per-file observer) and run the step under test on the main thread meanwhile, so
// no test depends on timing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"
#include "gui/Unit1.h"
#include "platform/Listing.h"
#include "ui_Unit1.h"

using namespace qm;
using namespace qm::test;

namespace {

// Text with duplicates and what the scan turns it into without options: one "a" and one
// blank line go.
const QByteArray kDuplicated = "a\r\nb\r\n\r\na\r\n\r\nc";
const QByteArray kDeduplicated = "a\r\nb\r\n\r\nc\r\n";
const QByteArray kUnique = "x\r\ny\r\nz";

// The name the scan reports for `relative` (written with '/') in the folder typed as `top`: the
// system's separator after the folder and between the parts.
QString ScanName(const QString& top, QString relative) {
    const QChar separator = QLatin1Char(platform::PathSeparator());
    relative.replace(QLatin1Char('/'), separator);
    return top + separator + relative;
}

QString FixedLine(const QString& path, int removed) {
    return path + QStringLiteral(" -> Fixed %1 duplicate lines.").arg(removed);
}

// The report area's text for these report lines: each followed by a line break.
QString ReportText(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line + QLatin1Char('\n');
    }
    return text;
}

QStringList LogLines(const TLineList& log) {
    QStringList lines;
    for (std::size_t i = 0; i < log.LineCount(); ++i) {
        lines << QString::fromStdString(log.GetLine(i));
    }
    return lines;
}

// Pauses the worker right before the step of file number `pauseAt` (1-based) and runs `action`
// on the main thread meanwhile; the worker goes on when the action has returned, when
// `goOn` (called on the worker) says so, or after 20 s, so a broken window cannot hang the
// test. Records the paths in the order their steps began.
class TScanPause {
  public:
    TScanPause(int pauseAt, std::function<void()> action, std::function<bool()> goOn = nullptr)
        : pauseAt_(pauseAt), action_(std::move(action)), goOn_(std::move(goOn)) {}

    std::function<void(const std::string&)> hook() {
        return [this](const std::string& path) {
            started_.push_back(QString::fromStdString(path));
            if (static_cast<int>(started_.size()) != pauseAt_) {
                return;
            }
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    action_();
                    acted_ = true;
                    resumed_ = true;
                },
                Qt::QueuedConnection);
            for (int i = 0; i < 20000 && !resumed_.load() && !(goOn_ && goOn_()); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
    }

    // Read only after the scan has ended.
    const QStringList& started() const { return started_; }
    bool acted() const { return acted_.load(); }

  private:
    int pauseAt_;
    std::function<void()> action_;
    std::function<bool()> goOn_;
    QStringList started_;
    std::atomic<bool> acted_{false};
    std::atomic<bool> resumed_{false};
};

// A flat folder of `count` files that all lose lines.
QStringList MakeDuplicatedFiles(const QString& folder, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path =
            ScanName(folder, QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        WriteFile(path, kDuplicated);
        paths << path;
    }
    return paths;
}

void ExpectIdle(TForm1& form) {
    QCOMPARE(form.ui()->Button8->text(), QStringLiteral("Scan"));
    QVERIFY(form.ui()->Button8->isEnabled());
    QVERIFY(!form.ui()->Button14->isEnabled());
    QVERIFY(!form.ScanRunning());
}

void ExpectRunning(TForm1& form) {
    QCOMPARE(form.ui()->Button8->text(), QStringLiteral("Wait..."));
    QVERIFY(!form.ui()->Button8->isEnabled());
    QVERIFY(form.ui()->Button14->isEnabled());
    QVERIFY(form.ScanRunning());
}

// After a scan cut short at the file of `pause`: the files whose steps began are completely
// fixed, each with a backup of its old text, and reported in that order; every other file is
// untouched and has no backup.
void ExpectFixedPrefix(TForm1& form, const TScanPause& pause, const QStringList& all) {
    QStringList expected;
    for (const QString& path : pause.started()) {
        expected << FixedLine(path, 2);
    }
    QCOMPARE(LogLines(form.ScanRunner.ScanLog), expected);
    QCOMPARE(form.ui()->Memo2->toPlainText(), ReportText(expected));
    for (const QString& path : all) {
        const bool started = pause.started().contains(path);
        QVERIFY2(ReadFile(path) == (started ? kDeduplicated : kDuplicated), qPrintable(path));
        QVERIFY2(ReadFile(path + ".bak") == (started ? kDuplicated : QByteArray("<missing>")),
                 qPrintable(path));
    }
}

}  // namespace

class ScanTabTest : public QObject {
    Q_OBJECT

  private slots:
    void scanReportsFixedFilesInOrder_data();
    void scanReportsFixedFilesInOrder();
    void scanThatFixesNothingEmptiesTheReport();
    void missingFolderIsRefused_data();
    void missingFolderIsRefused();
    void folderIsScannedUntrimmed_data();
    void folderIsScannedUntrimmed();
    void optionsAreTakenWhenScanStarts();
    void stopEndsAfterTheFileAtHand();
    void focusAfterScan_data();
    void focusAfterScan();
    void closingDuringScanFinishesTheFileAtHand_data();
    void closingDuringScanFinishesTheFileAtHand();
    void closingWhenIdleClosesAtOnce();
    void destroyingDuringScanJoinsTheWorker();
    void workerThatCannotStartLeavesReportEmpty();
    void folderPicker_data();
    void folderPicker();
    // Last: runs the application's own event loop.
    void scanEndsBeforeTheProgramEnds_data();
    void scanEndsBeforeTheProgramEnds();
};

void ScanTabTest::scanReportsFixedFilesInOrder_data() {
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("expected");  // relative paths, in report order
    QTest::newRow("top folder only") << false << "*.*" << QStringList{"a.txt"};
    QTest::newRow("with subfolders")
        << true << "*.*" << QStringList{"a.txt", "sub/c.txt", "sub/deep/e.txt"};
    QTest::newRow("mask from the box")
        << true << "?.txt" << QStringList{"a.txt", "sub/c.txt", "sub/deep/e.txt"};
    QTest::newRow("mask naming one file") << true << "C.*" << QStringList{"sub/c.txt"};
}

void ScanTabTest::scanReportsFixedFilesInOrder() {
    QFETCH(bool, subfolders);
    QFETCH(QString, mask);
    QFETCH(QStringList, expected);
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    WriteFile(top + "/a.txt", kDuplicated);
    WriteFile(top + "/b.txt", kUnique);
    WriteFile(top + "/sub/c.txt", "1\n1\n1\n");
    WriteFile(top + "/sub/deep/e.txt", "q\rq\r");
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(top);
    form->ui()->LabeledEdit16->setText(mask);
    form->ui()->CheckBox5->setChecked(subfolders);

    form->ui()->Button8->click();

    const QHash<QString, int> removed{{"a.txt", 2}, {"sub/c.txt", 2}, {"sub/deep/e.txt", 1}};
    QStringList lines;
    for (const QString& name : expected) {
        lines << FixedLine(ScanName(top, name), removed.value(name));
    }
    QCOMPARE(LogLines(form->ScanRunner.ScanLog), lines);
    QCOMPARE(form->ui()->Memo2->toPlainText(), ReportText(lines));
    QVERIFY(MessageBox::shown().isEmpty());
    ExpectIdle(*form);
    if (expected.contains("a.txt")) {
        QCOMPARE(ReadFile(top + "/a.txt"), kDeduplicated);
        QCOMPARE(ReadFile(top + "/a.txt.bak"), kDuplicated);
    } else {
        QCOMPARE(ReadFile(top + "/a.txt"), kDuplicated);
        QVERIFY(!QFile::exists(top + "/a.txt.bak"));
    }
    if (expected.contains("sub/c.txt")) {
        QCOMPARE(ReadFile(top + "/sub/c.txt"), QByteArray("1\n"));
    }
    QCOMPARE(ReadFile(top + "/b.txt"), kUnique);
    QVERIFY(!QFile::exists(top + "/b.txt.bak"));
}

void ScanTabTest::scanThatFixesNothingEmptiesTheReport() {
    TGuiTestEnvironment env;
    WriteFile(env.root() + "/first/a.txt", kDuplicated);
    WriteFile(env.root() + "/second/b.txt", kUnique);
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(env.root() + "/first");
    form->ui()->Button8->click();
    QCOMPARE(form->ScanRunner.ScanLog.LineCount(), std::size_t{1});
    QVERIFY(!form->ui()->Memo2->toPlainText().isEmpty());

    form->ui()->LabeledEdit15->setText(env.root() + "/second");
    form->ui()->Button8->click();

    QCOMPARE(form->ScanRunner.ScanLog.LineCount(), std::size_t{0});
    QCOMPARE(form->ui()->Memo2->toPlainText(), QString());
    QCOMPARE(ReadFile(env.root() + "/second/b.txt"), kUnique);
    QVERIFY(!QFile::exists(env.root() + "/second/b.txt.bak"));
    ExpectIdle(*form);
}

void ScanTabTest::missingFolderIsRefused_data() {
    QTest::addColumn<QString>("folder");  // "@" stands for the test's temporary folder
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "  \t ";
    QTest::newRow("missing folder") << "@/nowhere";
    QTest::newRow("a file") << "@/tree/a.txt";
    QTest::newRow("a file with blanks around") << "  @/tree/a.txt ";
}

void ScanTabTest::missingFolderIsRefused() {
    QFETCH(QString, folder);
    TGuiTestEnvironment env;
    WriteFile(env.root() + "/tree/a.txt", kDuplicated);
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(folder.replace("@", env.root()));
    form->ui()->Memo2->setPlainText("previous report");
    form->ScanRunner.ScanLog.AddLine("previous line");

    form->ui()->Button8->click();

    const QList<MessageBox::Shown> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].Kind, MessageBox::Icon::Warning);
    QCOMPARE(shown[0].Caption, QStringLiteral("Error"));
    QCOMPARE(shown[0].Text, QStringLiteral("Directory not exist!"));
    QCOMPARE(form->ui()->Memo2->toPlainText(), QStringLiteral("previous report"));
    QCOMPARE(LogLines(form->ScanRunner.ScanLog), QStringList{"previous line"});
    QCOMPARE(ReadFile(env.root() + "/tree/a.txt"), kDuplicated);
    ExpectIdle(*form);
}

void ScanTabTest::folderIsScannedUntrimmed_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("expected");  // report lines, "@" = the test's folder
    // Only the existence test trims: the scan itself gets the text as typed.
    QTest::newRow("leading blank") << " @/d" << QStringList{};
    QTest::newRow("trailing tab") << "@/d\t" << QStringList{};
#ifndef _WIN32  // Windows drops blanks at the end of a file name
    QTest::newRow("trailing blank names the other folder")
        << "@/d " << QStringList{"@/d /other.txt -> Fixed 2 duplicate lines."};
#endif
}

void ScanTabTest::folderIsScannedUntrimmed() {
    QFETCH(QString, box);
    QFETCH(QStringList, expected);
    TGuiTestEnvironment env;
    WriteFile(env.root() + "/d/a.txt", kDuplicated);
#ifndef _WIN32
    WriteFile(env.root() + "/d /other.txt", kDuplicated);
#endif
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(box.replace("@", env.root()));

    form->ui()->Button8->click();

    for (QString& line : expected) {
        line.replace("@", env.root());
    }
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(LogLines(form->ScanRunner.ScanLog), expected);
    QCOMPARE(form->ui()->Memo2->toPlainText(), ReportText(expected));
    QCOMPARE(ReadFile(env.root() + "/d/a.txt"), kDuplicated);
    QVERIFY(!QFile::exists(env.root() + "/d/a.txt.bak"));
}

void ScanTabTest::optionsAreTakenWhenScanStarts() {
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    const QStringList files = MakeDuplicatedFiles(top, 3);  // f000.txt .. f002.txt
    const QString nested = ScanName(top, "sub/f001.txt");
    WriteFile(nested, kDuplicated);
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(top);
    // While the first file waits, every setting of the scan changes: sort and "Remove empty
    // lines" ticked (the Settings tab works during the scan and stores them at once), subfolders
    // ticked, another mask, another folder. The running scan keeps what it took.
    TScanPause pause(1, [&] {
        form->ui()->CheckBox2->click();
        form->ui()->CheckBox4->click();
        form->ui()->CheckBox5->click();
        form->ui()->LabeledEdit16->setText("f001*");
        form->ui()->LabeledEdit15->setText(env.root() + "/nowhere");
    });
    form->ScanRunner.ScanFileStarting = pause.hook();

    form->ui()->Button8->click();

    QVERIFY(pause.acted());
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("1"));
    QCOMPARE(env.storedValue("RemoveEmptyLines"), QStringLiteral("1"));
    QCOMPARE(pause.started().size(), 3);
    ExpectFixedPrefix(*form, pause, files);
    QCOMPARE(ReadFile(nested), kDuplicated);

    // The next scan takes the new settings: only f001 files, subfolders too, sorted, blank lines
    // gone.
    form->ScanRunner.ScanFileStarting = nullptr;
    for (const QString& path : files) {
        WriteFile(path, kDuplicated);
        QVERIFY(QFile::remove(path + ".bak"));
    }
    form->ui()->LabeledEdit15->setText(top);
    form->ui()->Button8->click();
    const QStringList expected{FixedLine(ScanName(top, "f001.txt"), 3), FixedLine(nested, 3)};
    QCOMPARE(LogLines(form->ScanRunner.ScanLog), expected);
    QCOMPARE(form->ui()->Memo2->toPlainText(), ReportText(expected));
    QCOMPARE(ReadFile(top + "/f001.txt"), QByteArray("a\r\nb\r\nc\r\n"));
    QCOMPARE(ReadFile(nested), QByteArray("a\r\nb\r\nc\r\n"));
    QCOMPARE(ReadFile(top + "/f000.txt"), kDuplicated);
}

void ScanTabTest::stopEndsAfterTheFileAtHand() {
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    const QStringList files = MakeDuplicatedFiles(top, 30);
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(top);
    QString liveLine;
    TScanPause pause(5, [&] {
        ExpectRunning(*form);
        // Four files are done: the live line shows them within a few timer ticks.
        const QString expected = QStringLiteral("Scanning... 4 files checked, 4 fixed");
        if (!QTest::qWaitFor([&] { return form->ui()->Memo2->toPlainText() == expected; }, 5000)) {
            qWarning("live line not shown");
        }
        liveLine = form->ui()->Memo2->toPlainText();
        form->ui()->Button14->click();
        QVERIFY(form->ScanStopping());
    });
    form->ScanRunner.ScanFileStarting = pause.hook();

    form->ui()->Button8->click();

    QVERIFY(pause.acted());
    QCOMPARE(liveLine, QStringLiteral("Scanning... 4 files checked, 4 fixed"));
    QCOMPARE(pause.started().size(), 5);
    ExpectFixedPrefix(*form, pause, files);
    ExpectIdle(*form);
    QVERIFY(form->ScanStopping());
}

void ScanTabTest::focusAfterScan_data() {
    QTest::addColumn<bool>("userMovesFocus");  // to the mask box while the scan runs
    QTest::newRow("left alone") << false;
    QTest::newRow("moved by the user") << true;
}

void ScanTabTest::focusAfterScan() {
    QFETCH(bool, userMovesFocus);
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    MakeDuplicatedFiles(top, 3);
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    u->PageControl1->setCurrentWidget(u->TabSheet4);
    u->LabeledEdit15->setText(top);
    QWidget* focusDuringScan = nullptr;
    TScanPause pause(2, [&] {
        focusDuringScan = QApplication::focusWidget();
        if (userMovesFocus) {
            u->LabeledEdit16->setFocus(Qt::MouseFocusReason);
        }
    });
    form->ScanRunner.ScanFileStarting = pause.hook();

    u->Button8->setFocus();
    QTest::keyClick(u->Button8, Qt::Key_Return);

    QVERIFY(pause.acted());
    ExpectIdle(*form);
    // While Scan is disabled the focus is on the next control; when it ends, it is back on
    // Scan unless the user put it elsewhere meanwhile.
    QCOMPARE(focusDuringScan, u->Button10);
    QCOMPARE(QApplication::focusWidget(),
             userMovesFocus ? static_cast<QWidget*>(u->LabeledEdit16) : u->Button8);
}

void ScanTabTest::closingDuringScanFinishesTheFileAtHand_data() {
    QTest::addColumn<bool>("viaMenu");
    QTest::newRow("close box") << false;
    QTest::newRow("menu Exit") << true;
}

void ScanTabTest::closingDuringScanFinishesTheFileAtHand() {
    QFETCH(bool, viaMenu);
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    const QStringList files = MakeDuplicatedFiles(top, 30);
    auto form = env.createForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->ui()->LabeledEdit15->setText(top);
    bool keptOpen = false;
    TScanPause pause(5, [&] {
        if (viaMenu) {
            form->ui()->Exit1->trigger();
        } else {
            form->close();
        }
        // The window stays until the worker has ended and the report is shown.
        keptOpen = form->isVisible();
    });
    form->ScanRunner.ScanFileStarting = pause.hook();

    form->ui()->Button8->click();

    QVERIFY(pause.acted());
    QVERIFY(keptOpen);
    QCOMPARE(pause.started().size(), 5);
    ExpectFixedPrefix(*form, pause, files);
    ExpectIdle(*form);
    // Then the window closes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
}

void ScanTabTest::closingWhenIdleClosesAtOnce() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
}

void ScanTabTest::destroyingDuringScanJoinsTheWorker() {
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    const QStringList files = MakeDuplicatedFiles(top, 30);
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(top);
    TForm1* const raw = form.get();
    // The window is destroyed while the fifth file waits; the worker goes on once the
    // destruction has raised the stop flag (the flag outlives the join).
    TScanPause pause(
        5, [&] { form.reset(); }, [raw] { return raw->ScanStopping(); });
    raw->ScanRunner.ScanFileStarting = pause.hook();

    raw->Button8Click();  // returns without touching the destroyed window

    QVERIFY(pause.acted());
    QVERIFY(!form);
    QCOMPARE(pause.started().size(), 5);
    for (const QString& path : files) {
        const bool started = pause.started().contains(path);
        QVERIFY2(ReadFile(path) == (started ? kDeduplicated : kDuplicated), qPrintable(path));
        QVERIFY2(ReadFile(path + ".bak") == (started ? kDuplicated : QByteArray("<missing>")),
                 qPrintable(path));
    }
}

void ScanTabTest::workerThatCannotStartLeavesReportEmpty() {
    TGuiTestEnvironment env;
    WriteFile(env.root() + "/tree/a.txt", kDuplicated);
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText(env.root() + "/tree");
    form->ui()->Memo2->setPlainText("previous report");
    form->ScanRunner.ScanLog.AddLine("previous line");
    form->ScanRunner.StartScanThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };

    form->ui()->Button8->click();

    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(form->ui()->Memo2->toPlainText(), QString());
    QCOMPARE(form->ScanRunner.ScanLog.LineCount(), std::size_t{0});
    QCOMPARE(ReadFile(env.root() + "/tree/a.txt"), kDuplicated);
    ExpectIdle(*form);
}

void ScanTabTest::folderPicker_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder chosen") << true << "/srv/texts"
                                   << "/srv/texts";
    QTest::newRow("cancelled") << true << ""
                               << "typed before";
    QTest::newRow("no answer counts as cancel") << false << ""
                                                << "typed before";
}

void ScanTabTest::folderPicker() {
    QFETCH(bool, answer);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    TGuiTestEnvironment env;
    auto form = env.createForm();
    form->ui()->LabeledEdit15->setText("typed before");
    if (answer) {
        FileDialog::setNextDirectory(chosen);
    }

    form->ui()->Button10->click();

    QCOMPARE(FileDialog::callCount(), 1);
    QCOMPARE(FileDialog::lastTitle(), QStringLiteral("Select a folder"));
    QCOMPARE(form->ui()->LabeledEdit15->text(), expected);
}

void ScanTabTest::scanEndsBeforeTheProgramEnds_data() {
    QTest::addColumn<bool>("closeWindow");  // else the application's event loops are ended
    QTest::newRow("last window closed") << true;
    QTest::newRow("event loops ended") << false;
}

void ScanTabTest::scanEndsBeforeTheProgramEnds() {
    // As the program runs: Scan pressed from the application's event loop, which ends when its
    // last window has closed, or when something ends every event loop at once (exit()).
    QFETCH(bool, closeWindow);
    TGuiTestEnvironment env;
    const QString top = env.root() + "/tree";
    const QStringList files = MakeDuplicatedFiles(top, 30);
    auto form = env.createForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->ui()->LabeledEdit15->setText(top);
    TScanPause pause(5, [&] {
        if (closeWindow) {
            form->close();
        } else {
            QCoreApplication::exit(0);
        }
    });
    form->ScanRunner.ScanFileStarting = pause.hook();
    QTimer::singleShot(0, form->ui()->Button8, &QPushButton::click);
    QTimer bound;  // a window that never lets the loop end fails instead of hanging
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    bound.start(30000);

    QCOMPARE(QCoreApplication::exec(), 0);

    QVERIFY(pause.acted());
    QCOMPARE(pause.started().size(), 5);
    ExpectFixedPrefix(*form, pause, files);
    ExpectIdle(*form);
    QCOMPARE(form->isVisible(), !closeWindow);
}

QM_GUI_TEST_MAIN(ScanTabTest)
#include "ScanTabTest.moc"
