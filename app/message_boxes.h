// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

// The program's fixed boxes. All are modal and centred on the screen.
namespace vantrel::app {

// The standard error box: the error's text, with "." added when its last character sorts
// after ".", caption "Vantrel", error icon, one OK button.
QString standardErrorText(const QString& text);
void showStandardError(const QString& text);

// Start-up failed before the main window existed: "Application Error", then exit code 1.
QString applicationErrorText(const QString& className, const void* address, const QString& text);
void showApplicationError(const QString& className, const void* address, const QString& text);

// "Information", information icon, one "OK" button.
void showInformation(QWidget* parent, const QString& text);

// "Confirm", question icon, "&Yes" (default) and "&No" (also Escape). Returns false only for
// "&No": the box's own close button counts as Yes.
bool confirm(QWidget* parent, const QString& text);

}  // namespace vantrel::app
