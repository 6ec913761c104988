// SPDX-License-Identifier: GPL-3.0-or-later
// A kit window over the test layout that records what it is told.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <vector>

#include "uikit/combo_ex.h"
#include "uikit/window_impl_base.h"

namespace orvale::test {

struct Seen {
    QString type;
    QString sender;
    qint64 wParam;
    qint64 lParam;
    QString text;  // the sending edit's text when the notification arrived
};

class KitWindow : public uikit::WindowImplBase {
public:
    explicit KitWindow(Style style = {}, QString layout = QStringLiteral("kit_test"))
        : WindowImplBase(std::move(layout), style)
    {
    }

    std::vector<Seen> seen;
    std::vector<int> commands;

    int Count(const QString& type, const QString& sender = {}) const
    {
        int n = 0;
        for (const Seen& s : seen) {
            n += s.type == type && (sender.isEmpty() || s.sender == sender) ? 1 : 0;
        }
        return n;
    }
    // The last notification of that type; an empty record (type empty) when none came.
    Seen Last(const QString& type) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->type == type) {
                return *it;
            }
        }
        return {{}, {}, -1, -1, {}};
    }

protected:
    QWidget* CreateControl(const QString& className, const QString& name, QWidget* parent) override
    {
        if (name == u"account" && className == u"QComboBox") {
            return new uikit::ComboEx(parent);
        }
        return nullptr;
    }
    void Notify(const uikit::Notification& n) override
    {
        QString text;
        if (auto* edit = qobject_cast<QLineEdit*>(n.control.data())) {
            text = edit->text();
        }
        seen.push_back({n.type, n.sender, n.wParam, n.lParam, text});
    }
    void OnCommand(int command) override { commands.push_back(command); }
};

}  // namespace orvale::test
