/*
 * Connects one slot's controller with its widgets, keeping slow work off the window thread. Button
 * clicks and timer ticks are posted to the worker, which runs the controller; texts, progress and
 * button changes come back through the gate, which applies them to the widgets. While the page is
 * off screen, texts, progress and the time estimate are held and shown at the next showing, the
 * latest value replacing earlier ones. EndWork and the destructor stop the worker and close the
 * gate, so that no thread is left waiting for the page.
 */
#include "ui/CPage_CPU.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include "slave/ProcessorController.h"
#include "slave/SlotWorker.h"
#include "state/ClientState.h"
#include "ui/NamedControls.h"
#include "ui/OnScreen.h"
#include "ui/QtText.h"
#include "ui/TimeLeft.h"
#include "ui/WindowTimers.h"

namespace velmorant {

// The widgets and timers are made before the controller is given the page, because the controller
// reaches both through the view.
CPage_CPU::CPage_CPU(int processorIndex, QWidget* parent)
    : QWidget(parent), index_(processorIndex), gate_(this) {
  setObjectName(QStringLiteral("P%1").arg(processorIndex));
  setWindowTitle(QStringLiteral("CPU"));
  BuildControls();
  timers_ = new WindowTimers(this, [this](int id) { OnTimer(id); });
  controller_ = std::make_unique<ProcessorController>(processorIndex);
  controller_->AttachView(this);
  worker_ = std::make_unique<SlotWorker>();
}

CPage_CPU::~CPage_CPU() {
  // Release monitor threads that wait on this page before the controller, which
  // owns them, goes; then nothing may reach the page any more.
  gate_.Close();
  timers_->Shutdown();
  // A launch or command under way stops waiting for its slave; then the worker ends.
  controller_->Abandon();
  // Operations posted to the worker use controller_, so the worker has to go before the controller
  // does.
  worker_.reset();
  controller_.reset();
}

void CPage_CPU::BuildControls() {
  auto* grid = new QGridLayout(this);
  auto add = [&](QWidget* w, int row, int col, int colSpan = 1) {
    grid->addWidget(w, row, col, 1, colSpan);
    // The key is the object name read as a number, so a control added this way needs a numeric
    // name. The button, the progress bar and the time-left field are placed in the grid directly
    // and cannot be found through Control().
    controls_[w->objectName().toInt()] = w;
  };
  // Row by row as the page is laid out: label, field, label, field, label, field.
  add(MakeLabel(this, IDC_STATUS_LABEL, "Status"), 0, 0);
  add(MakeReadOnlyField(this, IDC_STATUS), 0, 1);
  button_ = new QPushButton(QStringLiteral("Start"), this);
  button_->setObjectName(QString::number(IDC_STARTSTOP));
  // Stays disabled until the controller enables it through SetButtonEnabled.
  button_->setEnabled(false);
  grid->addWidget(button_, 0, 3);
  connect(button_, &QPushButton::clicked, this, [this] {
    // Disabled at once, so that a second click cannot queue a second command.
    button_->setEnabled(false);
    worker_->Post([this] { controller_->OnStartStop(); });
  });

  add(MakeLabel(this, IDC_LABEL_EXPTIME, "Exp.Time"), 1, 0);
  add(MakeReadOnlyField(this, IDC_EXPTIME), 1, 1);
  add(MakeLabel(this, IDC_LABEL_ID, "ID"), 1, 2);
  add(MakeReadOnlyField(this, IDC_WUID), 1, 3, 3);

  add(MakeLabel(this, IDC_LABEL_FROM, "From"), 2, 0);
  add(MakeReadOnlyField(this, IDC_FROM), 2, 1);
  add(MakeLabel(this, IDC_LABEL_TO, "To"), 2, 2);
  add(MakeReadOnlyField(this, IDC_TO), 2, 3);
  add(MakeLabel(this, IDC_LABEL_CURRENT, "Current"), 2, 4);
  add(MakeReadOnlyField(this, IDC_CURRENT), 2, 5);

  add(MakeLabel(this, IDC_LABEL_CPUTIME, "CPU Time"), 3, 0);
  add(MakeReadOnlyField(this, IDC_CPUTIME), 3, 1);
  add(MakeLabel(this, IDC_LABEL_OPS, "OPs"), 3, 2);
  add(MakeReadOnlyField(this, IDC_OPS), 3, 3);
  add(MakeLabel(this, IDC_LABEL_PERCENT, "Percent"), 3, 4);
  add(MakeReadOnlyField(this, IDC_PERCENT), 3, 5);

  add(MakeLabel(this, IDC_LABEL_PROGRESS, "Progress"), 4, 0);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QString::number(IDC_PROGRESS));
  // One step is a hundredth of a percent: position 2500 fills a quarter of the bar. SetProgress
  // clamps to the same range.
  progress_->setRange(0, 10000);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  grid->addWidget(progress_, 4, 1, 1, 3);
  timeLeftLabel_ = MakeLabel(this, kTimeLeftLabelId, "Time left");
  grid->addWidget(timeLeftLabel_, 4, 4);
  timeLeft_ = MakeReadOnlyField(this, kTimeLeftId);
  grid->addWidget(timeLeft_, 4, 5);

