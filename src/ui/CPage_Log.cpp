#include "ui/CPage_Log.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "state/ClientState.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {
QColor FromColorRef(std::uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}
}  // namespace

CPage_Log::CPage_Log(QWidget* parent) : QWidget(parent), view_(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("log"));
  setWindowTitle(QStringLiteral("Log"));
  view_->setObjectName(QStringLiteral("1001"));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setUndoRedoEnabled(false);
  view_->setMaximumBlockCount(kMaxLines);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

void CPage_Log::ApplyTexts() {
  setWindowTitle(ToQString(Client().Languages.Lookup(u"log")));
}

void CPage_Log::AppendLines(const std::vector<LogViewLine>& lines) {
  if (lines.empty()) return;
  QTextDocument* doc = view_->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format = view_->currentCharFormat();
  for (const LogViewLine& line : lines) {
    // The document always holds one block; the first line goes into it.
    const bool empty = doc->blockCount() == 1 && doc->firstBlock().length() <= 1;
    if (!empty) cursor.insertBlock();
    format.setForeground(FromColorRef(line.colour));
    cursor.insertText(ToQString(line.text), format);
  }
  cursor.endEditBlock();
  QScrollBar* bar = view_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace velmorant
