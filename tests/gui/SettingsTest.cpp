// Tests of the settings store, the Settings tab (interlock, stored values, the desktop entry)
// and the application's error box.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <optional>

#include "GuiTestSupport.h"
#include "gui/SendToLink.h"
#include "gui/Startup.h"
#include "gui/uSaveReg.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "ui_Unit1.h"

using namespace qm;
using namespace qm::test;

namespace {

#ifndef _WIN32
// The settings file and the desktop entry are files only where the store is an INI file.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
#endif

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

// Splits an Exec value (after the string escapes have been undone) into arguments by the
// Desktop Entry rules: blanks separate, "..." quotes with \" \` \$ \\ escapes inside, %% is a
// literal %, and field codes (%F) are dropped.
QStringList ParseExec(const QString& exec) {
    QStringList args;
    QString current;
    bool inArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == u'"') {
            inArg = true;
            for (++i; i < exec.size() && exec[i] != u'"'; ++i) {
                if (exec[i] == u'\\' && i + 1 < exec.size()) {
                    ++i;
                }
                if (exec[i] == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
                    ++i;
                }
                current += exec[i];
            }
        } else if (c == u' ') {
            if (inArg) {
                args << current;
            }
            current.clear();
            inArg = false;
        } else if (c == u'%' && i + 1 < exec.size()) {
            ++i;
            if (exec[i] == u'%') {
                current += u'%';
                inArg = true;
            }
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) {
        args << current;
    }
    return args;
}

// Runs desktop-file-validate on the entry `text` (written for `program`), when the tool is there
// (./dev.sh installs it): the entry must pass without a single message.
void ValidateEntry(const QByteArray& text, const QString& program) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty()) {
        qWarning("desktop-file-validate not found: entry not validated");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Quillmere.desktop"));
    WriteAll(file, text);
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(tool, {file});
    QVERIFY(validate.waitForFinished(30000));
    const QByteArray output = validate.readAll();
    QVERIFY2(validate.exitCode() == 0 && output.isEmpty(),
             qPrintable(program + ":\n" + text + output));
}

// Undoes the string escapes of a desktop entry value: \s \n \t \r \\.
QString UnescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            out += n == u's'   ? QChar(u' ')
                   : n == u'n' ? QChar(u'\n')
                   : n == u't' ? QChar(u'\t')
                   : n == u'r' ? QChar(u'\r')
                               : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The value of `key` in a desktop entry's text ("" if absent).
QString EntryValue(const QByteArray& text, const QString& key) {
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(key.toUtf8() + '=')) {
            return QString::fromUtf8(line.mid(key.size() + 1));
        }
    }
    return QString();
}

// The running program's path, in the local 8-bit encoding the platform layer names files in
// (the ANSI code page on Windows, UTF-8 here).
QString ProgramPath() {
    return QString::fromLocal8Bit(platform::ModuleFileName());
}

// Puts the SendTo entry an older copy of the program elsewhere left in place.
void WriteStaleSendTo(const TGuiTestEnvironment& env) {
#ifdef _WIN32
    QVERIFY(platform::WriteShellLink(env.sendToFile().toLocal8Bit().toStdString(),
                                     "C:\\old\\place\\quillmere_gui.exe", "C:\\old\\place\\")
                .Ok());
#else
    QVERIFY(QDir().mkpath(env.dataHome() + "/applications"));
    WriteAll(env.sendToFile(),
             "[Desktop Entry]\nType=Application\nName=Quillmere\nExec=\"/old/place/prog\" %F\n");
#endif
}

// The program the SendTo entry starts ("" when there is no entry to read).
QString SendToProgram(const TGuiTestEnvironment& env) {
#ifdef _WIN32
    return ShortcutOf(env.sendToFile()).first;
#else
    const QStringList exec =
        ParseExec(UnescapeValue(EntryValue(ReadAll(env.sendToFile()), "Exec")));
    return exec.isEmpty() ? QString() : exec.first();
#endif
}

