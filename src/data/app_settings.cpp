// SPDX-License-Identifier: GPL-3.0-or-later
// The settings accessor on section "ui" of the configuration store.
#include "data/app_settings.h"

#include "data/config_store.h"
#include "data/folders.h"

namespace orvale {
namespace {
// Every get and set below reads or writes only this section of the store.
const char* const kSection = "ui";
}

AppSettings& AppSettings::Instance()
{
    // Built on the first call of Instance; at exit its destructor runs Close, so changes still
    // pending reach the file.
    static AppSettings settings;
    return settings;
}

AppSettings::AppSettings() = default;

AppSettings::~AppSettings()
{
    Close();
}

void AppSettings::Open(const std::string& path)
{
    // A second Open, even with another path, keeps the store already loaded; Close must come first
    // to load a different file.
    if (config_ == nullptr) {
        config_ = np_config_new(ToUtf8(path).c_str());
    }
}

void AppSettings::Close()
{
    if (config_ != nullptr) {
        // Written only when sets happened since the last write; np_config_write clears that count
        // again.
        if (np_config_needs_write(config_.get())) {
            np_config_write(config_.get());
        }
        config_.reset();
    }
}

void AppSettings::Flush()
{
    // A store created without a path has no file to write to.
    if (config_ != nullptr && config_->path) {
        np_config_write(config_.get());
    }
}

int AppSettings::GetInt(const char* name, int fallback) const
{
    // With no store open every get returns its fallback.
    return config_ != nullptr ? np_config_get_int(config_.get(), kSection, name, fallback)
                              : fallback;
}

void AppSettings::SetInt(const char* name, int value)
{
    if (config_ != nullptr) {
        np_config_set_int(config_.get(), kSection, name, value);
        // Each set is written to the file at once, together with any other dirty item.
        Flush();
    }
}

bool AppSettings::GetBool(const char* name, bool fallback) const
{
    // Booleans are kept as integer text: any nonzero value reads true, e.g. "2", while text
    // without leading digits reads 0 and so false.
    return GetInt(name, fallback ? 1 : 0) != 0;
}

void AppSettings::SetBool(const char* name, bool value)
{
    SetInt(name, value ? 1 : 0);
}

std::string AppSettings::GetString(const char* name, const std::string& fallback) const
{
    if (config_ == nullptr) {
        return fallback;
    }
    const char* value = np_config_get_string(config_.get(), kSection, name, nullptr);
    // A stored empty string is returned as it is, not replaced by the fallback.
    return value != nullptr ? std::string(value) : fallback;
}

void AppSettings::SetString(const char* name, const char* value)
{
    if (config_ != nullptr) {
        np_config_set_string(config_.get(), kSection, name, value);
        Flush();
    }
}

}  // namespace orvale
