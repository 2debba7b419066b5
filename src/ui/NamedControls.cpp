#include "ui/NamedControls.h"

#include <QLabel>
#include <QLineEdit>

namespace velmorant {

QLabel* MakeLabel(QWidget* parent, const QString& name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

QLineEdit* MakeReadOnlyField(QWidget* parent, const QString& name) {
  QLineEdit* field = MakeEdit(parent, name);
  field->setReadOnly(true);
  field->setAlignment(Qt::AlignCenter);
  return field;
}

}  // namespace velmorant
