// Tests of the File tab: Check, Fix, Sort and "..." on real temporary files through the dialog
// seams, files dropped on the window, and the file named on the command line.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>

#include <QDialog>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <thread>

#include "GuiTestSupport.h"
#include "engine/Allocation.h"
#include "platform/Status.h"
#include "ui_Unit1.h"

using namespace qm;
using namespace qm::test;

namespace {

QString ErrorBox(const QString& text) {
    return "W|Error|" + text;
}

// A file name as the error texts show it: the engine names files by the absolute path the system
// makes of them, which on Windows has backslashes.
QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The system's reasons that end the error texts.
#ifdef _WIN32
QString WindowsReason(DWORD code) {
    return QString::fromLocal8Bit(platform::WindowsMessage(code));
}
QString NoSuchFileReason() {
    return WindowsReason(ERROR_FILE_NOT_FOUND);
}
QString NoSuchFolderReason() {
    return WindowsReason(ERROR_PATH_NOT_FOUND);
}
QString DeniedReason() {
    return WindowsReason(ERROR_ACCESS_DENIED);
}
QString FolderReason() {
    return WindowsReason(ERROR_ACCESS_DENIED);
}
QString TooLongReason() {
    return WindowsReason(ERROR_FILENAME_EXCED_RANGE);
}
#else
QString NoSuchFileReason() {
    return QStringLiteral("No such file or directory");
}
QString NoSuchFolderReason() {
    return QStringLiteral("No such file or directory");
}
QString DeniedReason() {
    return QStringLiteral("Permission denied");
}
QString FolderReason() {
    return QStringLiteral("Is a directory");
}
QString TooLongReason() {
    return QStringLiteral("File name too long");
}
#endif

// Makes a file with duplicates whose path is over 300 characters long, in folders with long
// names under `folder`. Returns its path, or "" when it cannot be made. Written through Qt,
// which on Windows reaches paths beyond the system's limit of 259 characters.
QString MakeLongPathFile(const QString& folder) {
    QString path = folder;
    while (path.size() < 300) {
        path += "/a folder with a rather long name";
    }
    path += "/file.txt";
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) ||
        file.write("a\na\n") != 4) {
        return QString();
    }
    return path;
}

// A path that this system's file calls cannot take for its length: on Windows an existing file
// beyond the limit of 259 characters; on POSIX a name longer than any file name may be.
QString TooLongPath(const QString& folder) {
#ifdef _WIN32
    return MakeLongPathFile(folder);
#else
    return folder + "/" + QString(300, u'n') + ".txt";
#endif
}

// Checks `path` and expects duplicates to be found; leaves Fix enabled.
void CheckWithDuplicates(Ui::TForm1* u, const QString& path) {
    u->Edit1->setText(path);
    u->Button2->click();
    QVERIFY2(u->Label2->text().startsWith("Found "), qPrintable(u->Label2->text()));
    QVERIFY(u->Button3->isEnabled());
}

// What the window answered to a drag: whether it took the drag when it entered, moved and was
// dropped, and the action it chose for each.
struct TDragAnswer {
    Qt::DropAction Proposed = Qt::IgnoreAction;  // what the source proposed
    bool Entered = false;
    bool Moved = false;
    bool Dropped = false;
    QList<Qt::DropAction> Actions;  // enter, move, drop
};

// Drags `urls` onto `target` and drops them there, as a file manager does: the URLs also as
// plain text; the source allows `actions`, and `modifiers` are held (Shift proposes a move).
TDragAnswer DragAndDrop(QWidget* target, const QList<QUrl>& urls,
                        Qt::DropActions actions = Qt::CopyAction,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMimeData data;
    data.setUrls(urls);
    QStringList text;
    for (const QUrl& url : urls) {
        text.append(url.toString());
    }
    data.setText(text.join('\n'));
    const QPoint at(5, 5);
    TDragAnswer answer;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
    answer.Proposed = enter.proposedAction();
    QCoreApplication::sendEvent(target, &enter);
    answer.Entered = enter.isAccepted();
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(target, &move);
    answer.Moved = move.isAccepted();
    QDropEvent drop(at, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(target, &drop);
    answer.Dropped = drop.isAccepted();
    answer.Actions = {enter.dropAction(), move.dropAction(), drop.dropAction()};
    return answer;
}

// Drags `urls` onto `target` as a file manager does; returns whether the drag was accepted.
bool Drop(QWidget* target, const QList<QUrl>& urls) {
    return DragAndDrop(target, urls).Entered;
}

// A regular file that this process cannot open for reading while the object lives, and the reason
// the system gives; Path is "" when none can be had. On POSIX a file without permissions for an
// ordinary user, a write-only kernel attribute file for root; on Windows a file that this object
// holds open without sharing, as another program may.
class TUnreadableFile {
  public:
    explicit TUnreadableFile(const QString& folder) {
#ifdef _WIN32
        const QString path = folder + "/unreadable.txt";
        WriteFile(path, "a\na\n");
        held_ = ::CreateFileW(Shown(path).toStdWString().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held_ != INVALID_HANDLE_VALUE) {
            Path = path;
            Reason = WindowsReason(ERROR_SHARING_VIOLATION);
        }
#else
        Reason = DeniedReason();
        if (geteuid() != 0) {
            Path = folder + "/unreadable.txt";
            WriteFile(Path, "a\na\n");
            ::chmod(QFile::encodeName(Path).constData(), 0);
            return;
        }
        for (const char* candidate : {"/sys/bus/pci/uevent", "/sys/bus/platform/uevent",
                                      "/sys/bus/pci/rescan", "/sys/bus/pci/drivers_probe"}) {
            struct stat st;
            if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0444) == 0) {
                Path = QString::fromLatin1(candidate);
                return;
            }
        }
#endif
    }
    ~TUnreadableFile() {
#ifdef _WIN32
        if (held_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(held_);
        }
#endif
    }
    TUnreadableFile(const TUnreadableFile&) = delete;
    TUnreadableFile& operator=(const TUnreadableFile&) = delete;

    // The error text of a load of the file.
    QString LoadError() const {
        return "Cannot open file \"" + Shown(Path) + "\". " + Reason + ".";
    }

    QString Path;
    QString Reason;

#ifdef _WIN32
  private:
    HANDLE held_ = INVALID_HANDLE_VALUE;
#endif
};

