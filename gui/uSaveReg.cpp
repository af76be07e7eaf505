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

std::string Message(const char* format, const std::string& name) {
    std::string text(format);
    text.replace(text.find("%s"), 2, name);
    return text;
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

}  // namespace qm