  add(MakeLabel(this, IDC_LABEL_AFFINITY, "Affinity"), 5, 0);
  add(MakeReadOnlyField(this, IDC_AFFINITY), 5, 1, 5);

  grid->setRowStretch(6, 1);
  for (int col : {1, 3, 5}) grid->setColumnStretch(col, 1);
}

QWidget* CPage_CPU::Control(int controlId) const {
  auto it = controls_.find(controlId);
  return it == controls_.end() ? nullptr : it->second;
}

// The flag is set before the controller runs, so a nested call returns at once. Unlike clicks and
// timer ticks, this runs the controller directly in the calling thread.
void CPage_CPU::EnsureInitialised() {
  if (initialised_) return;
  initialised_ = true;
  timeLeftLabel_->setText(ToQString(Client().Languages.Lookup(u"timeleft")));
  controller_->OnInitDialog();
}

void CPage_CPU::ApplyTexts(bool relabel) {
  controller_->ApplyTexts(relabel);
  gate_.Post(
      [this] { timeLeftLabel_->setText(ToQString(Client().Languages.Lookup(u"timeleft"))); });
}

// Off screen only a mark is kept, and the estimate is worked out from the values current at the
// next showing. The field is blank unless the slot is processing and SecondsLeft gives a result.
void CPage_CPU::ShowTimeLeft() {
  if (!OnScreen(*this)) {
    timeLeftHeld_ = true;
    return;
  }
  // The values are loaded one by one while the slot may be running, so they need not belong to
  // exactly the same moment; an estimate can bear that.
  const ProcessorRuntime& rt = Client().ProcessorRuntime[index_];
  const std::optional<std::int64_t> seconds =
      rt.State.load() == Processing
          ? SecondsLeft(rt.From.load(), rt.Current.load(), rt.To.load(), rt.CpuTime.load())
          : std::nullopt;
  timeLeft_->setText(seconds ? ToQString(FormatTimeLeft(*seconds)) : QString());
}

void CPage_CPU::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  EnsureInitialised();
  ShowHeldChanges();
}

void CPage_CPU::ShowHeldChanges() {
  if (!OnScreen(*this)) return;
  std::map<int, std::u16string> texts;
  // Emptying the held map first means the loop walks a private copy, and Text() reads the widgets
  // again from here on.
  texts.swap(heldTexts_);
  for (const auto& [controlId, text] : texts) ShowText(controlId, ToQString(text));
  if (heldProgress_) progress_->setValue(*heldProgress_);
  heldProgress_.reset();
  if (timeLeftHeld_) {
    // Cleared before the call, because ShowTimeLeft sets it again if the page has gone off screen.
    timeLeftHeld_ = false;
    ShowTimeLeft();
  }
}