// Makes large allocations fail while it lives, as on a machine short of memory. On POSIX this
// process's address space is capped at its present size plus `headroom` bytes. Windows has no
// such cap for a process to set on itself: there the engine's allocation gate, through which it
// takes all its storage, refuses any block larger than `headroom` bytes.
class TMemoryCap {
  public:
    explicit TMemoryCap(qint64 headroom) {
#ifdef _WIN32
        gateHeadroom_ = static_cast<std::size_t>(headroom);
        SetAllocationGateForTesting([](std::size_t bytes) { return bytes <= gateHeadroom_; });
        active_ = true;
#else
        QVERIFY(::getrlimit(RLIMIT_AS, &old_) == 0);
        QFile status("/proc/self/status");
        QVERIFY(status.open(QIODevice::ReadOnly));
        qint64 sizeKb = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:")) {
                sizeKb = line.mid(7).trimmed().split(' ').first().toLongLong();
            }
        }
        QVERIFY(sizeKb > 0);
        rlimit capped = old_;
        capped.rlim_cur = static_cast<rlim_t>(sizeKb * 1024 + headroom);
        if (old_.rlim_max != RLIM_INFINITY && capped.rlim_cur > old_.rlim_max) {
            capped.rlim_cur = old_.rlim_max;
        }
        QVERIFY(::setrlimit(RLIMIT_AS, &capped) == 0);
        active_ = true;
#endif
    }
    ~TMemoryCap() {
        if (!active_) {
            return;
        }
#ifdef _WIN32
        SetAllocationGateForTesting(nullptr);
#else
        ::setrlimit(RLIMIT_AS, &old_);
#endif
    }
    TMemoryCap(const TMemoryCap&) = delete;
    TMemoryCap& operator=(const TMemoryCap&) = delete;

  private:
#ifdef _WIN32
    static inline std::atomic<std::size_t> gateHeadroom_{0};
#else
    rlimit old_{};
#endif
    bool active_ = false;
};

}  // namespace

class FileTabTest : public QObject {
    Q_OBJECT
  private slots:
    void check_data();
    void check();
    void checkFailures_data();
    void checkFailures();
    void optionsAreReadWhenCheckStarts();
    void fixCancelled();
    void pathBoxChangeForgetsTheResult_data();
    void pathBoxChangeForgetsTheResult();
    void saveFailures();
    void saveRefusesAStrangersLinkInASharedFolder();
    void sort();
    void sortAfterCancelledOpenDialog();
    void openDialog();
    void saveDialogRemembersLastName();
    void drops_data();
    void drops();
    void dropsAreTakenAsCopies_data();
    void dropsAreTakenAsCopies();
    void enterPressesFocusedButton();
    void focusAfterPress_data();
    void focusAfterPress();
    void fileDialogsShowColumnsWhole();
    void commandLine_data();
    void commandLine();
    void commandLineErrorAppearsOverWindow();
    void progressDialogWhileWorkRuns();
    void longWorkShowsEngineProgress_data();
    void longWorkShowsEngineProgress();
};

void FileTabTest::check_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("sort");
    QTest::addColumn<bool>("ignoreBlank");
    QTest::addColumn<bool>("removeBlank");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fixEnabled");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("one duplicate, any line ends, plural words")
        << QByteArray("b\r\na\nB\rc") << false << false << false << "Found 1 duplicate lines."
        << true << QByteArray("b\r\na\r\nc\r\n");
    QTest::newRow("several duplicates")
        << QByteArray("x\ny\nx\nX\ny\nz\n") << false << false << false << "Found 3 duplicate lines."
        << true << QByteArray("x\ny\nz\n");
    QTest::newRow("none found, sort off") << QByteArray("b\na\n") << false << false << false
                                          << "No duplicate lines found." << false << QByteArray();
    QTest::newRow("none found, sort on: Fix saves the sorted lines")
        << QByteArray("b\na\n") << true << false << false << "No duplicate lines found." << true
        << QByteArray("a\nb\n");
    QTest::newRow("sorted removal keeps the line the sort placed first")
        << QByteArray("b\nA\na\nB\n") << true << false << false << "Found 2 duplicate lines."
        << true << QByteArray("a\nB\n");
    QTest::newRow("remove empty lines counts the blank lines")
        << QByteArray("x\n\ny\n \t\nz") << false << false << true << "Found 2 duplicate lines."
        << true << QByteArray("x\ny\nz\n");
    QTest::newRow("empty lines are duplicates of each other")
        << QByteArray("x\n\ny\n\n") << false << false << false << "Found 1 duplicate lines." << true
        << QByteArray("x\n\ny\n");
    QTest::newRow("ignore empty lines keeps them")
        << QByteArray("x\n\ny\n\nx") << false << true << false << "Found 1 duplicate lines." << true
        << QByteArray("x\n\ny\n\n");
    QTest::newRow("empty file") << QByteArray() << false << false << false
                                << "No duplicate lines found." << false << QByteArray();
    QTest::newRow("empty file, sort on: Fix writes an empty file")
        << QByteArray() << true << false << false << "No duplicate lines found." << true
        << QByteArray();
}

void FileTabTest::check() {
    QFETCH(QByteArray, content);
    QFETCH(bool, sort);
    QFETCH(bool, ignoreBlank);
    QFETCH(bool, removeBlank);
    QFETCH(QString, status);
    QFETCH(bool, fixEnabled);
    QFETCH(QByteArray, saved);

    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    const QString target = env.root() + "/fixed.txt";
    WriteFile(source, content);
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    SetOptions(u, sort, ignoreBlank, removeBlank);

    u->Edit1->setText(source);
    u->Button2->click();
    QCOMPARE(u->Label2->text(), status);
    QCOMPARE(TextColour(u->Label2), status.startsWith("Found") ? kRed : kBlack);
    QCOMPARE(u->Button3->isEnabled(), fixEnabled);
    QVERIFY(u->Button2->isEnabled());
    QVERIFY(!u->Button7->isEnabled());  // only "..." enables Sort
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ReadFile(source), content);  // Check never writes

    if (fixEnabled) {
        FileDialog::setNextFileName(target);
        u->Button3->click();
        QCOMPARE(ReadFile(target), saved);
        QCOMPARE(u->Label2->text(), QStringLiteral("-"));
        QCOMPARE(TextColour(u->Label2), kBlack);
        QVERIFY(!u->Button3->isEnabled());
    }
    QCOMPARE(ShownMessages(), QStringList());
}