#ifndef _WIN32
// While it lives, no file of this process can grow beyond a few bytes: a write that would fails
// with EFBIG (the signal that would kill the process is ignored). Makes the store refuse writes
// although its file and folder are writable.
class TRefusedWrites {
  public:
    TRefusedWrites() {
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = 4;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TRefusedWrites() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};
#endif

#ifndef _WIN32
// Writes the settings file with exactly `text`, as an editor would, with a later modification
// time than any write before (so the settings cache notices it even within one millisecond).
void WriteStoreText(const TGuiTestEnvironment& env, const QByteArray& text) {
    static int bump = 0;
    QDir().mkpath(env.storeFolder());
    WriteAll(env.storeFile(), text);
    QFile touched(env.storeFile());
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(++bump + 1000),
                                QFileDevice::FileModificationTime));
}
#endif

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
  private slots:
    void storeReadsByTypeRules();
    void storeWritesOneOrZeroReplacingAnything();
    void storeFirstReadCreatesEmptyFile();
    void storeWritesPastLinesItCannotRead();
    void storeUnavailableReadsNoAndDropsWrites_data();
    void storeUnavailableReadsNoAndDropsWrites();
    void blankLineInterlockStoresEachClick();
    void sortBoxStoresItsTick();
    void settingsReplayedAtStart();
    void readErrorAtStartShownAndRestSkipped();
    void refusedWritesReachErrorBox();
    void desktopEntryWrittenAndDeleted();
    void sendToEntryRewrittenAtStart();
    void desktopEntryExecQuoting();
    void errorBoxText();
    void escapingExceptionsReachErrorBox();
    void showErrorIsWarningBox();
};

void SettingsTest::storeReadsByTypeRules() {
#ifdef _WIN32
    QSKIP("the INI file's form; the registry's is in gui_registry_test");
#else
    struct Case {
        const char* Stored;  // nullptr: the value is missing
        std::optional<bool> Value;
        const char* Error;
    };
    const Case cases[] = {
        {nullptr, false, ""},
        {"0", false, ""},
        {"1", true, ""},
        {"2", true, ""},
        {"00", false, ""},
        {"4294967295", true, ""},
        {"4294967296", std::nullopt, "Failed to get data for 'EnableSort'"},
        {"-1", std::nullopt, "Failed to get data for 'EnableSort'"},
        {"123456789012345678901234", std::nullopt, "Failed to get data for 'EnableSort'"},
        {"true", std::nullopt, "Invalid data type for 'EnableSort'"},
        {"yes", std::nullopt, "Invalid data type for 'EnableSort'"},
        {"1x", std::nullopt, "Invalid data type for 'EnableSort'"},
        {"0x1", std::nullopt, "Invalid data type for 'EnableSort'"},
        {"\"\"", std::nullopt, "Invalid data type for 'EnableSort'"},
        {"1, 2", std::nullopt, "Invalid data type for 'EnableSort'"},
        {"@ByteArray(1)", std::nullopt, "Invalid data type for 'EnableSort'"},
    };
    for (const Case& c : cases) {
        TGuiTestEnvironment env;
        const QString label = c.Stored ? QString::fromUtf8(c.Stored) : QStringLiteral("<missing>");
        StoredValues values = {{"SendTo", "1"}};
        if (c.Stored) {
            values.append({"EnableSort", QString::fromUtf8(c.Stored)});
        }
        env.writeStore(values);
        const TReadResult r = Read("EnableSort");
        QVERIFY2(r.Value == c.Value, qPrintable(label));
        QVERIFY2(r.Error == QString::fromUtf8(c.Error), qPrintable(label + ": " + r.Error));
        // Other values are unaffected by a bad one.
        QVERIFY2(Read("SendTo").Value == std::optional<bool>(true), qPrintable(label));
    }
#endif
}

