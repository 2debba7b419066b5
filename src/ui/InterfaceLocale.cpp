#include "ui/InterfaceLocale.h"

#include "state/ClientState.h"
#include "ui/QtText.h"

namespace velmorant {

QLocale InterfaceLocale() {
  const QLocale chosen(ToQString(Client().Languages.CurrentCode()).toLower());
  if (chosen.language() == QLocale::C) return QLocale::system();
  return chosen;
}

QString GroupedNumber(qint64 value) {
  QLocale locale = InterfaceLocale();
  // The system's locale may ask for no grouping at all; counts here always group.
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(value);
}

}  // namespace velmorant