void CPage_CPU::ShowText(int controlId, const QString& text) {
  // Setting a field lays its text out again even when the text is the same.
  QWidget* w = Control(controlId);
  if (auto* field = qobject_cast<QLineEdit*>(w)) {
    if (field->text() != text) field->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    if (label->text() != text) label->setText(text);
  }
}

void CPage_CPU::OnTimer(int timerId) {
  worker_->Post([this, timerId] { controller_->OnTimer(timerId); });
}

// The text is captured by value because the posted call may run after the caller has returned. Off
// screen, a second text for the same control replaces the first, and an id without a control is
// dropped.
void CPage_CPU::SetText(int controlId, const std::u16string& text) {
  gate_.Post([this, controlId, text] {
    if (OnScreen(*this)) {
      ShowText(controlId, ToQString(text));
    } else if (Control(controlId) != nullptr) {
      heldTexts_[controlId] = text;
    }
    // Every change of the processor's state shows in its status: an estimate for a unit
    // that no longer computes goes with it.
    if (controlId == IDC_STATUS) ShowTimeLeft();
  });
}

std::u16string CPage_CPU::Text(int controlId) const {
  return gate_
      .Send([this, controlId]() -> std::u16string {
        // A held text is newer than what the widget still shows, so it wins.
        if (auto held = heldTexts_.find(controlId); held != heldTexts_.end()) return held->second;
        QWidget* w = Control(controlId);
        if (auto* field = qobject_cast<QLineEdit*>(w)) return FromQString(field->text());
        if (auto* label = qobject_cast<QLabel*>(w)) return FromQString(label->text());
        return {};
      })
      .value_or(std::u16string());
}

void CPage_CPU::SetProgress(int position) {
  gate_.Post([this, position] {
    // For example, -5 becomes 0 and 12000 becomes 10000.
    const int value = position < 0 ? 0 : position > 10000 ? 10000 : position;
    if (OnScreen(*this)) {
      progress_->setValue(value);
    } else {
      heldProgress_ = value;
    }
  });
}

// Applied even when the page is off screen, so ButtonCaption can read the button without looking
// for a held value.
void CPage_CPU::SetButtonCaption(const std::u16string& caption) {
  gate_.Post([this, caption] { button_->setText(ToQString(caption)); });
}

std::u16string CPage_CPU::ButtonCaption() const {
  return gate_.Send([this] { return FromQString(button_->text()); }).value_or(std::u16string());
}

void CPage_CPU::SetButtonEnabled(bool enabled) {
  gate_.Post([this, enabled] { button_->setEnabled(enabled); });
}

// Nothing is held for a page off screen, since its next showing brings the held changes in anyway.
void CPage_CPU::Repaint() {
  gate_.Post([this] {
    if (OnScreen(*this)) repaint();
  });
}

void CPage_CPU::SetTimer(int timerId, int milliseconds) {
  timers_->Set(timerId, milliseconds);
}

void CPage_CPU::KillTimer(int timerId) {
  timers_->Kill(timerId);
}

// Send rather than Post, so that the calling thread waits for the refresh. The signal comes last,
// when listeners find the controller's refresh and the estimate done.
void CPage_CPU::SendRefreshCpu() {
  gate_.Send([this] {
    controller_->OnRefreshCPU();
    ShowTimeLeft();
    Q_EMIT Refreshed(index_);
  });
}

// Returning from here means only that the stop is queued; the slot may still be computing.
void CPage_CPU::RequestStopComputing() {
  worker_->Post([this] { controller_->StopComputing(); });
}

void CPage_CPU::RequestResumeComputing() {
  worker_->Post([this] { controller_->ResumeComputing(); });
}

// The worker object itself stays, because WorkerIdle and the destructor still use it.
void CPage_CPU::EndWork() {
  worker_->Stop();
  gate_.Close();
}

bool CPage_CPU::WorkerIdle() const {
  return worker_->Idle();
}

bool CPage_CPU::TimerActive(int timerId) const {
  return timers_->IsActive(timerId);
}
int CPage_CPU::TimerInterval(int timerId) const {
  return timers_->Interval(timerId);
}

}  // namespace velmorant