void SettingsTest::storeWritesOneOrZeroReplacingAnything() {
    TGuiTestEnvironment env;
    env.writeStore({{"EnableSort", "2"}, {"IgnoreEmptyLines", "garbage"}, {"SendTo", "7"}});
    SaveRegBool("EnableSort", true);
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("1"));
    SaveRegBool("IgnoreEmptyLines", false);
    QCOMPARE(env.storedValue("IgnoreEmptyLines"), QStringLiteral("0"));
    QCOMPARE(Read("IgnoreEmptyLines").Value, std::optional<bool>(false));
    SaveRegBool("IgnoreEmptyLines", true);
    QCOMPARE(Read("IgnoreEmptyLines").Value, std::optional<bool>(true));
    // Untouched values keep their text.
    QCOMPARE(env.storedValue("SendTo"), QStringLiteral("7"));

    // A read sees the file as it is now, also after a write from this process.
    env.writeStore({{"EnableSort", "0"}});
    QCOMPARE(Read("EnableSort").Value, std::optional<bool>(false));
    QCOMPARE(Read("IgnoreEmptyLines").Value, std::optional<bool>(false));
}

void SettingsTest::storeFirstReadCreatesEmptyFile() {
#ifdef _WIN32
    QSKIP("the INI file's form; the registry's is in gui_registry_test");
#else
    TGuiTestEnvironment env;
    QVERIFY(!QFileInfo::exists(env.storeFolder()));
    QCOMPARE(Read("EulaAccepted").Value, std::optional<bool>(false));
    QVERIFY(QFileInfo(env.storeFile()).isFile());
    QCOMPARE(QFileInfo(env.storeFile()).size(), 0);
    QCOMPARE(QString::fromStdString(SettingsFilePath()), env.storeFile());
#endif
}

