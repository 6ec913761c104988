// SPDX-License-Identifier: GPL-3.0-or-later
// Folder layout of the client's data, the documents folder of the freedesktop user directories,
// and character-set conversion through iconv.
#include "data/folders.h"

#include <iconv.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "common/settings.h"

namespace orvale {
namespace {

std::mutex gBaseMutex;
std::optional<std::string> gBaseFolder;

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read only
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && entry.pw_dir != nullptr) {
        return entry.pw_dir;
    }
    return "/";
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: "$HOME/..." or an absolute path, quoted.
std::optional<std::string> XdgDocuments(const std::string& home)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    const std::string file = (configHome != nullptr && configHome[0] == '/')
                                 ? std::string(configHome) + "/user-dirs.dirs"
                                 : home + "/.config/user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 18, "XDG_DOCUMENTS_DIR=") != 0) {
            continue;
        }
        std::string value = line.substr(start + 18);
        if (value.size() < 2 || value.front() != '"') {
            continue;
        }
        // A shell-quoted value: backslash escapes, up to the closing quote.
        std::string path;
        bool closed = false;
        for (size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                path += value[++i];
            } else if (value[i] == '"') {
                closed = true;
                break;
            } else {
                path += value[i];
            }
        }
        if (!closed) {
            continue;
        }
        if (path.compare(0, 5, "$HOME") == 0 && (path.size() == 5 || path[5] == '/')) {
            found = home + path.substr(5);
        } else if (!path.empty() && path[0] == '/') {
            found = path;
        }
    }
    return found;
}

// One path component for an account: a name cannot climb out of the users folder or reach into
// a sub-folder.
std::string AccountComponent(const std::string& account)
{
    std::string name = account;
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name = "_" + name;
    }
    return name;
}

void MakeFolder(const std::string& path, mode_t mode)
{
    // Failures are left to the file operations that follow.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return;
    }
}

// The canonical form of an existing path; the path itself when it cannot be resolved.
std::string Canonical(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
    return result;
}

// Whether `folder` is `other` or one of the folders above it.
bool IsSameOrAbove(const std::string& folder, const std::string& other)
{
    return other == folder ||
           (other.size() > folder.size() && other.compare(0, folder.size(), folder) == 0 &&
            (folder == "/" || other[folder.size()] == '/'));
}

// The base folder holds the saved logins, the settings and the contacts: it is made private to
// the user also when it already exists with a wider mode (an earlier version, another tool).
// ORVALE_HOME may name any folder, so the user's home and documents folders (and the folders
// above them) and folders of other users are never changed.
void TightenBaseFolder(const std::string& base)
{
    struct stat info {};
    if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 07777) == 0700) {
        return;
    }
    const std::string folder = Canonical(base);
    const std::string home = HomeFolder();
    for (const std::string& kept : {Canonical(home), Canonical(GetDocumentsFolder())}) {
        if (IsSameOrAbove(folder, kept)) {
            return;
        }
    }
    chmod(base.c_str(), 0700);
}

void MakeBaseFolder()
{
    const std::string base = GetBaseFolder();
    // The documents folder need not exist on a fresh account: create the missing parents too.
    std::string partial;
    size_t pos = 0;
    while ((pos = base.find('/', pos + 1)) != std::string::npos) {
        partial = base.substr(0, pos);
        struct stat info {};
        if (stat(partial.c_str(), &info) != 0) {
            MakeFolder(partial, 0755);
        }
    }
    // The base folder holds the saved logins: private to the user.
    MakeFolder(base, 0700);
    TightenBaseFolder(base);
}

bool IsUtf8Codeset(const char* codeset)
{
    return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
           std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

std::string Convert(const std::string& text, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr): iconv's error
        return text;
    }
    std::string input = text;
    std::vector<char> output(text.size() * 4 + 16);
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        return text;
    }
    return std::string(output.data(), output.size() - outLeft);
}

}  // namespace

std::string GetDocumentsFolder()
{
    const std::string home = HomeFolder();
    if (std::optional<std::string> xdg = XdgDocuments(home)) {
        return *xdg;
    }
    return home + "/Documents";
}

std::string GetBaseFolder()
{
    std::lock_guard lock(gBaseMutex);
    if (!gBaseFolder) {
        const char* override = std::getenv("ORVALE_HOME");  // NOLINT(concurrency-mt-unsafe)
        if (override != nullptr && override[0] != '\0') {
            gBaseFolder = override;
        } else {
            gBaseFolder = GetDocumentsFolder() + "/" + GetSetting(Setting::AppName);
        }
        while (gBaseFolder->size() > 1 && gBaseFolder->back() == '/') {
            gBaseFolder->pop_back();
        }
    }
    return *gBaseFolder;
}

void ResetBaseFolder()
{
    std::lock_guard lock(gBaseMutex);
    gBaseFolder.reset();
}

void CreateStartupFolders()
{
    MakeBaseFolder();
    MakeFolder(GetConfigFolder(), 0755);
}

void CreateAccountFolders(const std::string& account)
{
    MakeBaseFolder();
    MakeFolder(GetConfigFolder(), 0755);
    MakeFolder(GetBaseFolder() + "/users", 0755);
    MakeFolder(GetAccountFolder(account), 0755);
    MakeFolder(GetDefaultRecordFolder(account), 0755);
}

std::string GetConfigFolder()
{
    return GetBaseFolder() + "/config";
}

std::string GetConfigFilePath()
{
    return GetConfigFolder() + "/config.dat";
}

std::string GetLoginFilePath()
{
    return GetConfigFolder() + "/login.dat";
}

std::string GetAccountFolder(const std::string& account)
{
    return GetBaseFolder() + "/users/" + AccountComponent(account);
}

std::string GetUserDatabaseBase(const std::string& account)
{
    return GetAccountFolder(account) + "/user_db";
}

std::string GetDefaultRecordFolder(const std::string& account)
{
    return GetAccountFolder(account) + "/record";
}

std::string GetWorkingFolder()
{
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return ".";
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string ToUtf8(const std::string& text)
{
    // The locale is set once at start-up, before other threads run.
    const char* codeset = nl_langinfo(CODESET);  // NOLINT(concurrency-mt-unsafe)
    return IsUtf8Codeset(codeset) ? text : Convert(text, "UTF-8", codeset);
}

std::string ToSystemCodePage(const std::string& text)
{
    // The locale is set once at start-up, before other threads run.
    const char* codeset = nl_langinfo(CODESET);  // NOLINT(concurrency-mt-unsafe)
    return IsUtf8Codeset(codeset) ? text : Convert(text, codeset, "UTF-8");
}

}  // namespace orvale
