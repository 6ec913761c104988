// SPDX-License-Identifier: GPL-3.0-or-later
// ComboEx selection rules.
#include "uikit/combo_ex.h"

namespace orvale::uikit {

ComboEx::ComboEx(QWidget* parent) : QComboBox(parent)
{
    // Editable by default, so droptype reads "dropdown". NoInsert keeps typed text from being
    // added as a new item.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

bool ComboEx::SelectItem(int index)
{
    // The popup is closed even when the selection is refused.
    hidePopup();
    if (!isEnabled() || count() == 0 || index < 0) {
        return false;
    }
    index = std::min(index, count() - 1);
    if (index != currentIndex()) {
        setCurrentIndex(index);
    }
    return true;
}

QString ComboEx::DropType() const
{
    return isEditable() ? QStringLiteral("dropdown") : QStringLiteral("droplist");
}

void ComboEx::SetDropType(const QString& type)
{
    // Any type other than "droplist", including "dropsimple", makes the combo editable.
    setEditable(type != u"droplist");
}

}  // namespace orvale::uikit
