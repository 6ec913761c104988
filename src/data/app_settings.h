// SPDX-License-Identifier: GPL-3.0-or-later
// The application's settings: the configuration store seen through section "ui". Every set is
// written to the file at once, so a crash loses no setting.
#pragma once

#include <memory>
#include <string>

namespace orvale {

struct NpConfig;

class AppSettings {
public:
    // The process-wide accessor, created on first use.
    static AppSettings& Instance();

    AppSettings();
    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // Loads the store from `path` (system character set), only if no store exists yet.
    void Open(const std::string& path);
    // Writes what is still pending, then drops the store.
    void Close();
    bool IsOpen() const { return config_ != nullptr; }

    int GetInt(const char* name, int fallback) const;
    void SetInt(const char* name, int value);
    bool GetBool(const char* name, bool fallback) const;
    void SetBool(const char* name, bool value);
    std::string GetString(const char* name, const std::string& fallback) const;
    // A null value removes the key from memory.
    void SetString(const char* name, const char* value);

private:
    void Flush();

    std::unique_ptr<NpConfig> config_;
};

}  // namespace orvale
