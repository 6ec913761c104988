// SPDX-License-Identifier: GPL-3.0-or-later
// Row controls of the contacts and call-history lists, built from the skin's row layouts.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QWidget;
class QUiLoader;

namespace orvale::app {

class ListRowLayout {
public:
    // `layout` is the row layout's base name: "contact_item" reads ":/skin/contact_item.ui".
    explicit ListRowLayout(QString layout);
    ~ListRowLayout();

    // A new row control under `parent`; an empty control when the layout cannot be built, so the
    // list still works (every label lookup finds nothing).
    QWidget* Build(QWidget* parent);

private:
    QString layout_;
    QByteArray text_;                    // the layout file, read once
    std::unique_ptr<QUiLoader> loader_;  // one for every row
};

// Shows kit markup in a row's label; nothing when the row has no such label.
void SetRowMarkup(QWidget* row, const char* label, const QString& markup);
// Shows plain text in a row's label.
void SetRowText(QWidget* row, const char* label, const QString& text);

}  // namespace orvale::app