void SettingsTest::storeWritesPastLinesItCannotRead() {
#ifdef _WIN32
    QSKIP("the INI file's form; the registry's is in gui_registry_test");
#else
    // Lines the settings format reads as no value at all, or as values the store does not know.
    // A write still works, and what the format can represent stays; a write that fails leaves
    // the file exactly as it was.
    struct Case {
        const char* Name;
        QByteArray Text;
        QByteArrayList Kept;  // lines the file must still hold after a successful write
    };
    const Case cases[] = {
        {"text without =", "[General]\nSendTo=1\ngarbage\nEnableSort=0\n", {}},
        {"; comment", "[General]\n; a comment\nSendTo=1\nEnableSort=0\n", {}},
        {"# comment", "# a comment\n[General]\nSendTo=1\nEnableSort=0\n", {}},
        {"another section",
         "[General]\nSendTo=1\nEnableSort=0\n[Other]\nkey=value\n",
         {"[Other]", "key=value"}},
        {"line of another section without =",
         "[General]\nSendTo=1\nEnableSort=0\n[Other]\nkey=value\nstray\n",
         {"[Other]", "key=value"}},
        {"unclosed section",
         "[General]\nSendTo=1\nEnableSort=0\n[Other\nkey=value\n",
         {"key=value"}},
        {"value missing before", "[General]\nSendTo=1\ngarbage\n", {}},
    };
    for (const Case& c : cases) {
        TGuiTestEnvironment env;
        WriteStoreText(env, c.Text);
        QString error;
        try {
            SaveRegBool("EnableSort", true);
        } catch (const ERegistryError& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.isEmpty(), qPrintable(QString(c.Name) + ": " + error));
        const QByteArray after = ReadAll(env.storeFile());
        QVERIFY2(Read("EnableSort").Value == std::optional<bool>(true),
                 qPrintable(QString(c.Name) + ":\n" + after));
        QVERIFY2(Read("SendTo").Value == std::optional<bool>(true), c.Name);
        QVERIFY2(env.storedValue("EnableSort") == QStringLiteral("1"), after.constData());
        const QByteArrayList lines = after.split('\n');
        for (const QByteArray& line : c.Kept) {
            QVERIFY2(lines.contains(line), qPrintable(QString(c.Name) + ":\n" + after));
        }
        SaveRegBool("EnableSort", false);
        QVERIFY2(Read("EnableSort").Value == std::optional<bool>(false), c.Name);

        // A write that fails: the error, and the file as it was.
        WriteStoreText(env, c.Text);
        error.clear();
        {
            TRefusedWrites refused;
            try {
                SaveRegBool("EnableSort", true);
            } catch (const ERegistryError& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        QVERIFY2(error == QStringLiteral("Failed to set data for 'EnableSort'"),
                 qPrintable(QString(c.Name) + ": " + error));
        QVERIFY2(ReadAll(env.storeFile()) == c.Text, c.Name);
        QVERIFY2(Read("EnableSort").Value != std::optional<bool>(true), c.Name);
    }
#endif
}

void SettingsTest::storeUnavailableReadsNoAndDropsWrites_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("store folder is a file") << "folder-is-file";
    QTest::newRow("read-only store folder") << "read-only-folder";
    QTest::newRow("read-only store file") << "read-only-file";
}

void SettingsTest::storeUnavailableReadsNoAndDropsWrites() {
#ifdef _WIN32
    QSKIP("the INI file's form; the registry's is in gui_registry_test");
#else
    QFETCH(QString, kind);
    TGuiTestEnvironment env;
    QByteArray before;
    if (kind == "folder-is-file") {
        WriteAll(env.storeFolder(), "not a folder");
        before = ReadAll(env.storeFolder());
    } else if (kind == "read-only-folder") {
        env.writeStore({{"EnableSort", "1"}});
        QVERIFY(QFile::remove(env.storeFile()));
        QVERIFY(chmod(QFile::encodeName(env.storeFolder()).constData(), 0555) == 0);
    } else {
        env.writeStore({{"EnableSort", "1"}});
        QVERIFY(chmod(QFile::encodeName(env.storeFile()).constData(), 0444) == 0);
        before = ReadAll(env.storeFile());
    }
    QCOMPARE(Read("EnableSort").Value, std::optional<bool>(false));
    QCOMPARE(Read("SendTo").Value, std::optional<bool>(false));
    SaveRegBool("SendTo", true);  // dropped, without an error
    QCOMPARE(Read("SendTo").Value, std::optional<bool>(false));

    // The window starts all the same, with every box unticked and no message.
    {
        auto form = env.createForm();
        QVERIFY(!form->ui()->CheckBox2->isChecked());
        QVERIFY(MessageBox::shown().isEmpty());
    }

    if (kind == "folder-is-file") {
        QCOMPARE(ReadAll(env.storeFolder()), before);
    } else if (kind == "read-only-folder") {
        QVERIFY(!QFileInfo::exists(env.storeFile()));
        QVERIFY(chmod(QFile::encodeName(env.storeFolder()).constData(), 0755) == 0);
    } else {
        QCOMPARE(ReadAll(env.storeFile()), before);
        QVERIFY(chmod(QFile::encodeName(env.storeFile()).constData(), 0644) == 0);
    }
#endif
}

void SettingsTest::blankLineInterlockStoresEachClick() {
    // Each step clicks one box; afterwards the ticks and the stored values of
    // IgnoreEmptyLines/RemoveEmptyLines are as given ("" = never stored).
    struct Step {
        int Box;  // 3 or 4
        bool IgnoreTicked;
        bool RemoveTicked;
        const char* IgnoreStored;
        const char* RemoveStored;
    };
    const Step steps[] = {
        {3, true, false, "1", ""},    // tick Ignore
        {4, false, true, "0", "1"},   // tick Remove: Ignore unticked and stored as no
        {3, true, false, "1", "0"},   // tick Ignore: Remove unticked and stored as no
        {3, false, false, "0", "0"},  // untick Ignore: Remove left alone
        {4, false, true, "0", "1"},   // tick Remove while Ignore is off
        {4, false, false, "0", "0"},  // untick Remove: Ignore left alone
    };
    TGuiTestEnvironment env;
    auto form = env.createForm();
    Ui::TForm1* u = form->ui();
    form->show();
    u->PageControl1->setCurrentIndex(3);
    int n = 0;
    for (const Step& s : steps) {
        const QString label = QStringLiteral("step %1 (CheckBox%2)").arg(++n).arg(s.Box);
        QCheckBox* box = s.Box == 3 ? u->CheckBox3 : u->CheckBox4;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        QVERIFY2(u->CheckBox3->isChecked() == s.IgnoreTicked, qPrintable(label));
        QVERIFY2(u->CheckBox4->isChecked() == s.RemoveTicked, qPrintable(label));
        QVERIFY2(env.storedValue("IgnoreEmptyLines") == QString::fromUtf8(s.IgnoreStored),
                 qPrintable(label));
        QVERIFY2(env.storedValue("RemoveEmptyLines") == QString::fromUtf8(s.RemoveStored),
                 qPrintable(label));
    }
    // The space bar toggles a box like a click.
    u->CheckBox3->setFocus();
    QTest::keyClick(u->CheckBox3, Qt::Key_Space);
    QVERIFY(u->CheckBox3->isChecked());
    QCOMPARE(env.storedValue("IgnoreEmptyLines"), QStringLiteral("1"));
    QVERIFY(MessageBox::shown().isEmpty());
}

void SettingsTest::sortBoxStoresItsTick() {
    TGuiTestEnvironment env;
    auto form = env.createForm();
    QCheckBox* box = form->ui()->CheckBox2;
    box->click();
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("1"));
    box->click();
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("0"));
    // Setting the tick it already has runs nothing.
    env.writeStore({{"EnableSort", "1"}});
    box->setChecked(false);
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("1"));
}