void FileTabTest::checkFailures_data() {
    QTest::addColumn<QString>("pathBox");  // {dir}: the test folder
    // {cwd}: the current folder, {file}: the path; the system's reasons for {missing} file,
    // {missing folder} and {too long} a name; {unreadable}: the unreadable file's whole error
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("loadFailed");

    QTest::newRow("missing file") << "{dir}/missing.txt"
                                  << "File not exist!" << false;
    QTest::newRow("empty path box") << ""
                                    << "File not exist!" << false;
    QTest::newRow("blanks only") << "  \t "
                                 << "File not exist!" << false;
    QTest::newRow("a folder") << "{dir}"
                              << "File not exist!" << false;
    // The existence test trims, the load does not: the untrimmed name cannot be opened. (It is
    // taken in the current folder; on Windows its first part, "  C:", names a missing folder.)
    QTest::newRow("leading blanks")
        << "  {dir}/dups.txt"
        << "Cannot open file \"{cwd}/{file}\". {missing folder}." << true;
#ifndef _WIN32  // Windows drops blanks at the end of a name: it names the same file
    QTest::newRow("trailing blank") << "{dir}/dups.txt "
                                    << "Cannot open file \"{file}\". {missing}." << true;
#endif
    QTest::newRow("too large for memory") << "{dir}/huge.txt"
                                          << "Not enough memory to load \"{file}\"." << true;
    QTest::newRow("unreadable file") << "<unreadable>"
                                     << "{unreadable}" << true;
    // A file may be there: the load says why the name cannot be opened.
    QTest::newRow("a path too long for the system")
        << "<too long>"
        << "Cannot open file \"{file}\". {too long}." << true;
}

void FileTabTest::checkFailures() {
    QFETCH(QString, pathBox);
    QFETCH(QString, message);
    QFETCH(bool, loadFailed);

    TGuiTestEnvironment env;
    const QString first = env.root() + "/first.txt";
    WriteFile(first, "one\none\none\n");
    WriteFile(env.root() + "/dups.txt", "a\na\n");
    QFile huge(env.root() + "/huge.txt");  // 4 GiB of holes: takes no disk space
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64{4} << 30));
    huge.close();
    std::optional<TUnreadableFile> unreadable;
    if (pathBox == "<unreadable>") {
        unreadable.emplace(env.root());
        if (unreadable->Path.isEmpty()) {
            QSKIP("no regular file that this process cannot read");
        }
        pathBox = unreadable->Path;
        message = unreadable->LoadError();
    }
    if (pathBox == "<too long>") {
        pathBox = TooLongPath(env.root());
        QVERIFY(!pathBox.isEmpty());
    }
    pathBox.replace("{dir}", env.root());
    message.replace("{cwd}/", Shown(QDir::currentPath() + "/"))
        .replace("{file}", Shown(pathBox))
        .replace("{missing}", NoSuchFileReason())
        .replace("{missing folder}", NoSuchFolderReason())
        .replace("{too long}", TooLongReason());

    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    CheckWithDuplicates(u, first);  // status red, Fix enabled, FileLines = [one]

    u->Edit1->setText(pathBox);
    {
        TMemoryCap cap(qint64{512} << 20);
        u->Button2->click();
    }
    QCOMPARE(ShownMessages(), QStringList{ErrorBox(message)});
    QVERIFY(u->Button2->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(u->Edit1->text(), pathBox);
    if (loadFailed) {
        // The Check started: its status stays "-", Fix is disabled, no lines are kept.
        QCOMPARE(u->Label2->text(), QStringLiteral("-"));
        QCOMPARE(TextColour(u->Label2), kBlack);
        QVERIFY(!u->Button3->isEnabled());
        QCOMPARE(form->FileLines.LineCount(), 0u);
    } else {
        // Refused before anything started: the lines of the last Check are kept, while its
        // status and Fix went with the change of the path box.
        QCOMPARE(u->Label2->text(), QStringLiteral("-"));
        QCOMPARE(TextColour(u->Label2), kBlack);
        QVERIFY(!u->Button3->isEnabled());
        QCOMPARE(form->FileLines.LineCount(), 1u);
    }
}

void FileTabTest::optionsAreReadWhenCheckStarts() {
    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    WriteFile(source, "b\n\na\nb\n");
    auto form = env.createForm({{"EnableSort", "1"}, {"RemoveEmptyLines", "1"}});
    Ui::TForm1* u = form->ui();
    u->Edit1->setText(source);
    u->Button2->click();
    QCOMPARE(u->Label2->text(), QStringLiteral("Found 2 duplicate lines."));

    // Options changed after the Check do not change what Fix saves.
    SetOptions(u, false, true, false);
    FileDialog::setNextFileName(env.root() + "/out.txt");
    u->Button3->click();
    QCOMPARE(ReadFile(env.root() + "/out.txt"), QByteArray("a\nb\n"));

    // The next Check takes them.
    u->Button2->click();
    QCOMPARE(u->Label2->text(), QStringLiteral("Found 1 duplicate lines."));
    FileDialog::setNextFileName(env.root() + "/out.txt");
    u->Button3->click();
    QCOMPARE(ReadFile(env.root() + "/out.txt"), QByteArray("b\n\na\n"));
}

