// SPDX-License-Identifier: GPL-3.0-or-later
// The application settings that the settings dialog edits, free of widgets: every on/off option
// with its key and default, the history row choices, the recording naming default shared by the
// dialog and the recorder, the ring tone's default, the recording folder rule, and the lock
// window's password check.
#pragma once

#include <QString>
#include <span>
#include <string>

namespace orvale::app {

// An on/off option of the settings dialog: the control, the key it writes in section "ui" and the
// value a missing key reads as.
struct OptionSetting {
    const char* control;
    const char* key;
    bool fallback;
};

// Every on/off option of the dialog.
std::span<const OptionSetting> SettingsOptions();
// The option of that control; null for any other name.
const OptionSetting* FindOption(const QString& control);

// The option that shows a row limit: 20 and 50 their own, any other value "view_count_100".
const char* ViewCountOption(int count);
// The limit an option writes (20, 50, 100); 0 for any other name.
int ViewCountOf(const QString& control);

// Recording file naming ("record_name_mode"): 0 time first, 1 number first. A missing key is read
// as 1 both by the dialog, which shows it, and by the recorder, so what is shown is what is used.
inline constexpr int kDefaultRecordNameMode = 1;
const char* RecordNameOption(int mode);
// The mode an option writes; -1 for any other name.
int RecordNameModeOf(const QString& control);

// The ring tone previewed by the dialog when "ring_tone" is missing: the working folder followed
// by "/sounds/ring.wav".
std::string DefaultRingTone(const std::string& workingFolder);

// A chosen recording folder is taken only with at least 3 characters; a cancelled choice is empty.
bool IsUsableFolderChoice(const QString& path);

// The lock window's check of a typed password against the current login's: exact and
// case-sensitive.
enum class UnlockResult { Unlocked, Empty, Wrong };
UnlockResult CheckUnlock(const QString& typed, const QString& password);
// The text shown in "tip_info" for a failed attempt; empty after success.
QString UnlockTip(UnlockResult result);

}  // namespace orvale::app
