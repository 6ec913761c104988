// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time store of the settings of the implementation: scrambled texts under the constants key,
// replaced as a whole by provisioning, unscrambled per request into the caller's copy.
#include "common/settings.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "common/settings_table.h"
#include "common/settings_text.h"
#include "scramble/rc4.h"

namespace orvale {
namespace {

// RC4 is symmetric, so one call with the same key scrambles plain text or unscrambles scrambled
// text, in place over the string's bytes.
void Transform(const std::string& key, std::string& text)
{
    Rc4Transform(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                 reinterpret_cast<uint8_t*>(text.data()), text.size());
}

class SettingsStore {
public:
    SettingsStore() { Reset(); }

    // Takes the exclusive lock and refills the key and every text from the compiled tables; the
    // constructor calls it, so the store starts out with the built-in values.
    void Reset()
    {
        std::unique_lock lock(mutex_);
        key_.assign(reinterpret_cast<const char*>(builtin::kConstantsKey), builtin::kConstantsKeyLength);
        for (int i = 0; i < kSettingCount; ++i) {
            const builtin::ScrambledText& entry = builtin::kScrambled[i];
            scrambled_[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(entry.bytes),
                                                      entry.length);
        }
    }

    std::string Get(Setting setting) const
    {
        std::string text;
        std::string key;
        {
            std::shared_lock lock(mutex_);
            // The constants key is kept unscrambled in key_ and returned as it is; its slot in
            // scrambled_ is never read here.
            if (setting == Setting::ConstantsKey) {
                return key_;
            }
            // Both strings are copied under the shared lock and unscrambled only after it is
            // released, so other readers and Apply never wait on RC4, and the caller gets a copy
            // of its own.
            text = scrambled_[static_cast<size_t>(setting)];
            key = key_;
        }
        Transform(key, text);
        return text;
    }

    // Replaces the given values; a new constants key re-scrambles every kept text under it.
    void Apply(const SettingValues& values)
    {
        std::unique_lock lock(mutex_);
        // Every text is unscrambled under the old key first, because once the key is replaced the
        // old scrambled bytes can no longer be read back.
        std::array<std::string, kSettingCount> plain;
        for (int i = 0; i < kSettingCount; ++i) {
            plain[static_cast<size_t>(i)] = scrambled_[static_cast<size_t>(i)];
            Transform(key_, plain[static_cast<size_t>(i)]);
        }
        if (const auto& newKey = values[static_cast<size_t>(Setting::ConstantsKey)]) {
            key_ = *newKey;
        }
        // Each remaining text, whether replaced or kept, is scrambled again under the current key;
        // the constants key's own slot is skipped.
        for (int i = 0; i < kSettingCount; ++i) {
            if (static_cast<Setting>(i) == Setting::ConstantsKey) {
                continue;
            }
            std::string& text = plain[static_cast<size_t>(i)];
            if (values[static_cast<size_t>(i)]) {
                text = *values[static_cast<size_t>(i)];
            }
            Transform(key_, text);
            scrambled_[static_cast<size_t>(i)] = std::move(text);
        }
    }

private:
    mutable std::shared_mutex mutex_;
    std::string key_;
    std::array<std::string, kSettingCount> scrambled_;
};

SettingsStore& Store()
{
    // A function-local static, built on first use with thread-safe initialization.
    static SettingsStore store;
    return store;
}

}  // namespace

std::string GetSetting(Setting setting)
{
    return Store().Get(setting);
}

int GetSecondsSetting(Setting setting, int fallback)
{
    const std::string text = GetSetting(setting);
    // ValidateSetting returns a reason only when the value is not acceptable, so any reason yields
    // the fallback; otherwise atoi reads the number.
    if (ValidateSetting(setting, text)) {
        return fallback;
    }
    return std::atoi(text.c_str());
}

std::optional<std::string> ApplyProvisioning(std::string_view text, std::string_view sourceName)
{
    SettingValues values;
    // The whole text is parsed before the store is touched, so an error on any line leaves every
    // setting unchanged.
    if (auto error = ParseSettingsText(text, sourceName, values)) {
        return error;
    }
    Store().Apply(values);
    return std::nullopt;
}

std::optional<std::string> LoadProvisioningFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return path + ": cannot read the provisioning file";
    }
    std::stringstream text;
    text << in.rdbuf();
    // bad() catches a failed read; an empty file is not rejected here and goes on to
    // ApplyProvisioning as empty text.
    if (in.bad()) {
        return path + ": cannot read the provisioning file";
    }
    return ApplyProvisioning(text.str(), path);
}

std::optional<std::string> LoadProvisioning(const std::string& commandLinePath)
{
    // A path from the command line wins, and the variable is read only when none is given; a
    // variable that is set but empty counts as unset; with neither, nothing changes and there is
    // no error.
    if (!commandLinePath.empty()) {
        return LoadProvisioningFile(commandLinePath);
    }
    const char* fromEnvironment = std::getenv("ORVALE_PROVISION");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return LoadProvisioningFile(fromEnvironment);
    }
    return std::nullopt;
}

void ResetSettingsToBuiltIn()
{
    Store().Reset();
}

std::string DescribeSettings()
{
    std::string text;
    for (int i = 0; i < kSettingCount; ++i) {
        const auto setting = static_cast<Setting>(i);
        text.append(SettingKey(setting)).append("=");
        // A secret shows only its length, so a 16-byte key prints as "******** (16 bytes)", and an
        // empty one prints as "(empty)".
        if (IsSecretSetting(setting)) {
            const std::string value = GetSetting(setting);
            text.append(value.empty() ? "(empty)" : "******** (" + std::to_string(value.size()) + " bytes)");
        } else {
            text.append(GetSetting(setting));
        }
        text.append("\n");
    }
    return text;
}

}  // namespace orvale
