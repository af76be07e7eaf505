// The window's Windows services: the settings as REG_DWORD values under the registry key
// HKEY_CURRENT_USER\Software\Brantwick\Quillmere, and "Add to SendTo menu" as the shell shortcut
// Quillmere.lnk in the user's SendTo folder. Values of other types are put there with the
// registry's own calls, as another program or regedit would.
#include <windows.h>
// windows.h names MessageBoxA or MessageBoxW as MessageBox; the window has a class of that name.
#undef MessageBox

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <string>

#include "GuiTestSupport.h"
#include "gui/SendToLink.h"
#include "gui/uFrmABout.h"
#include "gui/uSaveReg.h"
#include "platform/Files.h"
#include "ui_Unit1.h"

using namespace qm;
using namespace qm::test;

namespace {

constexpr const char* kKey = "Software\\Brantwick\\Quillmere";

// Stores `name` with the registry type `type` and the data `bytes`.
void SetRaw(const char* name, DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    QCOMPARE(::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    QCOMPARE(::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size())),
             ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// The registry type of `name`, or (DWORD)-1 when the value or the key is missing.
DWORD TypeOf(const char* name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return static_cast<DWORD>(-1);
    }
    DWORD type = 0;
    const LONG result = ::RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS ? type : static_cast<DWORD>(-1);
}

bool KeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

std::string Dword(DWORD n) {
    return std::string(reinterpret_cast<const char*>(&n), sizeof n);
}

}  // namespace

class RegistryTest : public QObject {
    Q_OBJECT
  private slots:
    void firstReadCreatesTheKey();
    void readsByTypeAndSize();
    void writesReplaceAnyTypeWithDword();
    void sendToShortcutWrittenAndDeleted();
};

void RegistryTest::firstReadCreatesTheKey() {
    TGuiTestEnvironment env;
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    QVERIFY(!KeyExists());
    QCOMPARE(Read("EulaAccepted").Value, std::optional<bool>(false));
    QVERIFY(KeyExists());
    QCOMPARE(QString::fromStdString(SettingsFilePath()),
             QStringLiteral("\\HKEY_CURRENT_USER\\Software\\Brantwick\\Quillmere"));
}

void RegistryTest::readsByTypeAndSize() {
    struct Case {
        const char* Name;
        DWORD Type;
        std::string Bytes;
        std::optional<bool> Value;
        const char* Error;
    };
    const Case cases[] = {
        {"DWORD 0", REG_DWORD, Dword(0), false, ""},
        {"DWORD 1", REG_DWORD, Dword(1), true, ""},
        {"DWORD 2", REG_DWORD, Dword(2), true, ""},
        {"DWORD 4294967295", REG_DWORD, Dword(0xFFFFFFFF), true, ""},
        {"text \"1\" (two bytes)", REG_SZ, std::string("1", 2), std::nullopt,
         "Invalid data type for 'EnableSort'"},
        {"text \"abc\" (four bytes)", REG_SZ, std::string("abc", 4), std::nullopt,
         "Invalid data type for 'EnableSort'"},
        {"text \"true\" (five bytes)", REG_SZ, std::string("true", 5), std::nullopt,
         "Failed to get data for 'EnableSort'"},
        {"four raw bytes", REG_BINARY, Dword(1), std::nullopt,
         "Invalid data type for 'EnableSort'"},
        {"a QWORD", REG_QWORD, Dword(1) + Dword(0), std::nullopt,
         "Failed to get data for 'EnableSort'"},
    };
    for (const Case& c : cases) {
        TGuiTestEnvironment env;
        SetRaw("SendTo", REG_DWORD, Dword(1));
        SetRaw("EnableSort", c.Type, c.Bytes);
        const TReadResult r = Read("EnableSort");
        QVERIFY2(r.Value == c.Value, c.Name);
        QVERIFY2(r.Error == QString::fromUtf8(c.Error), qPrintable(c.Name + (": " + r.Error)));
        QVERIFY2(Read("SendTo").Value == std::optional<bool>(true), c.Name);
    }
}

void RegistryTest::writesReplaceAnyTypeWithDword() {
    TGuiTestEnvironment env;
    SetRaw("EnableSort", REG_SZ, std::string("true", 5));
    SetRaw("SendTo", REG_DWORD, Dword(7));
    SaveRegBool("EnableSort", true);
    QCOMPARE(TypeOf("EnableSort"), static_cast<DWORD>(REG_DWORD));
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("1"));
    SaveRegBool("EnableSort", false);
    QCOMPARE(env.storedValue("EnableSort"), QStringLiteral("0"));
    QCOMPARE(env.storedValue("SendTo"), QStringLiteral("7"));  // other values untouched
}

void RegistryTest::sendToShortcutWrittenAndDeleted() {
    TGuiTestEnvironment env;
    QVERIFY(env.sendToFile().endsWith(QStringLiteral("\\Quillmere.lnk")));
    auto form = env.createForm();
    QCheckBox* box = form->ui()->CheckBox1;
    QVERIFY(!QFileInfo::exists(env.sendToFile()));
    const QString program = QString::fromLocal8Bit(platform::ModuleFileName());
    const QString folder = QString::fromLocal8Bit(GetAppFolder());
    QVERIFY(folder.endsWith(u'\\'));

    box->click();
    QCOMPARE(env.storedValue("SendTo"), QStringLiteral("1"));
    QCOMPARE(ShortcutOf(env.sendToFile()), qMakePair(program, folder));

    box->click();
    QCOMPARE(env.storedValue("SendTo"), QStringLiteral("0"));
    QVERIFY(!QFileInfo::exists(env.sendToFile()));
    box->click();
    QVERIFY(QFile::remove(env.sendToFile()));
    box->click();  // already gone: nothing happens, nothing is shown
    QVERIFY(!QFileInfo::exists(env.sendToFile()));

    // A file of that name put there by something else is replaced, then deleted.
    WriteFile(env.sendToFile(), "something else");
    box->click();
    QCOMPARE(ShortcutOf(env.sendToFile()), qMakePair(program, folder));
    box->click();
    QVERIFY(!QFileInfo::exists(env.sendToFile()));
    QVERIFY(MessageBox::shown().isEmpty());
}

QM_GUI_TEST_MAIN(RegistryTest)
#include "RegistryTest.moc"
