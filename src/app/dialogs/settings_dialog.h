// SPDX-License-Identifier: GPL-3.0-or-later
// SysSetDialog: the settings dialog. Built on the first settings command and afterwards only
// shown and hidden; filled once, when it is first shown. Every change is written to section "ui"
// at once and takes effect at once: there is nothing pending to apply or discard.
#pragma once

#include <QString>
#include <functional>

#include "uikit/window_impl_base.h"

class QLabel;

namespace orvale {
class SipEngine;
}

namespace orvale::app {

class SysSetDialog : public uikit::WindowImplBase {
    Q_OBJECT

public:
    // What the dialog reads from and drives in the main window.
    struct Host {
        std::function<SipEngine*()> engine;  // null while the client has no engine
        std::function<QString()> account;    // the current login
        std::function<QString()> password;
        std::function<double()> balance;  // the last balance shown
        std::function<void(bool)> setTopMost;
        std::function<void()> reloadHistory;  // after a new history row limit
        std::function<void(const QString&)> dial;
    };

    // The pages of "tabs" and the options that select them.
    static constexpr int kPageAccount = 0;
    static constexpr int kPageBasic = 1;
    static constexpr int kPageSound = 2;
    static constexpr int kPageRecording = 3;
    static constexpr int kPageSafe = 4;

    explicit SysSetDialog(Host host, QWidget* parent = nullptr);

    // Centres the dialog on its screen's work area, shows it and brings it up.
    void ShowCentred();

protected:
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();
    void FillDevices(const QString& combo, const QString& firstItem, bool capture);
    void SelectPage(int page);
    void SelectStoredDevices();
    void OnOptionClick(const QString& name, bool on);
    void OnButtonClick(const QString& name);
    void OnDeviceSelected(const QString& name, int index);
    void PreviewRingTone();
    void ChooseRingTone();
    void ChangeRecordFolder();
    QString RingTone() const;
    QString RecordFolder() const;
    void SetLabelText(const char* name, const QString& text);
    // A path in "call_tone" or "recroding_folder": whole in the tool tip, elided to fit.
    void ShowPath(const char* name, const QString& path);
    static void ElidePath(QLabel* label);
    void Check(const char* name, bool on);
    SipEngine* Engine() const;

    Host host_;
};

}  // namespace orvale::app
