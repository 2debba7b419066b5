#pragma once

#include <QLocale>

namespace velmorant {

// The locale of the interface language chosen in the client (its code names the
// language: "DE" German, "ZH" Chinese), so that numbers are grouped as the texts around
// them expect; the system's locale for a language Qt does not know.
QLocale InterfaceLocale();

// A count or credit with the interface locale's digit grouping ("1,234,567",
// "1.234.567").
QString GroupedNumber(qint64 value);

}  // namespace velmorant