void SettingsTest::settingsReplayedAtStart() {
    struct Case {
        StoredValues Stored;
        bool Ticks[4];
        const char* IgnoreAfter;
    };
    const Case cases[] = {
        {{}, {false, false, false, false}, ""},
        {{{"EnableSort", "1"}}, {false, true, false, false}, ""},
        {{{"IgnoreEmptyLines", "5"}}, {false, false, true, false}, "1"},
        {{{"RemoveEmptyLines", "1"}}, {false, false, false, true}, ""},
        // Both blank-line options yes: "Remove empty lines" wins, Ignore is stored as no.
        {{{"IgnoreEmptyLines", "1"}, {"RemoveEmptyLines", "1"}}, {false, false, false, true}, "0"},
        {{{"SendTo", "0"}, {"EnableSort", "0"}}, {false, false, false, false}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString label = QStringLiteral("case %1").arg(++n);
        TGuiTestEnvironment env;
        auto form = env.createForm(c.Stored);
        Ui::TForm1* u = form->ui();
        const QCheckBox* boxes[] = {u->CheckBox1, u->CheckBox2, u->CheckBox3, u->CheckBox4};
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(boxes[i]->isChecked() == c.Ticks[i],
                     qPrintable(label + ": " + boxes[i]->objectName()));
        }
        QVERIFY2(env.storedValue("IgnoreEmptyLines") == QString::fromUtf8(c.IgnoreAfter),
                 qPrintable(label));
        // A stored yes is stored again, as 1.
        if (c.Ticks[2]) {
            QVERIFY2(env.storedValue("IgnoreEmptyLines") == "1", qPrintable(label));
        }
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(label));
    }
}

void SettingsTest::readErrorAtStartShownAndRestSkipped() {
    TGuiTestEnvironment env;
    const QString file = env.root() + "/lines.txt";
    WriteAll(file, "a\r\nb\r\n");
    auto form = env.createForm(
        {{"EnableSort", "1"}, {"IgnoreEmptyLines", "yes"}, {"RemoveEmptyLines", "1"}}, {file});
    Ui::TForm1* u = form->ui();
    // The box appears over the window once that is shown.
    QVERIFY(MessageBox::shown().isEmpty());
    form->show();
    QTRY_COMPARE(MessageBox::shown().size(), 1);
    const QList<MessageBox::Shown> shown = MessageBox::shown();
    QCOMPARE(shown[0].Kind, MessageBox::Icon::Critical);
    QCOMPARE(shown[0].Caption, QStringLiteral("Quillmere"));
    QCOMPARE(shown[0].Text, QStringLiteral("Invalid data type for 'IgnoreEmptyLines'"));
    QCOMPARE(shown[0].Over, QStringLiteral("TForm1"));
    // Options before the bad one were ticked, later ones not; the command line was not taken.
    QVERIFY(u->CheckBox2->isChecked());
    QVERIFY(!u->CheckBox3->isChecked());
    QVERIFY(!u->CheckBox4->isChecked());
    QCOMPARE(u->Edit1->text(), QString());
    // The window is usable: a click after creation stores and reports nothing.
    MessageBox::clearShown();
    u->CheckBox4->click();
    QCOMPARE(env.storedValue("RemoveEmptyLines"), QStringLiteral("1"));
    QVERIFY(MessageBox::shown().isEmpty());
}

