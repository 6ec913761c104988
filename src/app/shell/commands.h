// SPDX-License-Identifier: GPL-3.0-or-later
// The application commands: what every menu item of the client delivers to the main window's
// dispatcher, and the texts of the version box.
#pragma once

namespace orvale::app {

enum Command : int {
    kCmdShowMain = 3,  // main window, lock window while locked, login window when out
    kCmdCallSelected = 4,
    kCmdExit = 5,
    kCmdAddContact = 6,
    kCmdEditContact = 7,
    kCmdDeleteContact = 8,
    kCmdSettings = 9,
    kCmdDeleteRecord = 10,
    kCmdDeleteAllRecords = 11,
    kCmdDisplayOptions = 15,  // submenu parent only
    kCmdToggleTopMost = 16,
    kCmdExpandGroups = 20,
    kCmdCollapseGroups = 21,
    kCmdSaveRecordAsContact = 22,
    kCmdLoginAgain = 23,
    kCmdRecharge = 24,
    kCmdLock = 25,
    kCmdHistoryFilter = 26,  // submenu parent only
    kCmdFilterAll = 27,
    kCmdFilterOutgoing = 28,
    kCmdFilterAnswered = 29,
    kCmdFilterMissed = 30,
    kCmdWebSite = 31,
    kCmdVersion = 32,
};

inline constexpr char kVersionBoxText[] = "ORVALE v4.8.3.1";
inline constexpr char kVersionBoxTitle[] = "版本说明";
inline constexpr char kTrayTip[] = "ORVALE 网络电话";

}  // namespace orvale::app
