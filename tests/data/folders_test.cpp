// SPDX-License-Identifier: GPL-3.0-or-later
// Folder layout: the base folder from ORVALE_HOME or the documents folder, folder creation,
// account names that must stay inside the users folder, path conversion.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "data/folders.h"
#include "data/user_store.h"
#include "data_test_util.h"

namespace orvale {
namespace {

using testing::TempDir;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the previous value, where an optional tells an unset variable from an empty one, then
    // sets or removes the variable. ResetBaseFolder runs both here and on restore, so later folder
    // lookups see the current environment.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
        ResetBaseFolder();
    }
    // Restores exactly the earlier state. Objects declared later are destroyed first, so several
    // ScopedEnvs unwind in reverse order.
    ~ScopedEnv()
    {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
        ResetBaseFolder();
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// True only when stat succeeds and the path is a directory; a missing path or a plain file gives
// false.
bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(Folders, DocumentsFolderFollowsUserDirs)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.Root().c_str());
    // With HOME and the config folder inside the temporary folder, and ORVALE_HOME removed, the
    // base folder must come from the documents folder.
    ScopedEnv config("XDG_CONFIG_HOME", dir.Path("cfg").c_str());
    ScopedEnv override("ORVALE_HOME", nullptr);
    mkdir(dir.Path("cfg").c_str(), 0755);
    struct Case {
        std::string fileText;  // empty: no user-dirs.dirs
        std::string expected;
    };
    // In order: no file gives $HOME/Documents; $HOME is expanded; other keys are ignored; an
    // escaped quote is kept; an unquoted relative value falls back to Documents.
    const Case cases[] = {
        {"", dir.Path("Documents")},
        {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", dir.Path("Dokumente")},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My\\\"Docs\"\n", dir.Path("My\"Docs")},
        {"XDG_DOCUMENTS_DIR=relative\n", dir.Path("Documents")},
    };
    for (const Case& c : cases) {
        // Removing the previous case's file means a case with empty text really sees no
        // user-dirs.dirs.
        unlink(dir.Path("cfg/user-dirs.dirs").c_str());
        if (!c.fileText.empty()) {
            testing::WriteFile(dir.Path("cfg/user-dirs.dirs"), c.fileText);
        }
        ResetBaseFolder();
        EXPECT_EQ(GetDocumentsFolder(), c.expected) << c.fileText;
        // The base folder is the documents folder plus "/" and the application name.
        EXPECT_EQ(GetBaseFolder(), c.expected + "/" + GetSetting(Setting::AppName));
    }
}