void FileTabTest::fixCancelled() {
    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    WriteFile(source, "a\na\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    CheckWithDuplicates(u, source);

    FileDialog::setNextFileName(QString());  // cancel
    u->Button3->click();
    QCOMPARE(FileDialog::callCount(), 1);
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    QCOMPARE(TextColour(u->Label2), kBlack);
    QVERIFY(!u->Button3->isEnabled());
    QCOMPARE(QDir(env.root()).entryList(QDir::Files), QStringList{"source.txt"});
    QCOMPARE(ReadFile(source), QByteArray("a\na\n"));
    QCOMPARE(ShownMessages(), QStringList());
}

void FileTabTest::pathBoxChangeForgetsTheResult_data() {
    QTest::addColumn<QString>("how");  // typed, picked, dropped, unchanged
    QTest::newRow("a new path typed") << "typed";
    QTest::newRow("a file picked with ...") << "picked";
    QTest::newRow("a file dropped") << "dropped";
    QTest::newRow("the checked file dropped again") << "unchanged";
}

void FileTabTest::pathBoxChangeForgetsTheResult() {
    QFETCH(QString, how);
    TGuiTestEnvironment env;
    const QString first = env.root() + "/first.txt";
    const QString second = env.root() + "/second.txt";
    WriteFile(first, "x\ny\nx\n");
    WriteFile(second, "other\nother\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    CheckWithDuplicates(u, first);

    if (how == "typed") {
        ShowActive(form.get());
        u->Edit1->setFocus();
        u->Edit1->selectAll();
        QTest::keyClicks(u->Edit1, second);
    } else if (how == "picked") {
        FileDialog::setNextFileName(second);
        u->Button1->click();
    } else {
        QVERIFY(Drop(form.get(), {QUrl::fromLocalFile(how == "dropped" ? second : first)}));
    }
    if (how == "unchanged") {
        // The status and Fix still belong to the file shown.
        QCOMPARE(u->Edit1->text(), first);
        QCOMPARE(u->Label2->text(), QStringLiteral("Found 1 duplicate lines."));
        QVERIFY(u->Button3->isEnabled());
        return;
    }
    QCOMPARE(u->Edit1->text(), second);
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    QCOMPARE(TextColour(u->Label2), kBlack);
    QVERIFY(!u->Button3->isEnabled());

    // The next Check belongs to the new file, and Fix saves its lines.
    u->Button2->click();
    QCOMPARE(u->Label2->text(), QStringLiteral("Found 1 duplicate lines."));
    FileDialog::setNextFileName(env.root() + "/out.txt");
    u->Button3->click();
    QCOMPARE(ReadFile(env.root() + "/out.txt"), QByteArray("other\n"));
    QCOMPARE(ShownMessages(), QStringList());
}

void FileTabTest::saveFailures() {
    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    const QString readOnly = env.root() + "/readonly.txt";
    const QString noFolder = env.root() + "/no such folder/out.txt";
    WriteFile(source, "b\na\nb\n");
    WriteFile(readOnly, "old\n");
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup));
    // The source has a second name: replacing it in place would leave that name the old text.
    const QString otherName = env.root() + "/other name.txt";
    MakeHardLink(QFile::encodeName(source).toStdString(),
                 QFile::encodeName(otherName).toStdString());
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    u->Button1->click();  // enables Sort (the dialog is cancelled)
    MessageBox::clearShown();

    struct Case {
        const char* Name;
        QString Target;
        QString Message;
    };
    const QList<Case> cases = {
        {"read-only target", readOnly,
         "Cannot create file \"" + Shown(readOnly) + "\". " + DeniedReason() + "."},
        {"missing folder", noFolder,
         "Cannot create file \"" + Shown(noFolder) + "\". " + NoSuchFolderReason() + "."},
        {"the source itself, with a second hard link", source,
         "Cannot create file \"" + Shown(source) +
             "\". The file has several hard links, which replacing it would split."},
    };
    for (const Case& c : cases) {
        // Fix: the error is shown, the target is as it was, the status resets and Fix disables.
        CheckWithDuplicates(u, source);
        FileDialog::setNextFileName(c.Target);
        u->Button3->click();
        QVERIFY2(ShownMessages() == QStringList{ErrorBox(c.Message)}, c.Name);
        QVERIFY2(u->Label2->text() == "-", c.Name);
        QVERIFY2(!u->Button3->isEnabled(), c.Name);
        MessageBox::clearShown();

        // Sort: the same error, the target as it was.
        FileDialog::setNextFileName(c.Target);
        u->Button7->click();
        QVERIFY2(ShownMessages() == QStringList{ErrorBox(c.Message)}, c.Name);
        MessageBox::clearShown();
    }
    QCOMPARE(ReadFile(readOnly), QByteArray("old\n"));
    QCOMPARE(ReadFile(source), QByteArray("b\na\nb\n"));
    QVERIFY(!QDir(env.root() + "/no such folder").exists());
    QCOMPARE(ReadFile(otherName), QByteArray("b\na\nb\n"));
    // Still one file under both names.
    QCOMPARE(HardLinkCount(QFile::encodeName(source).toStdString()), 2u);
    QCOMPARE(QDir(env.root()).entryList(QDir::Files),
             (QStringList{"other name.txt", "readonly.txt", "source.txt"}));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void FileTabTest::saveRefusesAStrangersLinkInASharedFolder() {
#ifdef _WIN32
    QSKIP("the link rule of sticky, world-writable folders is POSIX's");
#else
    if (geteuid() != 0) {
        QSKIP("needs root to give links to other users");
    }
    TGuiTestEnvironment env;
    const std::string root = QFile::encodeName(env.root()).toStdString();
    // A private folder of the user, and a folder like /tmp where a stranger laid a link to it.
    MakeFolder(root + "/private", 0700);
    WriteFile(env.root() + "/private/secret", "secret\n");
    MakeFolder(root + "/common", 01777);
    MakeLink(root + "/private/secret", root + "/common/out.txt");
    SetOwner(root + "/common/out.txt", kStranger);
    // The user's own link in the same folder is followed.
    MakeLink(root + "/private/own.txt", root + "/common/own.txt");
    WriteFile(env.root() + "/private/own.txt", "old\n");
    const QString source = env.root() + "/source.txt";
    WriteFile(source, "b\r\na\r\nb\r\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    u->Button1->click();  // enables Sort (the dialog is cancelled)
    MessageBox::clearShown();

    const QString link = env.root() + "/common/out.txt";
    const QString refused = ErrorBox("Cannot create file \"" + link + "\". Permission denied.");
    CheckWithDuplicates(u, source);
    FileDialog::setNextFileName(link);
    u->Button3->click();  // Fix
    QCOMPARE(ShownMessages(), QStringList{refused});
    MessageBox::clearShown();
    u->Edit1->setText(source);
    FileDialog::setNextFileName(link);
    u->Button7->click();  // Sort
    QCOMPARE(ShownMessages(), QStringList{refused});
    MessageBox::clearShown();
    QCOMPARE(ReadFile(env.root() + "/private/secret"), QByteArray("secret\n"));
    QCOMPARE(QString::fromStdString(LinkTarget(root + "/common/out.txt")),
             env.root() + "/private/secret");

    CheckWithDuplicates(u, source);
    FileDialog::setNextFileName(env.root() + "/common/own.txt");
    u->Button3->click();
    QCOMPARE(ShownMessages(), QStringList());
    QCOMPARE(ReadFile(env.root() + "/private/own.txt"), QByteArray("b\r\na\r\n"));
    QCOMPARE(QDir(env.root() + "/common").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"out.txt", "own.txt"}));
    QCOMPARE(QDir(env.root() + "/private").entryList(QDir::Files),
             (QStringList{"own.txt", "secret"}));
#endif
}

