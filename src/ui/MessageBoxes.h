#pragma once

#include <QMessageBox>
#include <QString>
#include <string_view>

namespace velmorant {

// Gives a message box's standard buttons the texts of the current language ("ok",
// "cancel", "yes", "no"). Qt's own translations are not shipped with the client, so
// without this a German or Chinese box would still offer English buttons.
void TranslateButtons(QMessageBox& box);

// A modal message box with translated buttons, named by the language key of its text so
// that tests and the log can tell boxes apart; returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(
    QWidget* parent, QMessageBox::Icon icon, const QString& caption, std::u16string_view textKey,
    const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

}  // namespace velmorant
