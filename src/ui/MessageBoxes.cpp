/*
 * Builds modal message boxes and relabels their standard buttons from the client's language table
 * just before they are shown. ShowMessageBox creates the box with its buttons, names it, sets the
 * default and hands it to TranslateButtons, then blocks in exec until the user answers.
 */
#include "ui/MessageBoxes.h"

#include <QAbstractButton>

#include "state/ClientState.h"
#include "ui/QtText.h"

namespace velmorant {

void TranslateButtons(QMessageBox& box) {
  const struct {
    QMessageBox::StandardButton button;
    std::u16string_view key;
  } texts[] = {{QMessageBox::Ok, u"ok"},
               {QMessageBox::Cancel, u"cancel"},
               {QMessageBox::Yes, u"yes"},
               {QMessageBox::No, u"no"}};
  for (const auto& t : texts) {
    // button() returns null for a standard button the box was not given, so one table serves boxes
    // with different sets.
    if (QAbstractButton* button = box.button(t.button))
      button->setText(ToQString(Client().Languages.Lookup(t.key)));
  }
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& caption, std::u16string_view textKey,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, caption, text, buttons, parent);
  box.setObjectName(ToQString(textKey));
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  TranslateButtons(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace velmorant
