// SPDX-License-Identifier: GPL-3.0-or-later
// CMessageBox: the client's own message box, used for every question and notice of the desktop
// client. Styles and results carry the values of the system message box (style 4 is Yes/No, a
// click on "btn_yes" gives 6, the close button 8). The special form ("msg_box_4ac") adds a link to
// the service terms.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "uikit/window_impl_base.h"

namespace orvale::app {

// Styles: the buttons offered.
inline constexpr int kMbOk = 0;
inline constexpr int kMbOkCancel = 1;
inline constexpr int kMbAbortRetryIgnore = 2;
inline constexpr int kMbYesNoCancel = 3;
inline constexpr int kMbYesNo = 4;
inline constexpr int kMbRetryCancel = 5;

// Results: the button that closed the box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdClose = 8;

struct MessageBoxButton {
    const char* name;
    const char* text;
};

// The buttons of a style, left to right; an unknown style gets the OK button alone.
std::vector<MessageBoxButton> MessageBoxButtons(int style);
// The result of a button or of "closebtn"; 0 for any other name.
int MessageBoxResult(const QString& buttonName);

class CMessageBox : public uikit::WindowImplBase {
    Q_OBJECT

public:
    // The box never grows past this height for a long text.
    static constexpr int kMaxGrownHeight = 250;
    static constexpr int kButtonWidth = 70;
    static constexpr int kButtonHeight = 26;

    CMessageBox(QWidget* owner, QString text, QString caption, int style, bool special = false);

    // Builds, centres and runs the box modally; returns the result of the button that closed it.
    int Run();

    // Test seam: the next box that runs is answered by a click on `buttonName` ("btn_yes",
    // "closebtn", ...) once it is shown; `inspect`, when given, sees the box first (a box it
    // closes itself is not clicked any more). Answers are
    // used in the order they were given; with none queued a box waits for the user.
    using Inspector = std::function<void(CMessageBox& box)>;
    static void SetNextAnswer(const QString& buttonName, Inspector inspect = {});
    static int PendingAnswers();
    static void ClearAnswers();

    const QString& Text() const { return text_; }
    const QString& Caption() const { return caption_; }
    int BoxStyle() const { return style_; }
    bool IsSpecial() const { return special_; }

protected:
    void InitWindow() override;
    void Notify(const uikit::Notification& notification) override;
    void reject() override;

private:
    void HideSizeButtons();
    void FitText();
    void FillButtons();

    QString text_;
    QString caption_;
    int style_;
    bool special_;
};

// The message box of the client: (owner, text, caption, style) as the system's, result as the
// system's.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, int style);

}  // namespace orvale::app
