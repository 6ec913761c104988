// SPDX-License-Identifier: GPL-3.0-or-later
// Where the client keeps its files: the base folder under the user's documents folder (or
// $ORVALE_HOME), its config and users folders, and the conversion of paths between the system's
// character set and UTF-8.
#pragma once

#include <string>

namespace orvale {

// $ORVALE_HOME when set, else the documents folder followed by "/" and the application name.
// Computed once and cached.
std::string GetBaseFolder();
// Forgets the cached base folder (after ORVALE_HOME changed).
void ResetBaseFolder();

// Creates the base folder and base/config when missing.
void CreateStartupFolders();
// Creates base, base/config, base/users, base/users/ACCOUNT and its record folder when missing.
void CreateAccountFolders(const std::string& account);

std::string GetConfigFolder();
std::string GetConfigFilePath();
std::string GetLoginFilePath();
// base/users/ACCOUNT/user_db; the user store appends ".dat".
std::string GetUserDatabaseBase(const std::string& account);
std::string GetDefaultRecordFolder(const std::string& account);
std::string GetAccountFolder(const std::string& account);
std::string GetWorkingFolder();

// The documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
std::string GetDocumentsFolder();

// Between the system's character set (the locale's) and UTF-8. Identity under a UTF-8 locale;
// text that does not convert is returned unchanged.
std::string ToUtf8(const std::string& text);
std::string ToSystemCodePage(const std::string& text);

}  // namespace orvale
