#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace velmorant {

// Controls carry their id (or a name where the id has none) as their object name, so
// that the pages find them again and tests reach them as a user would.
QLabel* MakeLabel(QWidget* parent, const QString& name, const char* text);
QLineEdit* MakeEdit(QWidget* parent, const QString& name);
// The width `field` needs to show `text` whole.
int FieldWidthFor(const QLineEdit& field, const QString& text);
// A field that only shows a value: read-only, centred, and as wide as its text.
QLineEdit* MakeReadOnlyField(QWidget* parent, const QString& name);

inline QLabel* MakeLabel(QWidget* parent, int id, const char* text) {
  return MakeLabel(parent, QString::number(id), text);
}
inline QLineEdit* MakeReadOnlyField(QWidget* parent, int id) {
  return MakeReadOnlyField(parent, QString::number(id));
}

}  // namespace velmorant
