// SPDX-License-Identifier: GPL-3.0-or-later
// ComboEx: the editable combo of the login window. A window's builder creates it in place of the
// layout's combo box. Qt's combo already gives the drop list, the keys (Up/Down, Page Up/Down,
// F4), the wheel and the edit; this class adds the selection rules, and the window base reports
// "itemselect" (new, old), "return" and "textchanged" for it as for every combo.
#pragma once

#include <QComboBox>

namespace orvale::uikit {

class ComboEx : public QComboBox {
    Q_OBJECT
    // "dropdown" (editable text, the default), "droplist" (choice only) or "dropsimple".
    Q_PROPERTY(QString droptype READ DropType WRITE SetDropType)

public:
    explicit ComboEx(QWidget* parent = nullptr);

    // Selects an item: closes the drop list; refused (false) while disabled or empty; an index
    // past the end selects the last item; the current index changes nothing.
    bool SelectItem(int index);

    QString DropType() const;
    void SetDropType(const QString& type);
};

}  // namespace orvale::uikit
