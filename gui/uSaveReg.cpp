#include "gui/uSaveReg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "platform/Files.h"

namespace qm {

namespace {

// The three messages of a failed read or write, with the value's name in place of %s.
std::string Message(const char* format, const std::string& name) {
    std::string text(format);
    text.replace(text.find("%s"), 2, name);
    return text;
}

}  // namespace

#ifdef _WIN32

namespace {

// The key below HKEY_CURRENT_USER: the literal's leading backslash marks the root and is dropped
// before the path reaches the system.
constexpr const char* kStoreKey = "\\Software\\Brantwick\\Quillmere\\";

QSettings OpenStore() {
    QString key = QString::fromLatin1(kStoreKey).mid(1);
    key.chop(1);  // QSettings names the key without a trailing backslash
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat);
}

// The bytes a value of any other type than REG_DWORD takes in the registry as the ANSI calls see
// it, from what QSettings made of it: a string with its terminating zero, a list of strings
// with each string's zero and the list's, a REG_QWORD eight bytes. (REG_BINARY and REG_NONE
// data reach QSettings as a string of two bytes a character, so their size is the string's.)
qsizetype StoredSize(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return 8;
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            qsizetype size = 1;
            for (const QString& s : value.toStringList()) {
                size += s.toLocal8Bit().size() + 1;
            }
            return size;
        }
        default:
            return value.toString().toLocal8Bit().size() + 1;
    }
}

}  // namespace

std::string SettingsFilePath() {
    return OpenStore().fileName().toLocal8Bit().toStdString();
}

// Opening the store opens or creates the key; a key that cannot be had with write access leaves
// the store unavailable (reads no, writes dropped).
bool LoadRegBool(const std::string& name) {
    QSettings store = OpenStore();
    if (!store.isWritable()) {
        return false;
    }
    const QString key = QString::fromLocal8Bit(name);
    if (!store.contains(key)) {
        return false;
    }
    const QVariant value = store.value(key);
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt) {
        return value.toUInt() != 0;
    }
    // A value that does not fit into the four bytes of a REG_DWORD cannot be read at all; a
    // smaller one is of the wrong type.
    if (StoredSize(value) > 4) {
        throw ERegistryError(Message("Failed to get data for '%s'", name));
    }
    throw ERegistryError(Message("Invalid data type for '%s'", name));
}

void SaveRegBool(const std::string& name, bool value) {
    QSettings store = OpenStore();
    if (!store.isWritable()) {
        return;
    }
    store.setValue(QString::fromLocal8Bit(name), value ? 1 : 0);  // an int is a REG_DWORD
    if (store.status() != QSettings::NoError) {
        throw ERegistryError(Message("Failed to set data for '%s'", name));
    }
}

#else

namespace {

// $XDG_CONFIG_HOME/Brantwick/Quillmere.conf ($HOME/.config when XDG_CONFIG_HOME is not an
// absolute path). Looked up on every call, like the rest of the store.
QString StoreFileName() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base =
        config.startsWith(u'/') ? config : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Brantwick/Quillmere.conf");
}

QSettings OpenStore() {
    return QSettings(StoreFileName(), QSettings::IniFormat);
}

// True iff `path` exists and may be written (platform::MayWrite).
bool Writable(const QString& path) {
    return platform::MayWrite(QFile::encodeName(path).toStdString());
}

// Makes sure the store's folder and file exist and may be written. Returns false when they
// cannot be created or written; the store is then unavailable.
bool PrepareStore(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder) || !Writable(folder)) {
        return false;
    }
    if (!info.exists()) {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.close();
    }
    return QFileInfo(fileName).isFile() && Writable(fileName);
}

bool IsDecimal(const QString& text) {
    qsizetype i = 0;
    if (text.startsWith(u'-')) {
        i = 1;
    }
    if (i >= text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SettingsFilePath() {
    return QFile::encodeName(OpenStore().fileName()).toStdString();
}

bool LoadRegBool(const std::string& name) {
    QSettings store = OpenStore();
    if (!PrepareStore(store.fileName())) {
        return false;
    }
    store.sync();
    const QString key = QString::fromLocal8Bit(name);
    if (!store.contains(key)) {
        return false;
    }
    // The file holds text; a value this process wrote may still be cached as the number it was.
    const QVariant value = store.value(key);
    switch (value.typeId()) {
        case QMetaType::QString:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            break;
        default:
            throw ERegistryError(Message("Invalid data type for '%s'", name));
    }
    const QString text = value.toString();
    if (!IsDecimal(text)) {
        throw ERegistryError(Message("Invalid data type for '%s'", name));
    }
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok);
    if (!ok || number > 4294967295ULL) {
        throw ERegistryError(Message("Failed to get data for '%s'", name));
    }
    return number != 0;
}

void SaveRegBool(const std::string& name, bool value) {
    const QString fileName = StoreFileName();
    if (!PrepareStore(fileName)) {
        return;
    }
    // QSettings keeps only the first error status an object meets, and a line its format cannot
    // read is one: it would hide the outcome of the write behind it. So a first object reads and
    // parses the whole file, and the write goes through a second one, which shares that parsed
    // copy and so meets only the write's own errors. (A line the format cannot hold is left out
    // when the file is rewritten; a write that fails leaves the file as it was.)
    QSettings parsed(fileName, QSettings::IniFormat);
    parsed.allKeys();
    QSettings store(fileName, QSettings::IniFormat);
    const QString key = QString::fromLocal8Bit(name);
    const bool existed = store.contains(key);
    const QVariant previous = store.value(key);
    store.setValue(key, value ? 1 : 0);
    store.sync();
    if (store.status() != QSettings::NoError) {
        // QSettings keeps an unwritten change in its per-process cache of the file and would
        // read it back, or write it with some later value. Put back what the file holds.
        if (existed) {
            store.setValue(key, previous);
        } else {
            store.remove(key);
        }
        throw ERegistryError(Message("Failed to set data for '%s'", name));
    }
}

#endif

}  // namespace qm
