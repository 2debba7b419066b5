/*
 * Shows the processor facts held in the client state, which are read once. The constructor lays
 * out empty fields named by number, and EnsureInitialised later finds them by those names and
 * fills them. ApplyTexts touches only the title and labels, so it can run again without disturbing
 * the values.
 */
#include "ui/CPage_Device.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>

#include "state/ClientState.h"
#include "platform/TextCodec.h"
#include "ui/NamedControls.h"
#include "ui/QtText.h"

namespace velmorant {

CPage_Device::CPage_Device(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("device"));
  setWindowTitle(QStringLiteral("Device"));
  auto* outer = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("CPU"), this);
  group->setObjectName(QStringLiteral("2009"));
  outer->addWidget(group);
  outer->addStretch(1);

  auto* grid = new QGridLayout(group);
  nameLabel_ = MakeLabel(group, QStringLiteral("label_name"), "Name");
  freqLabel_ = MakeLabel(group, QStringLiteral("2007"), "Freq.");
  countLabel_ = MakeLabel(group, QStringLiteral("2008"), "Count");
  grid->addWidget(nameLabel_, 0, 0);
  grid->addWidget(MakeReadOnlyField(group, 1011), 0, 1, 1, 4);
  grid->addWidget(freqLabel_, 1, 0);
  grid->addWidget(MakeReadOnlyField(group, 1012), 1, 1, 1, 4);
  grid->addWidget(countLabel_, 2, 0);
  grid->addWidget(MakeReadOnlyField(group, 1013), 2, 1, 1, 4);
  // The four features, left to right: SSE, SSE2, HT, 64bit.
  int col = 1;
  // The ids are listed in display order, not ascending: 1018 goes to column 1 and 1017 to column
  // 4.
  for (int id : {1018, 1015, 1016, 1017}) grid->addWidget(MakeReadOnlyField(group, id), 3, col++);
  for (int c = 1; c <= 4; ++c) grid->setColumnStretch(c, 1);
}

// The search is recursive, which it must be, as the fields are children of the group box. An id
// that was never made gives null, and the callers here do not check for it.
QLineEdit* CPage_Device::Field(int id) const {
  return findChild<QLineEdit*>(QString::number(id));
}

void CPage_Device::ApplyTexts() {
  const LanguageTable& lang = Client().Languages;
  setWindowTitle(ToQString(lang.Lookup(u"device")));
  nameLabel_->setText(ToQString(lang.Lookup(u"cpuname")));
  freqLabel_->setText(ToQString(lang.Lookup(u"cpufreq")));
  countLabel_->setText(ToQString(lang.Lookup(u"cpucount")));
}

void CPage_Device::EnsureInitialised() {
  if (initialised_) return;
  initialised_ = true;
  ApplyTexts();
  const DeviceInfo& info = Client().DeviceInfo;
  // Names often come padded with blanks from the processor itself.
  Field(1011)->setText(ToQString(Utf8ToUtf16(info.cpustr)).trimmed());
  // The cast selects whole-number formatting, so 2400 reads 2400MHz.
  Field(1012)->setText(QStringLiteral("%1MHz").arg(static_cast<qlonglong>(info.freq)));
  Field(1013)->setText(QString::number(info.ProcessorCount));
  const struct {
    int id;
    const char* text;
    std::int32_t flag;
  } features[] = {{1018, "SSE", info.HasSSE},
                  {1015, "SSE2", info.HasSSE2},
                  {1016, "HT", info.HasHT},
                  {1017, "64bit", info.Has64Bit}};
  for (const auto& f : features) {
    QLineEdit* field = Field(f.id);
    field->setText(QString::fromLatin1(f.text));
    // Only a flag of exactly 1 counts as present; with another value the name is still shown, but
    // greyed.
    field->setEnabled(f.flag == 1);
  }
}

// Fills the page if nothing has done so before its first showing; later showings change nothing.
void CPage_Device::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  EnsureInitialised();
}

}  // namespace velmorant