void FileTabTest::sort() {
    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    const QString target = env.root() + "/sorted.txt";
    const QByteArray content("b\r\nA\ra\r\n\nB\r\nb");  // mixed breaks, most a CR LF
    WriteFile(source, content);
    auto form = env.createForm({{"RemoveEmptyLines", "1"}});
    Ui::TForm1* u = form->ui();
    QVERIFY(!u->Button7->isEnabled());
    FileDialog::setNextFileName(source);
    u->Button1->click();
    QVERIFY(u->Button7->isEnabled());
    CheckWithDuplicates(u, source);
    const QString status = u->Label2->text();

    // Every line stays, duplicates and blank lines included, whatever the options; only the
    // order changes. The status, Fix and the Check's lines are not touched.
    FileDialog::setNextFileName(target);
    u->Button7->click();
    QCOMPARE(ReadFile(target), QByteArray("\r\na\r\nA\r\nb\r\nB\r\nb\r\n"));
    QCOMPARE(ReadFile(source), content);
    QCOMPARE(u->Label2->text(), status);
    QCOMPARE(TextColour(u->Label2), kRed);
    QVERIFY(u->Button3->isEnabled());
    QVERIFY(u->Button7->isEnabled());
    QCOMPARE(form->FileLines.LineCount(), 2u);

    // Cancelled: nothing written.
    QVERIFY(QFile::remove(target));
    FileDialog::setNextFileName(QString());
    u->Button7->click();
    QVERIFY(!QFile::exists(target));
    QCOMPARE(ShownMessages(), QStringList());

    // Over the source itself.
    FileDialog::setNextFileName(source);
    u->Button7->click();
    QCOMPARE(ReadFile(source), QByteArray("\r\na\r\nA\r\nb\r\nB\r\nb\r\n"));
}

void FileTabTest::sortAfterCancelledOpenDialog() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    u->Button1->click();  // no answer set: cancelled
    QCOMPARE(FileDialog::callCount(), 1);
    QVERIFY(u->Button7->isEnabled());
    QCOMPARE(u->Edit1->text(), QString());

    // An empty or blank path box names no file, as Check says; no save dialog is shown.
    for (const QString& blank : {QString(), QStringLiteral(" \t ")}) {
        MessageBox::clearShown();
        u->Edit1->setText(blank);
        FileDialog::setNextFileName(env.root() + "/out.txt");
        u->Button7->click();
        QCOMPARE(FileDialog::callCount(), 1);
        QVERIFY2(ShownMessages() == QStringList{ErrorBox("File not exist!")},
                 qPrintable("\"" + blank + "\": " + ShownMessages().join(", ")));
        QCOMPARE(QDir(env.root()).entryList(QDir::Files), QStringList());
        QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    }

    // A folder named in the path box fails the same way.
    MessageBox::clearShown();
    u->Edit1->setText(env.root());
    u->Button7->click();
    QCOMPARE(FileDialog::callCount(), 1);
    QCOMPARE(ShownMessages(), QStringList{ErrorBox("Cannot open file \"" + Shown(env.root()) +
                                                   "\". " + FolderReason() + ".")});
}

void FileTabTest::openDialog() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    const QString picked = env.root() + "/picked.txt";  // need not exist

    FileDialog::setNextFileName(picked);
    u->Button1->click();
    QCOMPARE(FileDialog::lastInitialName(), QString());
    QCOMPARE(u->Edit1->text(), picked);
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));  // no Check runs

    // The dialog starts with the name last confirmed in it, not with the path box; a cancel
    // keeps the path box and the remembered name.
    u->Edit1->setText("typed.txt");
    FileDialog::setNextFileName(QString());
    u->Button1->click();
    QCOMPARE(FileDialog::lastInitialName(), picked);
    QCOMPARE(u->Edit1->text(), QStringLiteral("typed.txt"));
    u->Button1->click();
    QCOMPARE(FileDialog::lastInitialName(), picked);
    QCOMPARE(ShownMessages(), QStringList());
}

