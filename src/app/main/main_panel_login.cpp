// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel and the logins: the registration states that start and end an account session, going
// online, the account area (balance, advertisement) and the finished calls of the login.
#include <QAbstractButton>
#include <QScreen>
#include <QSlider>
#include <chrono>

#include "app/logic/main_logic.h"
#include "app/main/account_session.h"
#include "app/main/engine_events.h"
#include "app/main/list_pages.h"
#include "app/main/main_panel.h"
#include "app/main/suggestions.h"
#include "app/popups/advertisement_window.h"
#include "engine/sip_engine.h"

namespace orvale::app {

namespace {

constexpr int kSoundLoggedIn = 300;
constexpr int kSoundLoggedOut = 301;
// The registration's failure code for a server that does not answer.
constexpr int kServerSilentCode = 408;

long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void MainPanel::ShowBalance(double balance)
{
    balance_ = static_cast<float>(balance);
    if (auto* button = Find<QAbstractButton>(QStringLiteral("account_balance"))) {
        button->setText(BalanceText(balance_));
    }
}

void MainPanel::StartBalanceQuery()
{
    if (session_ != nullptr) {
        session_->QueryBalance();
    }
}

void MainPanel::ShowAdvertisement(const QString& title, const QString& buttons, const QString& url)
{
    if (advertisement_ == nullptr) {
        return;
    }
    advertisement_->SetNotice(title, buttons, url);
    advertisement_->Slide(true, kAdSlideInMs);
}

void MainPanel::OnRegistrationState(int state, int code)
{
    const EngineRegistration reported = ToEngineRegistration(state);
    if (reported == EngineRegistration::Ok) {
        GoOnline(account_);
        SetLabel("account_info_lable", OnlineText(account_));  // also when registered again
        failoverTimer_.stop();
        if (failover_ != nullptr) {
            failover_->Registered(server_.toStdString());
        }
        if (session_ != nullptr) {
            session_->QueryAdvertisement();  // shown once per login however often it is asked
        }
    } else if (reported == EngineRegistration::Failed && session_ != nullptr) {
        // Logged in, but the server is lost (or refused us): the window says so; the engine
        // keeps trying by itself.
        SetLabel("account_info_lable", OfflineText(account_));
        SetMarkup(QStringLiteral("signal_level"), NoSignalImage());
        if (failover_ != nullptr && code == kServerSilentCode) {
            failover_->Lost(SteadyMs());
            failoverTimer_.start();
        }
    } else if (reported == EngineRegistration::Progress && session_ != nullptr) {
        SetLabel("account_info_lable", ConnectingText(account_));
    } else if (reported == EngineRegistration::Cleared) {
        if (advertisement_ != nullptr) {
            advertisement_->Slide(false, kAdLogoutSlideOutMs);
        }
        PlaySound(kSoundLoggedOut);
        EndSession();
        if (lists_ != nullptr) {
            lists_->Clear();
        }
        if (suggestions_ != nullptr) {
            suggestions_->Clear();
        }
        hide();  // the login window comes back by itself
    }
}

void MainPanel::EndSession()
{
    session_.reset();
    failoverTimer_.stop();
    failover_.reset();
}

void MainPanel::CheckFailover()
{
    if (failover_ == nullptr || engine_ == nullptr || engine_->HasCall()) {
        return;  // a running call is never moved
    }
    if (auto server = failover_->Poll(SteadyMs())) {
        // The login's server stayed silent: the best server of the list that answers takes it.
        server_ = QString::fromStdString(*server);
        engine_->Register(account_.toUtf8().constData(), password_.toUtf8().constData(), "",
                          server->c_str());
    }
}

void MainPanel::GoOnline(const QString& account)
{
    if (session_ != nullptr) {
        return;  // a repeated registration while logged in
    }
    locked_ = false;
    ShowMain(true);
    if (const QScreen* s = screen(); s != nullptr) {
        move(s->availableGeometry().center() - rect().center());
    }
    session_ = std::make_unique<AccountSession>(account, password_);
    connect(session_.get(), &AccountSession::balanceArrived, this, &MainPanel::ShowBalance);
    connect(session_.get(), &AccountSession::advertisementArrived, this,
            &MainPanel::ShowAdvertisement);
    ShowBalance(0);
    StartBalanceQuery();
    PlaySound(kSoundLoggedIn);
    SetLabel("account_info_lable", OnlineText(account));
    SelectPage(kPageDialPad);
    for (const char* name : {"mic_volume_slider", "spk_volume_slider"}) {
        if (auto* slider = Find<QSlider>(QString::fromLatin1(name))) {
            const QSignalBlocker quiet(slider);
            slider->setValue(255);
        }
    }
    if (engine_ != nullptr) {
        engine_->SetMicrophoneVolume(255);
        engine_->SetSpeakerVolume(255);
    }
    if (lists_ != nullptr) {
        lists_->Fill();
    }
    RefreshSuggestionEntries();
}

void MainPanel::OnCallLog(const EngineCallLog& log)
{
    WriteCallRecord(log);
    if (lists_ != nullptr) {
        lists_->LoadHistory();
    }
    RefreshSuggestionEntries();
}

}  // namespace orvale::app
