// SPDX-License-Identifier: GPL-3.0-or-later
// MainPanel and the account's stores: opening and closing the user store, contacts by number,
// finished calls written as history, the suggestion entries, the recording folder.
#include <QListWidget>

#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "common/log.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "data/user_store.h"

namespace orvale::app {

namespace {

const ContactRecord* ContactById(int id)
{
    UserStore& store = UserStore::Instance();
    for (int i = 0; id != 0 && i < store.GetContactCount(); ++i) {
        if (const ContactRecord* contact = store.GetContactAt(i); contact->id == id) {
            return contact;
        }
    }
    return nullptr;
}

}  // namespace

int MainPanel::ContactFor(const QString& number, QString* name) const
{
    UserStore& store = UserStore::Instance();
    const ContactRecord* contact = number.isEmpty() || !store.IsUserStoreOpen()
                                       ? nullptr
                                       : store.FindContactByNumber(number.toStdString());
    if (name != nullptr) {
        *name = contact != nullptr ? QString::fromStdString(contact->name) : QString();
    }
    return contact != nullptr ? contact->id : 0;
}

void MainPanel::WriteCallRecord(const EngineCallLog& log)
{
    UserStore& store = UserStore::Instance();
    if (!store.IsUserStoreOpen()) {
        return;  // no account logged in: the record is dropped
    }
    // The call's tag is the id of its contact; a contact deleted during the call is simply gone.
    const ContactRecord* tag = ContactById(static_cast<int>(log.tag));
    const FinishedCall call{log.from.toStdString(), log.to.toStdString(), log.status, log.direction,
                            log.duration};
    const StoredCall stored = StoredCallFor(call, tag, GetSetting(Setting::HotlineNumber),
                                            GetSetting(Setting::VoiceTestNumber));
    store.AddCallRecord(stored.type, stored.kind, stored.duration, stored.name, stored.number,
                        log.startDate.toStdString(), log.recordFile.toStdString());
}

QString MainPanel::LatestCallNumber() const
{
    UserStore& store = UserStore::Instance();
    const CallRecord* latest = store.IsUserStoreOpen() ? store.GetLatestCallRecord() : nullptr;
    return latest != nullptr ? QString::fromStdString(latest->number) : QString();
}

std::string MainPanel::RecordFolder() const
{
    const std::string account = account_.toStdString();
    return LoginStore::Instance().GetRecordPath(account, GetDefaultRecordFolder(account));
}

}  // namespace orvale::app