void FileTabTest::saveDialogRemembersLastName() {
    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    WriteFile(source, "a\na\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    const QString opened = env.root() + "/source.txt";
    FileDialog::setNextFileName(opened);
    u->Button1->click();  // the open dialog's name is its own

    struct Step {
        const char* Name;
        QPushButton* Button;
        QString Answer;  // empty: cancel
        QString Initial;
    };
    const QString one = env.root() + "/one.txt";
    const QString two = env.root() + "/two.txt";
    const QString three = env.root() + "/three.txt";
    const QList<Step> steps = {
        {"first Fix starts empty", u->Button3, one, QString()},
        {"Sort offers Fix's name", u->Button7, two, one},
        {"Fix offers Sort's name", u->Button3, QString(), two},
        {"a cancel keeps the name", u->Button7, three, two},
        {"then the newest", u->Button3, one, three},
    };
    for (const Step& s : steps) {
        if (s.Button == u->Button3) {
            CheckWithDuplicates(u, source);
        }
        const int calls = FileDialog::callCount();
        FileDialog::setNextFileName(s.Answer);
        s.Button->click();
        QVERIFY2(FileDialog::callCount() == calls + 1, s.Name);
        QVERIFY2(FileDialog::lastInitialName() == s.Initial,
                 qPrintable(QString(s.Name) + ": " + FileDialog::lastInitialName()));
    }
    QCOMPARE(ReadFile(two), QByteArray("a\na\n"));
    QCOMPARE(ReadFile(three), QByteArray("a\na\n"));
    QCOMPARE(ReadFile(one), QByteArray("a\n"));

    FileDialog::setNextFileName(QString());
    u->Button1->click();
    QCOMPARE(FileDialog::lastInitialName(), opened);
}

void FileTabTest::drops_data() {
    QTest::addColumn<QString>("target");     // the object name of the widget dropped on
    QTest::addColumn<QStringList>("names");  // relative to the test folder; "http:..." as is
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("pathBox");  // "<unchanged>" for the text before the drop

    QTest::newRow("one file") << "TForm1" << QStringList{"a.txt"} << true << "a.txt";
    // Edits that take dropped text do not take dropped files: the drop hook does.
    QTest::newRow("one file on the path box") << "Edit1" << QStringList{"a.txt"} << true << "a.txt";
    QTest::newRow("one file on the text area")
        << "Memo1" << QStringList{"a.txt"} << true << "a.txt";
    QTest::newRow("two files on the report area")
        << "Memo2" << QStringList{"b c.txt", "a.txt"} << true << "a.txt";
    QTest::newRow("a folder on the path box")
        << "Edit1" << QStringList{"folder"} << true << "<unchanged>";
    QTest::newRow("one file on a button") << "Button2" << QStringList{"a.txt"} << true << "a.txt";
    QTest::newRow("a folder with a file")
        << "TForm1" << QStringList{"folder", "a.txt"} << true << "a.txt";
    QTest::newRow("a file with a folder")
        << "TForm1" << QStringList{"a.txt", "folder"} << true << "a.txt";
    QTest::newRow("two files: the second")
        << "TForm1" << QStringList{"a.txt", "b c.txt"} << true << "b c.txt";
    QTest::newRow("two files the other way")
        << "TForm1" << QStringList{"b c.txt", "a.txt"} << true << "a.txt";
    QTest::newRow("a missing name after a file")
        << "TForm1" << QStringList{"a.txt", "gone.txt"} << true << "a.txt";
    QTest::newRow("folders only") << "TForm1" << QStringList{"folder", "folder/inner"} << true
                                  << "<unchanged>";
    QTest::newRow("missing names only")
        << "TForm1" << QStringList{"gone.txt"} << true << "<unchanged>";
    QTest::newRow("a long path arrives whole")
        << "TForm1" << QStringList{"<long>"} << true << "<long>";
    QTest::newRow("no local file")
        << "TForm1" << QStringList{"http://brantwick.example/a.txt"} << false << "<unchanged>";
}

void FileTabTest::drops() {
    QFETCH(QString, target);
    QFETCH(QStringList, names);
    QFETCH(bool, accepted);
    QFETCH(QString, pathBox);

    TGuiTestEnvironment env;
    const QString longName = MakeLongPathFile(env.root());
    QVERIFY(!longName.isEmpty());
    QVERIFY(QDir().mkpath(env.root() + "/folder/inner"));
    for (const char* file : {"a.txt", "b c.txt"}) {
        WriteFile(env.root() + "/" + file, "a\na\n");
    }
    const auto full = [&](const QString& name) {
        return name == "<long>" ? longName : env.root() + "/" + name;
    };

    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    u->Edit1->setText("before");
    u->PageControl1->setCurrentWidget(u->TabSheet2);
    QList<QUrl> urls;
    for (const QString& name : names) {
        urls.append(name.startsWith("http:") ? QUrl(name) : QUrl::fromLocalFile(full(name)));
    }
    QWidget* widget = target == "TForm1" ? form.get() : form->findChild<QWidget*>(target);
    QVERIFY(widget != nullptr);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        widget = area->viewport();  // what lies under the mouse
    }
    QCOMPARE(Drop(widget, urls), accepted);

    if (pathBox == "<unchanged>") {
        QCOMPARE(u->Edit1->text(), QStringLiteral("before"));
        QCOMPARE(u->PageControl1->currentWidget(), u->TabSheet2);
    } else {
        QCOMPARE(u->Edit1->text(), full(pathBox));
        QCOMPARE(u->PageControl1->currentWidget(), u->TabSheet1);
    }
    // A drop runs no Check and enables nothing.
    QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    QVERIFY(!u->Button3->isEnabled());
    QVERIFY(!u->Button7->isEnabled());
    QCOMPARE(form->FileLines.LineCount(), 0u);
    QCOMPARE(u->Memo1->toPlainText(), QString());
    QCOMPARE(u->Memo2->toPlainText(), QString());
    QCOMPARE(ShownMessages(), QStringList());
}

void FileTabTest::dropsAreTakenAsCopies_data() {
    QTest::addColumn<int>("actions");    // what the source allows
    QTest::addColumn<int>("modifiers");  // held during the drag
    QTest::addColumn<int>("proposed");   // what the source then proposes
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the source proposes a copy")
        << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::NoModifier) << int(Qt::CopyAction)
        << true;
    QTest::newRow("the source proposes a move")
        << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::ShiftModifier) << int(Qt::MoveAction)
        << true;
    QTest::newRow("the source proposes a link")
        << int(Qt::CopyAction | Qt::LinkAction) << int(Qt::ControlModifier | Qt::ShiftModifier)
        << int(Qt::LinkAction) << true;
    QTest::newRow("the source allows only a move")
        << int(Qt::MoveAction) << int(Qt::NoModifier) << int(Qt::MoveAction) << false;
}

void FileTabTest::dropsAreTakenAsCopies() {
    QFETCH(int, actions);
    QFETCH(int, modifiers);
    QFETCH(int, proposed);
    QFETCH(bool, accepted);
    TGuiTestEnvironment env;
    const QString file = env.root() + "/a.txt";
    WriteFile(file, "a\na\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    // On the window itself, and on an edit through the drop hook.
    for (QWidget* target : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(u->Edit1)}) {
        const QString name = target->objectName();
        u->Edit1->setText("before");
        const TDragAnswer answer =
            DragAndDrop(target, {QUrl::fromLocalFile(file)}, Qt::DropActions(actions),
                        Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(answer.Proposed), proposed);
        QVERIFY2(
            answer.Entered == accepted && answer.Moved == accepted && answer.Dropped == accepted,
            qPrintable(name));
        if (accepted) {
            // The source is told to copy, so it never deletes its file as after a move.
            QVERIFY2(answer.Actions == QList<Qt::DropAction>(3, Qt::CopyAction), qPrintable(name));
            QCOMPARE(u->Edit1->text(), file);
        } else {
            QCOMPARE(u->Edit1->text(), QStringLiteral("before"));
        }
    }
    QVERIFY(QFile::exists(file));
}

void FileTabTest::enterPressesFocusedButton() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());

    // Enter in the path box presses nothing: no button is a default button.
    u->Edit1->setFocus();
    QTest::keyClick(u->Edit1, Qt::Key_Return);
    QCOMPARE(ShownMessages(), QStringList());

    // Enter and the keypad's Enter press the focused button: Check of the empty path box.
    u->Button2->setFocus();
    QTest::keyClick(u->Button2, Qt::Key_Return);
    QCOMPARE(ShownMessages(), QStringList{ErrorBox("File not exist!")});
    QTest::keyClick(u->Button2, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(ShownMessages().size(), 2);
    // A held Enter does not press again.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QCoreApplication::sendEvent(u->Button2, &held);
    QCOMPARE(ShownMessages().size(), 2);

    // "..." too: the open dialog is shown.
    u->Button1->setFocus();
    QTest::keyClick(u->Button1, Qt::Key_Return);
    QCOMPARE(FileDialog::callCount(), 1);
    QVERIFY(u->Button7->isEnabled());
}

