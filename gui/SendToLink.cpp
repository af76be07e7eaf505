/*
 * Places the program in the desktop's file menus and takes it out again, as a shell shortcut on
 * Windows and as a desktop entry file elsewhere. Creating and removing both get the path from
 * SendToLinkPath, so they agree on the file while the environment stays the same. An empty string
 * stands for a folder that cannot be named and ends either action early.
 */
#include "gui/SendToLink.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstdlib>
#include <stdexcept>

#include "platform/Files.h"
#ifdef _WIN32
#include "gui/uFrmABout.h"
#include "platform/Shell.h"
#endif

namespace qm {

#ifdef _WIN32

std::string SendToFolder() {
    std::string folder;
    return platform::SendToFolder(folder).Ok() ? folder : std::string();
}

std::string SendToLinkPath() {
    const std::string folder = SendToFolder();
    return folder.empty() ? std::string() : folder + "\\Quillmere.lnk";
}

void CreateSendToLink() {
    const std::string program = platform::ModuleFileName();
    const std::string link = SendToLinkPath();
    if (program.empty() || link.empty()) {
        return;
    }
    const platform::TStatus status = platform::WriteShellLink(link, program, GetAppFolder());
    if (!status.Ok()) {
        throw std::runtime_error("Cannot create the shell link object. " + status.Message());
    }
}

#else

std::string SendToFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The first-character test rejects relative and empty values, which then fall through to HOME.
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/applications";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/share/applications";
    }
    return std::string();
}

std::string SendToLinkPath() {
    const std::string folder = SendToFolder();
    if (folder.empty()) {
        return std::string();
    }
    return folder + "/Quillmere.desktop";
}

#endif

// Works byte by byte: a$b 100% becomes "a\$b 100%%", quotes included.
std::string QuoteExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (const char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

std::string EscapeEntryValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string SendToEntryText(const std::string& programPath) {
    // The slash is kept: /opt/q/gui gives /opt/q/, and a program in the root gives / and not an
    // empty string.
    const std::size_t slash = programPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Quillmere\n";
    // Quoting comes first and the file format's escapes second, so a reader undoing them in
    // reverse order gets the path back: /opt/a$b is quoted as "/opt/a\$b" and written as
    // "/opt/a\\$b". The %f is added afterwards, as quoting would double its percent sign.
    text += "Exec=" + EscapeEntryValue(QuoteExecArgument(programPath)) + " %f\n";
    text += "Path=" + EscapeEntryValue(folder) + "\n";
    text += std::string("Icon=") + kEntryIcon + "\n";
    text += std::string("Categories=") + kEntryCategories + "\n";
    text += "MimeType=text/plain;\n";
    text += "Terminal=false\n";
    return text;
}

#ifndef _WIN32
void CreateSendToLink() {
    const std::string program = platform::ModuleFileName();
    const std::string folder = SendToFolder();
    if (program.empty() || folder.empty()) {
        return;
    }
    // QSaveFile does not create folders, so the path has to exist before the open; mkpath also
    // succeeds when it is already there.
    if (!QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(folder)))) {
        return;
    }
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(SendToLinkPath())));
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    const std::string text = SendToEntryText(program);
    // After a short write, cancelWriting makes the commit below discard the temporary file, so an
    // earlier entry stays whole.
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        file.cancelWriting();
    }
    file.commit();
}

#endif

void RemoveSendToLink() {
    const std::string path = SendToLinkPath();
    if (path.empty() || !platform::FileExists(path)) {
        return;
    }
    (void)platform::RemoveFile(path);  // a link that cannot go stays; nothing to report
}

}  // namespace qm