TEST(Folders, LayoutUnderOrvaleHome)
{
    TempDir dir;
    const std::string base = dir.Path("data");
    // The trailing slash passed in does not appear in GetBaseFolder's result.
    ScopedEnv override("ORVALE_HOME", (base + "/").c_str());
    EXPECT_EQ(GetBaseFolder(), base);
    EXPECT_EQ(GetConfigFilePath(), base + "/config/config.dat");
    EXPECT_EQ(GetLoginFilePath(), base + "/config/login.dat");
    EXPECT_EQ(GetUserDatabaseBase("8613800000000"), base + "/users/8613800000000/user_db");
    EXPECT_EQ(GetDefaultRecordFolder("8613800000000"), base + "/users/8613800000000/record");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(GetWorkingFolder(), cwd);

    // Start-up creates the config folder but not the users folder, and gives the base folder mode
    // 0700.
    CreateStartupFolders();
    EXPECT_TRUE(IsFolder(base + "/config"));
    EXPECT_FALSE(IsFolder(base + "/users"));
    struct stat info {};
    ASSERT_EQ(stat(base.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    CreateAccountFolders("alice");
    EXPECT_TRUE(IsFolder(GetDefaultRecordFolder("alice")));
    testing::WriteFile(GetDefaultRecordFolder("alice") + "/call.wav", "RIFF");
    // Calling it again when the folders already exist keeps the file written in between.
    CreateAccountFolders("alice");  // everything present: nothing changes
    EXPECT_EQ(testing::ReadFile(GetDefaultRecordFolder("alice") + "/call.wav"), "RIFF");
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The base folder is tightened to 0700 even when it already exists, by start-up and by login;
// a base folder that ORVALE_HOME points at the user's home or documents folder (or above them)
// keeps its mode.
TEST(Folders, ExistingBaseFolderIsMadePrivateButNeverHomeOrDocuments)
{
    TempDir dir;
    const std::string home = dir.Path("home");
    const std::string documents = home + "/Documents";
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv config("XDG_CONFIG_HOME", dir.Path("cfg").c_str());  // no user-dirs.dirs
    struct Case {
        std::optional<std::string> orvaleHome;  // none: the documents folder and the app name
        std::string base;
        mode_t expected;
    };
    // The default base and a folder of its own are tightened to 0700. A base that is the documents
    // folder, the home folder, or a folder above home keeps 0755.
    const Case cases[] = {
        {std::nullopt, documents + "/" + GetSetting(Setting::AppName), 0700},
        {dir.Path("own"), dir.Path("own"), 0700},
        {documents, documents, 0755},
        {home, home, 0755},
        {dir.Root(), dir.Root(), 0755},
    };
    for (bool atLogin : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.base + (atLogin ? " at login" : " at start-up"));
            // All three folders go back to 0755 each round, so tightening from one case cannot
            // carry into the next. mkdir's mode is reduced by the umask, and it fails on an
            // existing folder, so chmod sets the mode either way.
            for (const std::string& folder : {home, documents, c.base}) {
                mkdir(folder.c_str(), 0755);
                chmod(folder.c_str(), 0755);
            }
            // Declared inside the loop body, so ORVALE_HOME is restored at the end of every case.
            ScopedEnv orvaleHome("ORVALE_HOME", c.orvaleHome ? c.orvaleHome->c_str() : nullptr);
            ASSERT_EQ(GetBaseFolder(), c.base);
            if (atLogin) {
                CreateAccountFolders("bob");
            } else {
                CreateStartupFolders();
            }
            EXPECT_EQ(ModeOf(c.base), c.expected);
            EXPECT_EQ(ModeOf(documents), 0755U);
            EXPECT_EQ(ModeOf(home), 0755U);
        }
    }
}

TEST(Folders, AccountNamesStayInsideTheUsersFolder)
{
    TempDir dir;
    ScopedEnv override("ORVALE_HOME", dir.Path("base").c_str());
    const std::string users = dir.Path("base") + "/users/";
    struct Case {
        std::string account;
        std::string folder;
    };
    // Separators become "_", and "", "." and ".." get a leading "_", so for example "../../etc"
    // maps to ".._.._etc". A quote is kept unchanged.
    const Case cases[] = {
        {"../../etc", ".._.._etc"}, {"..", "_.."}, {".", "_."}, {"", "_"}, {"a/b", "a_b"},
        {"o'brien", "o'brien"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetAccountFolder(c.account), users + c.folder) << c.account;
        CreateAccountFolders(c.account);
        EXPECT_TRUE(IsFolder(users + c.folder + "/record")) << c.account;
    }
    // No account name made a folder outside the users folder.
    EXPECT_FALSE(IsFolder(dir.Path("etc")));
}

TEST(Folders, NonAsciiAccountOpensTheSameFileThroughEitherPath)
{
    TempDir dir;
    ScopedEnv override("ORVALE_HOME", dir.Path("base").c_str());
    const std::string account = "张三";
    CreateAccountFolders(account);
    const std::string systemPath = GetUserDatabaseBase(account);
    // Converting the path to UTF-8 and back must return the same path.
    EXPECT_EQ(ToSystemCodePage(ToUtf8(systemPath)), systemPath);
    {
        // The inner scope closes the store before the same file is opened again.
        UserStore store;
        ASSERT_EQ(store.OpenUserStore(systemPath), 0);
        store.AddContact("李四", "1", "", "", "");
    }
    EXPECT_TRUE(IsFolder(dir.Path("base") + "/users/张三"));
    UserStore again;
    // Opening through the UTF-8 form of the path finds the contact saved through the system form.
    ASSERT_EQ(again.OpenUserStore(ToUtf8(systemPath)), 0);
    ASSERT_EQ(again.GetContactCount(), 1);
    EXPECT_EQ(again.GetContactAt(0)->name, "李四");
}

}  // namespace
}  // namespace orvale