void FileTabTest::focusAfterPress_data() {
    QTest::addColumn<QString>("button");  // the object name of the pressed button
    QTest::addColumn<QString>("press");   // "Space", "Enter" or "mouse"
    QTest::addColumn<bool>("sortEnabled");
    QTest::addColumn<QString>("pathBox");  // {file}: a file with duplicates
    QTest::addColumn<QString>("focus");    // the object name; "<tabs>": the row of tabs

    QTest::newRow("Check by Space") << "Button2"
                                    << "Space" << false << "{file}"
                                    << "Button2";
    QTest::newRow("Check by Enter") << "Button2"
                                    << "Enter" << true << "{file}"
                                    << "Button2";
    QTest::newRow("Check by mouse") << "Button2"
                                    << "mouse" << false << "{file}"
                                    << "Button2";
#ifdef _WIN32  // Windows drops blanks at the end of a name: one in front fails the load there
    QTest::newRow("Check whose load fails") << "Button2"
                                            << "Space" << false << " {file}"
                                            << "Button2";
#else
    QTest::newRow("Check whose load fails") << "Button2"
                                            << "Space" << false << "{file} "
                                            << "Button2";
#endif
    // A press that disables its own button passes the focus on, as Tab would.
    QTest::newRow("Fix, Sort enabled") << "Button3"
                                       << "Space" << true << "{file}"
                                       << "Button7";
    QTest::newRow("Fix, Sort disabled") << "Button3"
                                        << "Enter" << false << "{file}"
                                        << "<tabs>";
    QTest::newRow("Sort") << "Button7"
                          << "Space" << true << "{file}"
                          << "Button7";
}

void FileTabTest::focusAfterPress() {
    QFETCH(QString, button);
    QFETCH(QString, press);
    QFETCH(bool, sortEnabled);
    QFETCH(QString, pathBox);
    QFETCH(QString, focus);
    TGuiTestEnvironment env;
    const QString file = env.root() + "/dups.txt";
    WriteFile(file, "a\nb\na\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    if (sortEnabled) {
        u->Button1->click();  // cancelled: only enables Sort
    }
    CheckWithDuplicates(u, file);  // enables Fix
    u->Edit1->setText(QString(pathBox).replace("{file}", file));

    auto* pressed = form->findChild<QPushButton*>(button);
    QVERIFY(pressed != nullptr && pressed->isEnabled());
    pressed->setFocus();
    QCOMPARE(QApplication::focusWidget(), pressed);
    FileDialog::setNextFileName(QString());  // Fix and Sort: the save dialog is cancelled
    if (press == "Space") {
        QTest::keyClick(pressed, Qt::Key_Space);
    } else if (press == "Enter") {
        QTest::keyClick(pressed, Qt::Key_Return);
    } else {
        QTest::mouseClick(pressed, Qt::LeftButton);
    }

    QWidget* expected =
        focus == "<tabs>" ? u->PageControl1->focusProxy() : form->findChild<QWidget*>(focus);
    QWidget* now = QApplication::focusWidget();
    QVERIFY2(now == expected, qPrintable(now ? now->objectName() : QStringLiteral("<none>")));
    // Nothing looks selected: the path box's text is not highlighted.
    QVERIFY(!u->Edit1->hasSelectedText());
    QCOMPARE(u->PageControl1->currentWidget(), u->TabSheet1);
}

void FileTabTest::fileDialogsShowColumnsWhole() {
    TGuiTestEnvironment env;
    for (int i = 1; i <= 3; ++i) {
        WriteFile(
            env.root() + QStringLiteral("/files/a-rather-long-file-name-number-%1.txt").arg(i),
            QByteArray(1500 * i, 'x'));
    }
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(QDir().mkpath(
            env.root() + QStringLiteral("/folders/a-rather-long-folder-name-number-%1").arg(i)));
    }
    // The open and save dialogs, and the File Scan tab's folder picker.
    for (const QString kind : {"open", "save", "folder"}) {
        // The program's own dialog, as it opens on a desktop that brings none.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (kind == "folder") {
            FileDialog::SetUpFolderPicker(dialog, "Select a folder");
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Select a folder"));
            QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
            dialog.setDirectory(env.root() + "/folders");
        } else {
            dialog.setAcceptMode(kind == "open" ? QFileDialog::AcceptOpen
                                                : QFileDialog::AcceptSave);
            dialog.setDirectory(env.root() + "/files");
            FileDialog::SizeToShowColumns(dialog);
        }
        dialog.show();
        auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY2(view != nullptr, qPrintable(kind));
        QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 3);
        QVERIFY(view->isVisible());
        // Name, Size and Date Modified: each column as wide as its texts need, and within the
        // list's visible width.
        const QAbstractItemView* list = view;  // its column size hint is public
        for (const int column : {0, 1, 3}) {
            const QHeaderView* header = view->header();
            const int width = header->sectionSize(column);
            const int end = header->sectionViewportPosition(column) + width;
            QVERIFY2(width >= list->sizeHintForColumn(column) && end <= view->viewport()->width(),
                     qPrintable(QStringLiteral("%1 column %2: %3 wide for %4, ends at %5 of %6")
                                    .arg(kind)
                                    .arg(column)
                                    .arg(width)
                                    .arg(list->sizeHintForColumn(column))
                                    .arg(end)
                                    .arg(view->viewport()->width())));
        }
        dialog.hide();
    }
}

void FileTabTest::commandLine_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("enableSort");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fixEnabled");

    QTest::newRow("duplicates") << QByteArray("b\na\nb\n") << "0"
                                << "Found 1 duplicate lines." << true;
    QTest::newRow("none, sort off") << QByteArray("b\na\n") << "0"
                                    << "No duplicate lines found." << false;
    QTest::newRow("none, sort on") << QByteArray("b\na\n") << "1"
                                   << "No duplicate lines found." << true;
}

void FileTabTest::commandLine() {
    QFETCH(QByteArray, content);
    QFETCH(QString, enableSort);
    QFETCH(QString, status);
    QFETCH(bool, fixEnabled);

    TGuiTestEnvironment env;
    const QString file = env.root() + "/with blanks.txt";
    WriteFile(file, content);
    auto form = env.createForm({{"EnableSort", enableSort}}, {file});
    Ui::TForm1* u = form->ui();
    QVERIFY(!form->isVisible());
    QCOMPARE(u->PageControl1->currentWidget(), u->TabSheet1);
    QCOMPARE(u->Edit1->text(), file);
    QCOMPARE(u->Label2->text(), status);
    QCOMPARE(TextColour(u->Label2), status.startsWith("Found") ? kRed : kBlack);
    QCOMPARE(u->Button3->isEnabled(), fixEnabled);
    QVERIFY(u->Button2->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ShownMessages(), QStringList());
}

