// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/logic/settings_rules.h"

#include <array>
#include <utility>

namespace orvale::app {

namespace {

// Each entry pairs the dialog's control name with the key it writes and the value a missing key
// reads as. Control and key names often differ, for example "top_most" writes "top_most" but
// "echo_cancellation" writes "aec".
constexpr std::array<OptionSetting, 11> kOptions = {{
    {"auto_login_after_startup", "auto_login", false},
    {"auto_login_with_system_poweron", "auto_start", true},
    {"top_most", "top_most", true},
    {"show_notify_icon", "show_notify_icon", true},
    {"popup_balloon", "popup_incoming_window", true},
    {"key_tone", "play_key_tone", true},
    {"echo_cancellation", "aec", true},
    {"auto_volume", "agc", true},
    {"noise_suppresion", "ns", true},
    {"enable_auto_recording", "auto_record", false},
    {"enable_encryption", "encrypt", true},
}};

constexpr std::array<std::pair<const char*, int>, 3> kViewCounts = {{
    {"view_count_20", 20},
    {"view_count_50", 50},
    {"view_count_100", 100},
}};

constexpr std::array<const char*, 2> kRecordNameOptions = {"recroding_name_type1",
                                                           "recroding_name_type2"};

}  // namespace

std::span<const OptionSetting> SettingsOptions()
{
    return kOptions;
}

const OptionSetting* FindOption(const QString& control)
{
    for (const OptionSetting& option : kOptions) {
        // Exact, case-sensitive comparison. The first entry whose control matches is returned; its
        // address stays valid because the table is static.
        if (control == QLatin1String(option.control)) {
            return &option;
        }
    }
    return nullptr;
}

const char* ViewCountOption(int count)
{
    // Only 20 and 50 have their own option. Any other count, such as 30 or 0, selects the 100
    // option.
    return count == 20   ? kViewCounts[0].first
           : count == 50 ? kViewCounts[1].first
                         : kViewCounts[2].first;
}

int ViewCountOf(const QString& control)
{
    for (const auto& [name, count] : kViewCounts) {
        if (control == QLatin1String(name)) {
            return count;
        }
    }
    return 0;
}

const char* RecordNameOption(int mode)
{
    // Any mode other than 0, including out-of-range values, selects the second option.
    return mode == 0 ? kRecordNameOptions[0] : kRecordNameOptions[1];
}

int RecordNameModeOf(const QString& control)
{
    // The index into the table is the mode itself, so the table order must match the modes 0 and
    // 1.
    for (size_t i = 0; i < kRecordNameOptions.size(); ++i) {
        if (control == QLatin1String(kRecordNameOptions[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string DefaultRingTone(const std::string& workingFolder)
{
    std::string path = workingFolder;
    // Drops one trailing slash so the result never has a doubled separator: "dir/" and "dir" both
    // give "dir/sounds/ring.wav". An empty folder gives "/sounds/ring.wav".
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path + "/sounds/ring.wav";
}

bool IsUsableFolderChoice(const QString& path)
{
    return path.size() >= 3;
}

UnlockResult CheckUnlock(const QString& typed, const QString& password)
{
    // Equality is tested before emptiness, so an empty typed text unlocks when the password is
    // also empty.
    if (typed == password) {
        return UnlockResult::Unlocked;
    }
    return typed.isEmpty() ? UnlockResult::Empty : UnlockResult::Wrong;
}

QString UnlockTip(UnlockResult result)
{
    switch (result) {
        case UnlockResult::Empty:
            return QStringLiteral("密码不能为空!");
        case UnlockResult::Wrong:
            return QStringLiteral("密码输入错误!");
        case UnlockResult::Unlocked:
            break;
    }
    return {};
}

}  // namespace orvale::app
