// Shared support for the window program's Qt Test executables.
//
//   QM_GUI_TEST_MAIN(MyTest)   main(): the real application object (with its error box), every
//                              blocking dialog in test mode, then the test class's slots.
//   WriteFile, ReadFile, SetOptions   files by QString path; the Settings tab's fix options
//   TGuiTestEnvironment env;   per test: fresh temporary settings and data folders
//                              (XDG_CONFIG_HOME, XDG_DATA_HOME), recorded dialogs cleared.
//   env.writeStore({{"EnableSort", "1"}});      the settings file as if edited from outside
//   env.storedValue("EnableSort")               the raw text stored for a value ("" if none)
//                              (on Windows the registry key: a decimal number is written as a
//                              REG_DWORD, any other text as a REG_SZ; a REG_DWORD reads as its
//                              decimal text)
//   auto form = env.createForm({{"SendTo", "1"}}, {"/some/file.txt"});
//                              a TForm1 started with those stored values and command-line
//                              arguments (the program name is added in front)
//   ShowActive(form.get());    shows a window and makes it active, so its widgets take focus
//   DarkPalette()              a desktop's dark theme: light text on dark grey
//   ShortcutOf(path)           (Windows) a shell shortcut's target and working folder
//
// Thread safety: main thread only, like the windows under test.
#pragma once

#ifdef _WIN32
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>
// windows.h names MessageBoxA or MessageBoxW as MessageBox; the window has a class of that name.
#undef MessageBox
#endif

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QPalette>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "gui/Application.h"
#include "gui/Desktop.h"
#include "gui/FileDialog.h"
#include "gui/MessageBox.h"
#include "gui/SendToLink.h"
#include "gui/Unit1.h"
#include "gui/WorkProgress.h"
#include "gui/uFrmABout.h"
#include "gui/uFrmEULA.h"
#include "gui/uSaveReg.h"
#include "tests/support/Files.h"
#include "ui_Unit1.h"

namespace qm::test {

// The outcome of one LoadRegBool: a value, or the text of the error it threw.
struct TReadResult {
    std::optional<bool> Value;
    QString Error;
};

inline TReadResult Read(const char* name) {
    TReadResult r;
    try {
        r.Value = LoadRegBool(name);
    } catch (const ERegistryError& e) {
        r.Error = QString::fromUtf8(e.what());
    }
    return r;
}

// Pure black and pure red, the two colours of the status labels.
inline const QColor kBlack(0, 0, 0);
inline const QColor kRed(255, 0, 0);

// Writes `bytes` to `path`, creating missing folders. Fails the running test when it cannot.
inline void WriteFile(const QString& path, const QByteArray& bytes) {
    try {
        WriteFile(QFile::encodeName(path).toStdString(), bytes.toStdString());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray ReadFile(const QString& path) {
    return QByteArray::fromStdString(ReadFile(QFile::encodeName(path).toStdString()));
}

// Sets the three fix options on the Settings tab.
inline void SetOptions(Ui::TForm1* u, bool sort, bool ignoreBlank, bool removeBlank) {
    u->CheckBox2->setChecked(sort);
    u->CheckBox3->setChecked(ignoreBlank);
    u->CheckBox4->setChecked(removeBlank);
}

// The text colour of a label.
inline QColor TextColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// Shows `window` and makes it the active window, so that its widgets take the keyboard focus.
// Fails the running test when the window does not become active.
inline void ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// A palette as a desktop's dark theme gives it: light text on dark grey, a light blue link.
inline QPalette DarkPalette() {
    QPalette p;
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    const QColor text(230, 230, 230);
    const QColor disabled(127, 127, 127);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(150));
    p.setColor(QPalette::Dark, window.darker(200));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::LinkVisited, QColor(130, 90, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

#ifdef _WIN32
// The target and the working folder of the shell shortcut at `path`, as the shell's link object
// reads them back, in UTF-16 from the file name to the texts; two empty texts when it cannot be
// read.
inline QPair<QString, QString> ShortcutOf(const QString& path) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH + 1] = {};
    wchar_t folder[MAX_PATH + 1] = {};
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const bool read =
        SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(name.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
        SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH));
    if (file != nullptr) {
        file->Release();
    }
    if (link != nullptr) {
        link->Release();
    }
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (!read) {
        return {};
    }
    return {QString::fromWCharArray(target), QString::fromWCharArray(folder)};
}
#endif

// The message boxes shown since the last clear, as "icon|caption|text" with W (warning) or
// C (critical) for the icon.
inline QStringList ShownMessages() {
    QStringList out;
    for (const MessageBox::Shown& s : MessageBox::shown()) {
        out.append(QString(s.Kind == MessageBox::Icon::Warning ? "W|" : "C|") + s.Caption + "|" +
                   s.Text);
    }
    return out;
}

// Gives the offscreen platform a font to measure texts with. On Linux it finds the system's
// through fontconfig (DejaVu Sans). On Windows it looks only in a folder of Qt's own, which a
// static Qt for mingw-w64 does not have, and without a font every text measures as boxes of one
// width: there the tests take the DejaVu Sans that the build puts beside them
// (tests/CMakeLists.txt). Ends the run when that cannot be loaded.
inline void UseTestFont() {
#ifdef _WIN32
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/DejaVuSans.ttf");
    const QStringList families =
        QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
    if (families.isEmpty()) {
        qFatal("cannot load the test font %s", qPrintable(path));
    }
    QApplication::setFont(QFont(families.first(), 9));
#endif
}

inline void EnableDialogTestModes() {
    MessageBox::setTestMode(true);
    FileDialog::setTestMode(true);
    Desktop::setTestMode(true);
    TFrmEULA::setTestMode(true);
    TFrmAbout::setTestMode(true);
}

// Stored values as (name, raw text) pairs, in file order.
using StoredValues = QList<QPair<QString, QString>>;

class TGuiTestEnvironment {
  public:
    TGuiTestEnvironment() {
        configHome_ = dir_.path() + QStringLiteral("/config");
        dataHome_ = dir_.path() + QStringLiteral("/data");
        QDir().mkpath(configHome_);
        QDir().mkpath(dataHome_);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_));
#ifdef _WIN32
        // The store, the shortcut and the layout Qt's own file dialog keeps under the QtProject
        // key are the (Wine) user's: each test starts without them.
        VendorKey().remove(QStringLiteral("Quillmere"));
        QFile::remove(sendToFile());
        QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
            .remove(QStringLiteral("FileDialog"));
#endif
        MessageBox::clearShown();
        FileDialog::resetTestState();
        Desktop::clearOpenedUrls();
        TFrmEULA::resetTestState();
        TFrmAbout::resetShowCount();
        TWorkProgress::resetTestState();
    }

    QString root() const {
        return dir_.path();
    }
    QString configHome() const {
        return configHome_;
    }
    QString dataHome() const {
        return dataHome_;
    }
    QString storeFolder() const {
        return configHome_ + QStringLiteral("/Brantwick");
    }
    QString storeFile() const {
        return storeFolder() + QStringLiteral("/Quillmere.conf");
    }
