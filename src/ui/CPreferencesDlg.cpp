/*
 * Lets the user edit a copy of the computing preferences. The constructor fills the controls from
 * the checked input, the two tick boxes switch their dependent number fields on and off, and
 * Values turns the controls back into a checked set. Nothing is stored here: OK and Cancel just
 * close the dialog with their result, and applying the values is left to the caller.
 */
#include "ui/CPreferencesDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "state/ClientState.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {

QString Text(std::u16string_view key) {
  return ToQString(Client().Languages.Lookup(key));
}

}  // namespace

// The controls are filled from given_, the result of Checked, and not from the raw argument.
CPreferencesDlg::CPreferencesDlg(const PreferenceValues& values, QWidget* parent)
    : QDialog(parent), given_(Checked(values)) {
  setObjectName(QStringLiteral("preferencesdialog"));
  setWindowTitle(Text(u"prefstitle"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  layout->addLayout(form);

  idleOnly_ = new QCheckBox(Text(u"prefidle"), this);
  idleOnly_->setObjectName(QStringLiteral("IdleOnly"));
  idleOnly_->setChecked(given_.IdleOnly);
  form->addRow(idleOnly_);
  idleMinutes_ = Spin("IdleMinutes", 1, kIdleMinutesMax, given_.IdleMinutes);
  form->addRow(Text(u"prefidleminutes"), idleMinutes_);

  notOnBattery_ = new QCheckBox(Text(u"prefbattery"), this);
  notOnBattery_->setObjectName(QStringLiteral("NotOnBattery"));
  notOnBattery_->setChecked(given_.NotOnBattery);
  form->addRow(notOnBattery_);

  cpuLimit_ = Spin("CpuLimit", 1, 100, given_.CpuLimit);
  form->addRow(Text(u"prefcpulimit"), cpuLimit_);

  busyPause_ = new QCheckBox(Text(u"prefbusy"), this);
  busyPause_->setObjectName(QStringLiteral("BusyPause"));
  busyPause_->setChecked(given_.BusyPause);
  busyPercent_ = Spin("BusyPercent", 1, 100, given_.BusyPercent);
  // The tick box takes the place of the row's label, so the switch and its percentage share one
  // line.
  form->addRow(busyPause_, busyPercent_);
  // The grace periods may be 0, while the minutes and percentages start at 1.
  busyPauseSeconds_ = Spin("BusyPauseSeconds", 0, kGraceSecondsMax, given_.BusyPauseSeconds);
  form->addRow(Text(u"prefbusypause"), busyPauseSeconds_);
  busyResumeSeconds_ = Spin("BusyResumeSeconds", 0, kGraceSecondsMax, given_.BusyResumeSeconds);
  form->addRow(Text(u"prefbusyresume"), busyResumeSeconds_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(Text(u"ok"));
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
  buttons->button(QDialogButtonBox::Cancel)->setText(Text(u"cancel"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(idleOnly_, &QCheckBox::toggled, this, [this] { FollowChecks(); });
  connect(busyPause_, &QCheckBox::toggled, this, [this] { FollowChecks(); });
  // The boxes were set before their signals were connected, so the initial enabled state has to be
  // worked out by hand.
  FollowChecks();
}

// The dialog owns the new field as its parent. The range goes first, as the default upper end of
// 99 would turn a CpuLimit of 100 into 99.
QSpinBox* CPreferencesDlg::Spin(const char* name, int low, int high, int value) {
  auto* spin = new QSpinBox(this);
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(low, high);
  spin->setValue(value);
  return spin;
}

// A disabled field keeps its number: Values still returns it, and ticking the box again brings it
// back into use unchanged.
void CPreferencesDlg::FollowChecks() {
  idleMinutes_->setEnabled(idleOnly_->isChecked());
  for (QSpinBox* spin : {busyPercent_, busyPauseSeconds_, busyResumeSeconds_})
    spin->setEnabled(busyPause_->isChecked());
}

// Starting from given_ carries through the fields that have no control here; a default-made set
// would lose them.
PreferenceValues CPreferencesDlg::Values() const {
  PreferenceValues v = given_;
  v.IdleOnly = idleOnly_->isChecked();
  v.IdleMinutes = idleMinutes_->value();
  v.NotOnBattery = notOnBattery_->isChecked();
  v.CpuLimit = cpuLimit_->value();
  v.BusyPause = busyPause_->isChecked();
  v.BusyPercent = busyPercent_->value();
  v.BusyPauseSeconds = busyPauseSeconds_->value();
  v.BusyResumeSeconds = busyResumeSeconds_->value();
  return Checked(v);
}

}  // namespace velmorant