void SettingsTest::refusedWritesReachErrorBox() {
#ifdef _WIN32
    QSKIP("the INI file's form; the registry's is in gui_registry_test");
#else
    const auto only = [](const QString& text) {
        const QList<MessageBox::Shown> shown = MessageBox::shown();
        MessageBox::clearShown();
        return shown.size() == 1 && shown[0].Kind == MessageBox::Icon::Critical &&
               shown[0].Caption == QStringLiteral("Quillmere") && shown[0].Text == text;
    };
    {
        // The store itself: the error, and nothing of the refused value remains to be read
        // back or written by a later write.
        TGuiTestEnvironment env;
        env.writeStore({{"EnableSort", "0"}});
        QString error;
        {
            TRefusedWrites refused;
            try {
                SaveRegBool("EnableSort", true);
                SaveRegBool("IgnoreEmptyLines", true);
            } catch (const ERegistryError& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        QCOMPARE(error, QStringLiteral("Failed to set data for 'EnableSort'"));
        QCOMPARE(Read("EnableSort").Value, std::optional<bool>(false));
        SaveRegBool("SendTo", true);
        QCOMPARE(env.storedValue("SendTo"), QStringLiteral("1"));
        QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("0"));
    }
    {
        // Accept that cannot store: error box, the window stays; Decline then ends the program.
        TGuiTestEnvironment env;
        {
            TRefusedWrites refused;
            TFrmEULA::setTestActions({TFrmEULA::TestAction::Accept, TFrmEULA::TestAction::Decline});
            TStartedProgram program = StartProgram({"quillmere_gui"});
            QVERIFY(!program.MainWindow);
            QCOMPARE(program.ExitCode, 0);
        }
        QVERIFY(only(QStringLiteral("Failed to set data for 'EulaAccepted'")));
        QCOMPARE(env.storedValue("EulaAccepted"), QString());
    }
    {
        // A replayed option that cannot be stored: error box, later options stay unticked.
        TGuiTestEnvironment env;
        env.writeStore({{"SendTo", "1"}, {"EnableSort", "1"}});
        TRefusedWrites refused;
        auto form = env.createForm();
        // The box appears over the window once that is shown.
        QVERIFY(MessageBox::shown().isEmpty());
        form->show();
        QTRY_VERIFY(!MessageBox::shown().isEmpty());
        QVERIFY(only(QStringLiteral("Failed to set data for 'SendTo'")));
        QVERIFY(form->ui()->CheckBox1->isChecked());
        QVERIFY(!form->ui()->CheckBox2->isChecked());
        QVERIFY(!QFileInfo::exists(env.sendToFile()));
    }
    {
        // A click whose value cannot be stored: error box, the handler stops before the
        // interlock and before the desktop entry, the tick stays as the user set it.
        TGuiTestEnvironment env;
        env.writeStore({{"RemoveEmptyLines", "1"}});
        auto form = env.createForm();
        QVERIFY(form->ui()->CheckBox4->isChecked());
        {
            TRefusedWrites refused;
            form->ui()->CheckBox3->click();
            QVERIFY(only(QStringLiteral("Failed to set data for 'IgnoreEmptyLines'")));
            QVERIFY(form->ui()->CheckBox3->isChecked());
            QVERIFY(form->ui()->CheckBox4->isChecked());
            form->ui()->CheckBox1->click();
            QVERIFY(only(QStringLiteral("Failed to set data for 'SendTo'")));
            QVERIFY(form->ui()->CheckBox1->isChecked());
            QVERIFY(!QFileInfo::exists(env.sendToFile()));
        }
        QCOMPARE(env.storedValue("RemoveEmptyLines"), QStringLiteral("1"));
        QCOMPARE(env.storedValue("IgnoreEmptyLines"), QString());
        QCOMPARE(env.storedValue("SendTo"), QString());
    }
#endif
}

void SettingsTest::desktopEntryWrittenAndDeleted() {
#ifdef _WIN32
    QSKIP("the INI file's form; the registry's is in gui_registry_test");
#else
    TGuiTestEnvironment env;
    auto form = env.createForm();
    QCheckBox* box = form->ui()->CheckBox1;
    QVERIFY(!QFileInfo::exists(env.sendToFile()));

    box->click();
    QCOMPARE(env.storedValue("SendTo"), QStringLiteral("1"));
    const QByteArray text = ReadAll(env.sendToFile());
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), text.constData());
    QCOMPARE(EntryValue(text, "Type"), QStringLiteral("Application"));
    QCOMPARE(EntryValue(text, "Name"), QStringLiteral("Quillmere"));
    QCOMPARE(EntryValue(text, "MimeType"), QStringLiteral("text/plain;"));
    QCOMPARE(EntryValue(text, "Terminal"), QStringLiteral("false"));
    const QStringList exec = ParseExec(UnescapeValue(EntryValue(text, "Exec")));
    QCOMPARE(exec, QStringList{ProgramPath()});
    QVERIFY(EntryValue(text, "Exec").endsWith(" %f"));
    QCOMPARE(UnescapeValue(EntryValue(text, "Path")),
             QFileInfo(ProgramPath()).absolutePath() + "/");
    QCOMPARE(EntryValue(text, "Icon"), QStringLiteral("quillmere"));
    QCOMPARE(EntryValue(text, "Categories"), QStringLiteral("Utility;TextTools;"));

    box->click();
    QCOMPARE(env.storedValue("SendTo"), QStringLiteral("0"));
    QVERIFY(!QFileInfo::exists(env.sendToFile()));

    // Unticking when the file is already gone does nothing and shows nothing.
    box->click();
    QVERIFY(QFile::remove(env.sendToFile()));
    box->click();
    QVERIFY(!QFileInfo::exists(env.sendToFile()));

    // A file of that name put there by something else is replaced, then deleted.
    WriteAll(env.sendToFile(), "something else\n");
    box->click();
    QVERIFY(ReadAll(env.sendToFile()).startsWith("[Desktop Entry]\n"));
    box->click();
    QVERIFY(!QFileInfo::exists(env.sendToFile()));

    // A folder of that name is neither replaced nor removed, and nothing is reported.
    QVERIFY(QDir().mkpath(env.sendToFile()));
    box->click();
    box->click();
    QVERIFY(QFileInfo(env.sendToFile()).isDir());
    QVERIFY(MessageBox::shown().isEmpty());
