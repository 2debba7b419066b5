/*
 * Converts text between UTF-16 standard strings and QString, copying it each way.
 */
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace velmorant {

inline QString ToQString(std::u16string_view text) {
  // Passing the size lets views without a terminating null convert correctly.
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
inline std::u16string FromQString(const QString& text) {
  return text.toStdU16String();
}

}  // namespace velmorant
