// SPDX-License-Identifier: GPL-3.0-or-later
// OptionEx: gives an option button of a layout its own font while it is selected.
#pragma once

#include <QFont>
#include <QObject>

class QAbstractButton;

namespace orvale::uikit {

class OptionEx : public QObject {
    Q_OBJECT

public:
    // Attaches to `button` (and is owned by it).
    OptionEx(QAbstractButton* button, const QFont& selectedFont);

private:
    void Update(bool selected);

    QAbstractButton* button_;
    QFont normalFont_;
    QFont selectedFont_;
};

}  // namespace orvale::uikit