#endif
}

// The SendTo entry (the desktop entry; on Windows the SendTo shortcut) is made again at start
// to start this program, wherever the one before pointed.
void SettingsTest::sendToEntryRewrittenAtStart() {
    TGuiTestEnvironment env;
    WriteStaleSendTo(env);
    auto form = env.createForm({{"SendTo", "1"}});
    QVERIFY(form->ui()->CheckBox1->isChecked());
    QCOMPARE(SendToProgram(env), ProgramPath());

    // A deleted entry comes back at the next start; SendTo stored no leaves it alone.
    QVERIFY(QFile::remove(env.sendToFile()));
    form = env.createForm();
    QVERIFY(QFileInfo(env.sendToFile()).isFile());
    QCOMPARE(SendToProgram(env), ProgramPath());
    env.writeStore({{"SendTo", "0"}});
    QVERIFY(QFile::remove(env.sendToFile()));
    form = env.createForm();
    QVERIFY(!QFileInfo::exists(env.sendToFile()));
}

void SettingsTest::desktopEntryExecQuoting() {
    const char* paths[] = {
        "/opt/quill/quillmere_gui",
        "/home/a b/my programs/quillmere_gui",
        "/tmp/it's \"quoted\"/q",
        "/tmp/100%/q %f %U",
        "/tmp/$HOME/`id`/q",
        "/tmp/back\\slash\\\\/q",
        "/tmp/semi;colon&amp|pipe>x<y~z*?#()/q",
        "/tmp/tab\there/new\nline/q",
        "/tmp/ünïcödé/q",
    };
    for (const char* p : paths) {
        const std::string path(p);
        const QString expected = QString::fromUtf8(p);
        const std::string entry = SendToEntryText(path);
        const QByteArray text = QByteArray::fromStdString(entry);
        // One line per key: no raw newline of the path leaks into the file.
        QCOMPARE(text.count('\n'), 9);
        const QString exec = UnescapeValue(EntryValue(text, "Exec"));
        QVERIFY2(exec.endsWith(" %f"), qPrintable(exec));
        QVERIFY2(ParseExec(exec) == QStringList{expected}, qPrintable(expected + " -> " + exec));
        const QString folder = expected.left(expected.lastIndexOf(u'/') + 1);
        QVERIFY2(UnescapeValue(EntryValue(text, "Path")) == folder, qPrintable(expected));
        ValidateEntry(text, expected);
    }
    QCOMPARE(QuoteExecArgument("/a b/it's \"q\" 5% $x `y` \\z"),
             std::string("\"/a b/it's \\\"q\\\" 5%% \\$x \\`y\\` \\\\z\""));
    QCOMPARE(EscapeEntryValue("a\\b\nc\td\re"), std::string("a\\\\b\\nc\\td\\re"));
}

