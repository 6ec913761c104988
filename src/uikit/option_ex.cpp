// SPDX-License-Identifier: GPL-3.0-or-later
// OptionEx: selected font of an option button.
#include "uikit/option_ex.h"

#include <QAbstractButton>

namespace orvale::uikit {

OptionEx::OptionEx(QAbstractButton* button, const QFont& selectedFont)
    : QObject(button), button_(button), normalFont_(button->font()), selectedFont_(selectedFont)
{
    connect(button, &QAbstractButton::toggled, this, &OptionEx::Update);
    Update(button->isChecked());
}

void OptionEx::Update(bool selected)
{
    button_->setFont(selected ? selectedFont_ : normalFont_);
}

}  // namespace orvale::uikit
