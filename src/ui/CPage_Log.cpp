#include "ui/CPage_Log.h"

#include <QCheckBox>
#include <QEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cmath>

#include "state/ClientState.h"
#include "ui/OnScreen.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {

constexpr double kReadableContrast = 4.5;

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Relative luminance as the contrast rules of the web's accessibility guidelines define it.
double Luminance(const QColor& c) {
  return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The hue at full saturation, darkened on a light base or lightened on a dark one until
// it reads well.
QColor ReadableHue(int hue, const QColor& base) {
  const bool darkBase = Luminance(base) < 0.18;
  QColor colour;
  for (int step = 0; step <= 50; ++step) {
    const double lightness = darkBase ? 0.5 + step * 0.01 : 0.5 - step * 0.01;
    colour = QColor::fromHslF(hue / 360.0, 1.0, lightness);
    if (Contrast(colour, base) >= kReadableContrast) break;
  }
  return colour.toRgb();
}

}  // namespace

CPage_Log::CPage_Log(QWidget* parent)
    : QWidget(parent), view_(new QPlainTextEdit(this)), filter_(new QCheckBox(this)) {
  setObjectName(QStringLiteral("log"));
  setWindowTitle(QStringLiteral("Log"));
  view_->setObjectName(QStringLiteral("1001"));
  view_->setReadOnly(true);
  // Read-only still lets the user select with mouse or keys and copy (Ctrl+C, menu).
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setUndoRedoEnabled(false);
  view_->setMaximumBlockCount(kMaxLines);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->installEventFilter(this);
  filter_->setObjectName(QStringLiteral("logfilter"));
  filter_->setText(QStringLiteral("Only warnings and errors"));
  connect(filter_, &QCheckBox::toggled, this, [this](bool on) { SetOnlyWarningsAndErrors(on); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_, 1);
  layout->addWidget(filter_);
}

QColor CPage_Log::LevelColour(int level, const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  switch (level) {
    case 1:
      return ReadableHue(300, base);  // magenta
    case 2:
      return ReadableHue(0, base);  // red
    default:
      return palette.color(QPalette::Text);
  }
}

void CPage_Log::ApplyTexts() {
  setWindowTitle(ToQString(Client().Languages.Lookup(u"log")));
  filter_->setText(ToQString(Client().Languages.Lookup(u"logfilter")));
}

void CPage_Log::AppendLines(const std::vector<LogViewLine>& lines) {
  if (lines.empty()) return;
  if (!OnScreen(*this) || !held_.empty()) {
    held_.insert(held_.end(), lines.begin(), lines.end());
    // The view keeps no more than this either, so nothing it would show is lost.
    while (held_.size() > static_cast<std::size_t>(kMaxLines)) held_.pop_front();
    ShowHeldLines();
    return;
  }
  Insert(lines);
}

void CPage_Log::ShowHeldLines() {
  if (held_.empty() || !OnScreen(*this)) return;
  const std::vector<LogViewLine> lines(held_.begin(), held_.end());
  held_.clear();
  Insert(lines);
}

void CPage_Log::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowHeldLines();
}

void CPage_Log::Insert(const std::vector<LogViewLine>& lines) {
  QTextDocument* doc = view_->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format = view_->currentCharFormat();
  const QPalette palette = view_->palette();
  const bool onlyWarnings = filter_->isChecked();
  for (const LogViewLine& line : lines) {
    // The document always holds one block; the first line goes into it.
    const bool empty = doc->blockCount() == 1 && doc->firstBlock().length() <= 1;
    if (!empty) cursor.insertBlock();
    format.setForeground(LevelColour(line.level, palette));
    cursor.insertText(ToQString(line.text), format);
    // The level stays with its line, for a change of theme or of the filter.
    QTextBlock block = cursor.block();
    block.setUserState(line.level);
    block.setVisible(!(onlyWarnings && line.level == 0));
  }
  cursor.endEditBlock();
  if (onlyWarnings) doc->markContentsDirty(0, doc->characterCount());
  QScrollBar* bar = view_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void CPage_Log::SetOnlyWarningsAndErrors(bool only) {
  if (filter_->isChecked() != only) {
    filter_->setChecked(only);  // comes back here through its signal
    return;
  }
  QTextDocument* doc = view_->document();
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next())
    block.setVisible(!(only && block.userState() <= 0));
  // The layout learns of changed visibility only through a change of the contents.
  doc->markContentsDirty(0, doc->characterCount());
  view_->viewport()->update();
  QScrollBar* bar = view_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

bool CPage_Log::eventFilter(QObject* watched, QEvent* event) {
  // A new theme reaches the view as a change of its palette.
  if (watched == view_ && event->type() == QEvent::PaletteChange) Recolour();
  return QWidget::eventFilter(watched, event);
}

void CPage_Log::Recolour() {
  const QPalette palette = view_->palette();
  QTextDocument* doc = view_->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
    if (block.length() <= 1) continue;
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(LevelColour(std::max(0, block.userState()), palette));
    cursor.mergeCharFormat(format);
  }
  cursor.endEditBlock();
}

}  // namespace velmorant
