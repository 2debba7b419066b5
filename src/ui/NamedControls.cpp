#include "ui/NamedControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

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

int FieldWidthFor(const QLineEdit& field, const QString& text) {
  // What the field's frame, margins and cursor room add to the text, as the style sizes
  // a line edit; the text's own width measured in the field's font.
  QStyleOptionFrame option;
  option.initFrom(&field);
  option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
  const QMargins margins = field.textMargins();
  constexpr int kCursorRoom = 4;  // the line edit keeps two pixels on either side
  const QFontMetrics metrics(field.font());
  const int inner =
      metrics.horizontalAdvance(text) + margins.left() + margins.right() + kCursorRoom + 2;
  const QSize size = field.style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                     QSize(inner, metrics.height()), &field);
  return size.width();
}

QLineEdit* MakeReadOnlyField(QWidget* parent, const QString& name) {
  QLineEdit* field = MakeEdit(parent, name);
  field->setReadOnly(true);
  field->setAlignment(Qt::AlignCenter);
  // A value is never cut: the field grows to the widest text it has shown, so that
  // neither the first digit of a date nor the first letter of a status goes missing
  // (it does not shrink back, so the page does not jump as the values change).
  QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
    const int needed = FieldWidthFor(*field, text);
    if (needed > field->minimumWidth()) field->setMinimumWidth(needed);
    field->setCursorPosition(0);
  });
  return field;
}

}  // namespace velmorant
