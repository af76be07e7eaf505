// The settings store on any settings file. The input is a selector byte (which of the five names
// to write, and whether yes or no) and the file's bytes. Checks: the write works (the file and
// its folder are writable), reads back as written, and leaves what every other name reads
// (its value or its error) as it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "gui/uSaveReg.h"

namespace {

const char* const kNames[] = {"EulaAccepted", "SendTo", "EnableSort", "IgnoreEmptyLines",
                              "RemoveEmptyLines"};

// What a read gives: "yes", "no" or the error's text.
std::string Read(const char* name) {
    try {
        return qm::LoadRegBool(name) ? "yes" : "no";
    } catch (const qm::ERegistryError& e) {
        return e.what();
    }
}

// Writes the store's file as an editor would. Each file gets a later modification time than the
// one before, so the settings cache, which compares size and time, always reads it anew.
void WriteStore(const QByteArray& bytes) {
    static std::time_t next = std::time(nullptr) + 100000;
    const QString path = QString::fromStdString(qm::SettingsFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qm::fuzz::Fail("cannot write the settings file", path.toStdString());
    file.close();
    const struct timespec times[2] = {{next, 0}, {next, 0}};
    ++next;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

}  // namespace

// A settings folder of the run's own, removed when the run ends normally.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char folder[] = "/tmp/qm-fuzz-settings-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        qm::fuzz::Fail("mkdtemp", folder);
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    const std::size_t target = (data[0] >> 1) % 5;
    const bool value = (data[0] & 1) != 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1,
                           static_cast<qsizetype>(size - 1));
    const std::string what = std::string("write ") + kNames[target] + (value ? "=yes" : "=no") +
                             " over " + qm::fuzz::Quoted(bytes.toStdString());
    WriteStore(bytes);
    std::string before[5];
    for (std::size_t i = 0; i < 5; ++i)
        before[i] = Read(kNames[i]);
    try {
        qm::SaveRegBool(kNames[target], value);
    } catch (const qm::ERegistryError& e) {
        qm::fuzz::Fail(e.what(), what);
    }
    QM_FUZZ_CHECK(Read(kNames[target]) == (value ? "yes" : "no"), what);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i != target) {
            const std::string after = Read(kNames[i]);
            QM_FUZZ_CHECK(after == before[i], what + ": " + kNames[i] + " read " + before[i] +
                                                  " before, " + after + " after");
        }
    }
    return 0;
}