void FileTabTest::commandLineErrorAppearsOverWindow() {
    TGuiTestEnvironment env;
    const TUnreadableFile unreadable(env.root());
    if (unreadable.Path.isEmpty()) {
        QSKIP("no regular file that this process cannot read");
    }
    auto form = env.createForm({}, {unreadable.Path});
    // Nothing appears before the window...
    QCOMPARE(ShownMessages(), QStringList());
    QCOMPARE(form->ui()->Label2->text(), QStringLiteral("-"));
    // ...and the error appears over it once it is shown, once.
    form->show();
    QTRY_COMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Shown box = MessageBox::shown().first();
    QCOMPARE(box.Over, QStringLiteral("TForm1"));
    QCOMPARE(box.Kind, MessageBox::Icon::Warning);
    QCOMPARE(box.Text, unreadable.LoadError());
    form->hide();
    form->show();
    QTest::qWait(20);
    QCOMPARE(MessageBox::shown().size(), 1);
}

namespace {
// Counts the paint events of a widget.
class TPaintCounter : public QObject {
  public:
    explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++Paints;
        }
        return false;
    }
    int Paints = 0;
};
}  // namespace

void FileTabTest::progressDialogWhileWorkRuns() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    ShowActive(form.get());
    TPaintCounter counter(u->Label2);
    TWorkProgress::setShowDelayMs(0);

    // A fake progress source: work that reports half of its reading done, then waits until the
    // test has looked at the window.
    std::atomic<bool> reported{false};
    std::atomic<bool> release{false};
    QString phaseText;
    int percent = -2;
    bool modal = false;
    bool painted = false;
    int paintsBefore = -1;
    QElapsedTimer waited;
    waited.start();
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* bar = dialog != nullptr ? dialog->findChild<QProgressBar*>("Bar") : nullptr;
        if (waited.elapsed() > 20000) {
            release = true;  // give up; the checks below fail
        } else if (!reported || bar == nullptr || bar->value() != 50) {
            return;  // the dialog shows the report on its next refresh
        } else if (paintsBefore < 0) {
            phaseText = dialog->findChild<QLabel*>("Phase")->text();
            percent = bar->value();
            modal = dialog->isVisible() && dialog->windowModality() == Qt::ApplicationModal;
            // Input to the main window goes nowhere meanwhile.
            QTest::keyClicks(u->Edit1, "typed");
            QTest::mouseClick(u->Button2, Qt::LeftButton);
            QTest::keyClick(form.get(), Qt::Key_F4, Qt::AltModifier);
            form->close();
            // The window keeps painting.
            paintsBefore = counter.Paints;
            u->Label2->update();
        } else {
            painted = counter.Paints > paintsBefore;
            release = true;
        }
    });
    probe.start(10);
    TWorkProgress::Run(form.get(), [&](TWorkProgress& progress) {
        progress.Report(TProgressPhase::Reading, 50, 100);
        reported = true;
        // Waits for the test's look, or gives up after a while when no event loop runs.
        for (int ms = 0; !release && ms < 20000; ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    probe.stop();
    QCOMPARE(phaseText, QStringLiteral("Reading..."));
    QCOMPARE(percent, 50);
    QVERIFY(modal);
    QVERIFY(painted);
    QCOMPARE(TWorkProgress::shownCount(), 1);
    QCOMPARE(TWorkProgress::lastPhases(), QList<TProgressPhase>{TProgressPhase::Reading});
    // The dialog went with the work; nothing typed or clicked meanwhile arrived.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(form->isVisible());
    QCOMPARE(u->Edit1->text(), QString());
    QCOMPARE(ShownMessages(), QStringList());

    // An exception of the work reaches the caller once the dialog has gone.
    bool thrown = false;
    try {
        TWorkProgress::Run(form.get(), [](TWorkProgress&) { throw std::runtime_error("failed"); });
    } catch (const std::runtime_error& e) {
        thrown = QByteArray(e.what()) == "failed" && QApplication::activeModalWidget() == nullptr;
    }
    QVERIFY(thrown);
}

void FileTabTest::longWorkShowsEngineProgress_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QList<TProgressPhase>>("phases");  // of the last dialog's work
    using P = TProgressPhase;
    QTest::newRow("Check") << "Button2" << 1 << QList<P>{P::Reading, P::Removing};
    QTest::newRow("Fix") << "Button3" << 1 << QList<P>{P::Writing};
    QTest::newRow("Sort") << "Button7" << 2 << QList<P>{P::Writing};
    QTest::newRow("Sort before its save")
        << "Button7-load" << 1 << QList<P>{P::Reading, P::Sorting};
}

void FileTabTest::longWorkShowsEngineProgress() {
    QFETCH(QString, button);
    QFETCH(int, dialogs);
    QFETCH(QList<TProgressPhase>, phases);
    TGuiTestEnvironment env;
    const QString source = env.root() + "/source.txt";
    const QString out = env.root() + "/out.txt";
    WriteFile(source, "b\na\nb\n");
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    u->Button7->setEnabled(true);
    CheckWithDuplicates(u, source);

    // Every piece of work lasts "long": the dialog comes at once.
    TWorkProgress::setShowDelayMs(0);
    FileDialog::setNextFileName(button == "Button7-load" ? QString() : out);  // cancel or save
    form->findChild<QAbstractButton*>(button.section('-', 0, 0))->click();
    QCOMPARE(TWorkProgress::shownCount(), dialogs);
    QCOMPARE(TWorkProgress::lastPhases(), phases);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The results as without the dialog.
    if (button == "Button2") {
        QCOMPARE(u->Label2->text(), QStringLiteral("Found 1 duplicate lines."));
        QVERIFY(u->Button3->isEnabled());
        QVERIFY(u->Button2->isEnabled());
    } else if (button == "Button3") {
        QCOMPARE(ReadFile(out), QByteArray("b\na\n"));
        QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    } else if (button == "Button7") {
        QCOMPARE(ReadFile(out), QByteArray("a\nb\nb\n"));
    } else {
        QCOMPARE(FileDialog::callCount(), 1);
        QVERIFY(!QFile::exists(out));
    }
    QCOMPARE(ShownMessages(), QStringList());

    // A load that fails: its message, once the work has ended.
    const TUnreadableFile unreadable(env.root());
    if (!unreadable.Path.isEmpty() && button == "Button2") {
        u->Edit1->setText(unreadable.Path);
        u->Button2->click();
        QCOMPARE(ShownMessages(), QStringList{ErrorBox(unreadable.LoadError())});
        QCOMPARE(u->Label2->text(), QStringLiteral("-"));
    }
}

QM_GUI_TEST_MAIN(FileTabTest)
#include "FileTabTest.moc"
