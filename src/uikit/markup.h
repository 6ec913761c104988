// SPDX-License-Identifier: GPL-3.0-or-later
// The kit's text markup and its translation into Qt rich text.
//
// Tags come in two bracket forms, "{b}" and "<b>": {b}…{/b} bold, {u}…{/u} underline,
// {c #rrggbb}…{/c} colour, {i file /} or {i file} an image (a later {/i} is ignored), {x n} n
// pixels of space, {n} a line break. Unbalanced text is tolerated: a closing tag without its
// opening tag is dropped, tags left open are closed at the end, and anything that does not parse as
// a tag is shown as text. Markup never comes from outside: names and numbers go through
// EscapeMarkup first.
#pragma once

#include <QString>
#include <QStringView>
#include <functional>

namespace orvale::uikit {

// Maps an image file name of the markup to the source used in rich text; empty drops the image.
using ImageResolver = std::function<QString(const QString& file)>;

QString MarkupToRichText(QStringView markup, const ImageResolver& resolveImage);
// Same, with images looked up in the skin (SkinImagePath).
QString MarkupToRichText(QStringView markup);

// Makes outside text safe to put into markup: it is shown literally and opens no tag.
QString EscapeMarkup(QStringView text);

// The skin's image for a file name of the layouts: ":/skin/images/<base name>" with the first of
// .svg, .png, .gif that exists; empty when none does.
QString SkinImagePath(const QString& file);

// Source of the transparent image that stands for {x n}.
inline constexpr char kSpacerImage[] = ":/uikit/space.xpm";

}  // namespace orvale::uikit