#ifdef _WIN32
    QString sendToFile() const {
        return QString::fromLocal8Bit(QByteArray::fromStdString(SendToLinkPath()));
    }

    // The settings key as the design names it, opened by Qt's registry form.
    static QSettings RegistryStore() {
        return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Brantwick\\Quillmere"),
                         QSettings::NativeFormat);
    }

    // The key that holds the settings key.
    static QSettings VendorKey() {
        return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Brantwick"),
                         QSettings::NativeFormat);
    }

    // Whether the settings key exists.
    bool storeExists() const {
        return VendorKey().childGroups().contains(QStringLiteral("Quillmere"));
    }

    // Replaces the key's values with exactly `values`.
    void writeStore(const StoredValues& values) {
        QSettings store = RegistryStore();
        store.clear();
        for (const auto& [name, value] : values) {
            bool number = !value.isEmpty() && !value.startsWith(u'+');
            const qulonglong n = number ? value.toULongLong(&number) : 0;
            if (number && n <= 4294967295ULL) {
                store.setValue(name, static_cast<int>(static_cast<quint32>(n)));  // REG_DWORD
            } else {
                store.setValue(name, value);  // REG_SZ
            }
        }
        store.sync();
    }

    QString storedValue(const QString& name) const {
        const QSettings store = RegistryStore();
        if (!store.contains(name)) {
            return QString();
        }
        const QVariant value = store.value(name);
        if (value.typeId() == QMetaType::Int) {
            return QString::number(static_cast<quint32>(value.toInt()));
        }
        return value.toString();
    }
#else
    QString sendToFile() const {
        return dataHome_ + QStringLiteral("/applications/Quillmere.desktop");
    }

    // Whether the settings file exists.
    bool storeExists() const {
        return QFileInfo::exists(storeFile());
    }

    // Writes the settings file with exactly `values` (raw text, written as given). Each write
    // gets a later modification time, so the settings cache notices it even within one
    // millisecond.
    void writeStore(const StoredValues& values) {
        QDir().mkpath(storeFolder());
        QByteArray text = "[General]\n";
        for (const auto& [name, value] : values) {
            text += name.toUtf8() + '=' + value.toUtf8() + '\n';
        }
        QFile file(storeFile());
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(storeFile()));
        file.write(text);
        file.close();
        static int bump = 0;
        QFile touched(storeFile());
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(++bump + 10),
                                    QFileDevice::FileModificationTime));
    }

    // The raw text stored for `name` in the settings file ("" when the value is missing).
    QString storedValue(const QString& name) const {
        QFile file(storeFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0 && QString::fromUtf8(line.left(eq)).trimmed() == name) {
                return QString::fromUtf8(line.mid(eq + 1)).trimmed();
            }
        }
        return QString();
    }

#endif

    // A main window created as the program creates it, with `values` stored beforehand and
    // `arguments` after the program name on the command line.
    std::unique_ptr<TForm1> createForm(const StoredValues& values = {},
                                       const QStringList& arguments = {}) {
        if (!values.isEmpty()) {
            writeStore(values);
        }
        return std::make_unique<TForm1>(QStringList{QStringLiteral("quillmere_gui")} + arguments);
    }

  private:
    QTemporaryDir dir_;
    QString configHome_;
    QString dataHome_;
};

}  // namespace qm::test

// main() of a window test executable: the program's own application object, a font to measure
// with, dialogs in test mode, then QTest runs the slots of TestClass.
#define QM_GUI_TEST_MAIN(TestClass)             \
    int main(int argc, char** argv) {           \
        qm::TApplication app(argc, argv);       \
        qm::test::UseTestFont();                \
        qm::test::EnableDialogTestModes();      \
        TestClass test;                         \
        QTEST_SET_MAIN_SOURCE_PATH              \
        return QTest::qExec(&test, argc, argv); \
    }
