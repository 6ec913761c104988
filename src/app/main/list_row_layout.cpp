// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/list_row_layout.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QUiLoader>

#include "uikit/markup.h"

namespace orvale::app {

// Reads the skin's row layout file once, when the object is constructed, and builds a new row
// widget from those bytes on each Build call. When the file is missing or fails to load, Build
// returns a plain widget named after the layout instead. The two helpers then fill a named label
// of a built row: SetRowMarkup converts kit markup to rich text, and SetRowText shows plain text.
ListRowLayout::ListRowLayout(QString layout)
    : layout_(std::move(layout)), loader_(std::make_unique<QUiLoader>())
{
    QFile file(QStringLiteral(":/skin/%1.ui").arg(layout_));
    if (file.open(QIODevice::ReadOnly)) {
        text_ = file.readAll();
    } else {
        qWarning("row layout '%s' is missing from the skin", qPrintable(layout_));
    }
}

ListRowLayout::~ListRowLayout() = default;

QWidget* ListRowLayout::Build(QWidget* parent)
{
    QWidget* row = nullptr;
    if (!text_.isEmpty()) {
        // A fresh buffer on every call makes each load start at the layout's first byte while the
        // stored bytes stay untouched.
        QBuffer buffer(&text_);
        buffer.open(QIODevice::ReadOnly);
        row = loader_->load(&buffer, parent);
    }
    if (row == nullptr) {
        row = new QWidget(parent);
        row->setObjectName(layout_);
    }
    // The list paints the row's background (selection, hover) under the row's controls.
    row->setAutoFillBackground(false);
    return row;
}

void SetRowMarkup(QWidget* row, const char* label, const QString& markup)
{
    if (auto* target = row->findChild<QLabel*>(QString::fromLatin1(label))) {
        target->setTextFormat(Qt::RichText);
        target->setText(uikit::MarkupToRichText(markup));
    }
}

void SetRowText(QWidget* row, const char* label, const QString& text)
{
    if (auto* target = row->findChild<QLabel*>(QString::fromLatin1(label))) {
        target->setTextFormat(Qt::PlainText);
        target->setText(text);
    }
}

}  // namespace orvale::app
