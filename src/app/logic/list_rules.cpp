// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/logic/list_rules.h"

#include "app/shell/commands.h"

namespace orvale::app {

namespace {

// Builds the contact and call-history list rows: which of a contact's numbers heads its row and
// which become child rows, the inline markup for names, numbers and history icons, the history
// filter, and the entries of both context menus. Callers pass an escape function, and only the
// user's text goes through it; the markup tags are added after escaping.
const QString kServiceSuffix = QStringLiteral(" [免费通话]");

// `literalText` goes in as it is, so callers escape it first; the icon comes from the number type.
QString PhoneMarkup(int type, const QString& literalText)
{
    return QStringLiteral("<i %1><x 5>%2</c>").arg(NumberTypeIcon(type), literalText);
}

}  // namespace

bool ContactData::HasNumber() const
{
    return !mobile.isEmpty() || !office.isEmpty() || !home.isEmpty() || !service.isEmpty();
}

// Null for an unknown type; every caller in this file passes only the four known types.
QString* ContactData::Number(int type)
{
    switch (type) {
        case kNumberMobile:
            return &mobile;
        case kNumberOffice:
            return &office;
        case kNumberHome:
            return &home;
        case kNumberService:
            return &service;
        default:
            return nullptr;
    }
}

// The shown number is the first one found in the order mobile, office, home, service, and it is
// removed from the copy. The remaining numbers become children in the order mobile, home, office,
// service. For example, with an empty mobile, office "1" and home "2", office "1" is shown and
// home "2" is the only child.
std::optional<ContactRows> PlanContactRows(const ContactData& contact)
{
    if (!contact.HasNumber()) {
        return std::nullopt;
    }
    ContactData rest = contact;
    ContactRows rows;
    for (int type : {kNumberMobile, kNumberOffice, kNumberHome, kNumberService}) {
        QString* number = rest.Number(type);
        if (!number->isEmpty()) {
            rows.shown = {type, *number};
            number->clear();
            break;
        }
    }
    for (int type : {kNumberMobile, kNumberHome, kNumberOffice, kNumberService}) {
        if (const QString* number = rest.Number(type); !number->isEmpty()) {
            rows.children.push_back({type, *number});
        }
    }
    return rows;
}

QString NumberTypeIcon(int type)
{
    switch (type) {
        case kNumberOffice:
            return QStringLiteral("icon_phone_a.png");
        case kNumberHome:
            return QStringLiteral("icon_phone_b.png");
        case kNumberService:
            return QStringLiteral("icon_phone_c.png");
        default:
            return QStringLiteral("icon_phone.png");
    }
}

QString ContactPhoneMarkup(const ContactNumber& number, const EscapeFn& escape)
{
    // The service suffix is added after escaping, so its brackets stay literal.
    QString text = escape(number.number);
    if (number.type == kNumberService) {
        text += kServiceSuffix;
    }
    return PhoneMarkup(number.type, text);
}

QString ContactNameMarkup(const QString& name, bool hasChildren, bool expanded,
                          const EscapeFn& escape)
{
    // A name with no children gets a plain gap of the icon's width, so names stay aligned with
    // those that have an expand icon.
    const QString lead = !hasChildren ? QStringLiteral("<x 11>")
                         : expanded   ? QStringLiteral("<i list_icon_b.png>")
                                      : QStringLiteral("<i list_icon_a.png>");
    return lead + QStringLiteral("<x 6>") + escape(name);
}

std::optional<int> HistoryFilterKind(int filterCommand)
{
    // Only the commands after kCmdFilterAll up to kCmdFilterMissed filter the list. The kind is
    // the command's distance from kCmdFilterOutgoing, the same numbering HistoryIconMarkup uses (0
    // out, 1 incoming, otherwise missed).
    if (filterCommand > kCmdFilterAll && filterCommand <= kCmdFilterMissed) {
        return filterCommand - kCmdFilterOutgoing;
    }
    return std::nullopt;
}

std::vector<int> HistoryPositions(int recordCount, const std::function<int(int)>& kindAt, int limit,
                                  int filterCommand)
{
    const std::optional<int> kind = HistoryFilterKind(filterCommand);
    std::vector<int> positions;
    // Positions are record indexes in stored order. With no filter kind every scanned record is
    // kept, and kindAt is never called.
    for (int i = 0; i <= limit && i < recordCount; ++i) {
        if (!kind || kindAt(i) == *kind) {
            positions.push_back(i);
        }
    }
    return positions;
}

QString HistoryIconMarkup(int kind, bool large)
{
    const char* direction = kind == 0 ? "out" : kind == 1 ? "inc" : "missed";
    return QStringLiteral("{i icon_history_%1_%2.png /}")
        .arg(QLatin1String(direction), large ? QStringLiteral("b") : QStringLiteral("s"));
}

QString HistoryPhoneMarkup(int type, const QString& number, const EscapeFn& escape)
{
    return PhoneMarkup(type, escape(number));
}

std::vector<ListMenuEntry> ContactsMenu()
{
    return {
        {QStringLiteral("呼叫"), kCmdCallSelected, true},
        {QStringLiteral("查看/编辑 联系人"), kCmdEditContact},
        {QStringLiteral("添加"), kCmdAddContact},
        {QStringLiteral("删除联系人"), kCmdDeleteContact, true},
        {QStringLiteral("展开所有"), kCmdExpandGroups},
        {QStringLiteral("折叠所有"), kCmdCollapseGroups},
    };
}

std::vector<ListMenuEntry> HistoryMenu(int filterCommand)
{
    std::vector<ListMenuEntry> menu = {
        {QStringLiteral("呼叫"), kCmdCallSelected},
        {QStringLiteral("保存为联系人"), kCmdSaveRecordAsContact, true},
        {QStringLiteral("通话记录过滤"), kCmdHistoryFilter},
        {QStringLiteral("显示所有呼叫"), kCmdFilterAll, false, 2},
        {QStringLiteral("显示外呼记录"), kCmdFilterOutgoing, false, 2},
        {QStringLiteral("显示来电接通记录"), kCmdFilterAnswered, false, 2},
        {QStringLiteral("显示来电漏接记录"), kCmdFilterMissed, false, 2},
        {QStringLiteral("删除本条通话记录"), kCmdDeleteRecord},
        {QStringLiteral("删除所有通话记录"), kCmdDeleteAllRecords},
    };
    // Only the filter choices (parent 2) can be ticked, and only the one matching the current
    // filter command.
    for (ListMenuEntry& entry : menu) {
        entry.ticked = entry.parent == 2 && entry.command == filterCommand;
    }
    return menu;
}

}  // namespace orvale::app