void SettingsTest::errorBoxText() {
    struct Case {
        const char* Message;
        const char* Shown;
    };
    const Case cases[] = {
        {"Disk error", "Disk error."},
        {"Already a sentence.", "Already a sentence."},
        {"Failed to set data for 'SendTo'", "Failed to set data for 'SendTo'"},
        {"Out of memory!", "Out of memory!"},
        {"(bracketed)", "(bracketed)"},
        {"path /tmp/", "path /tmp/."},
        {"count 3", "count 3."},
        {"", ""},
    };
    for (const Case& c : cases) {
        QVERIFY2(ErrorBoxText(QString::fromUtf8(c.Message)) == QString::fromUtf8(c.Shown),
                 c.Message);
    }
}

namespace {
// An object whose event handling throws, as a faulty handler would.
class TThrowingObject : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw std::runtime_error("Handler failed");
        }
        return QObject::event(e);
    }
};
}  // namespace

void SettingsTest::escapingExceptionsReachErrorBox() {
    TGuiTestEnvironment env;
    TThrowingObject object;
    QEvent event(QEvent::User);
    QVERIFY(QCoreApplication::sendEvent(&object, &event));
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    RunGuarded([] { throw ERegistryError("Failed to set data for 'SendTo'"); });
    const QList<MessageBox::Shown> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 3);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(shown[i].Kind, MessageBox::Icon::Critical);
        QCOMPARE(shown[i].Caption, QStringLiteral("Quillmere"));
        QCOMPARE(shown[i].Text, QStringLiteral("Handler failed."));
    }
    QCOMPARE(shown[2].Text, QStringLiteral("Failed to set data for 'SendTo'"));
}

void SettingsTest::showErrorIsWarningBox() {
    TGuiTestEnvironment env;
    ShowError("File not exist!");
    const QList<MessageBox::Shown> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].Kind, MessageBox::Icon::Warning);
    QCOMPARE(shown[0].Caption, QStringLiteral("Error"));
    QCOMPARE(shown[0].Text, QStringLiteral("File not exist!"));

    // Every text ends as a sentence; one that already does is kept as it is.
    const QList<QPair<QString, QString>> cases = {
        {"Cannot open file \"/tmp/x\". Permission denied",
         "Cannot open file \"/tmp/x\". Permission denied."},
        {"Cannot open file \"\"", "Cannot open file \"\"."},
        {"Out of memory", "Out of memory."},
        {"Done.", "Done."},
        {"Textarea is empty!", "Textarea is empty!"},
        {"Really?", "Really?"},
    };
    for (const auto& [text, sentence] : cases) {
        MessageBox::clearShown();
        ShowError(text);
        QVERIFY2(ShownMessages() == QStringList{"W|Error|" + sentence}, qPrintable(text));
    }
}

QM_GUI_TEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
