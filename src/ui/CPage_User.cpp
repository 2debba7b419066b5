/*
 * Builds the account page and ties its controls to the client state shared through Client().
 * Construction makes the controls with English texts; EnsureInitialised, run by the first show or
 * by the sheet, puts in the translated texts and stored settings and then lets the mark handlers
 * write. From there a user's change goes into the client state and asks for a save, while the
 * figures travel the other way: a refresh marks them as held, and they reach the fields once the
 * page is on screen. A language change starts here but relabels the main window and the sheet's
 * other pages too.
 */
#include "ui/CPage_User.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "cache/CacheSaveHealth.h"
#include "net/ServerThread.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CPage_Device.h"
#include "ui/CPage_Log.h"
#include "ui/CSheet.h"
#include "ui/ChangeUser.h"
#include "ui/InterfaceLocale.h"
#include "ui/NamedControls.h"
#include "ui/OnScreen.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {

// Both ends can be chosen. A stored mark outside them is shown as the nearest end: 150 appears as
// 100, and the setting itself stays 150 until the user steps the number.
constexpr int kMarkMin = 0;
constexpr int kMarkMax = 100;
// How long a write of the account's figures may wait for the next change.
constexpr std::chrono::seconds kFiguresWriteDelay{10};

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

}  // namespace

// The id goes to the inner line edit; the spin box gets a name of its own from the caller, so the
// two can be found separately.
CacheMarkSpinBox::CacheMarkSpinBox(const char* buddyId, QWidget* parent) : QSpinBox(parent) {
  lineEdit()->setObjectName(QString::fromLatin1(buddyId));
  // Typing and pasting are refused; the spin box's own arrows and keys still step it.
  lineEdit()->setReadOnly(true);
  setAlignment(Qt::AlignCenter);
}

// The base class is not called, so the number stays put, and the ignored event passes on to the
// parent widget.
void CacheMarkSpinBox::wheelEvent(QWheelEvent* event) {
  event->ignore();
}

CPage_User::CPage_User(CMainDlg& window, QWidget* parent) : UserPageBase(parent), window_(window) {
  setObjectName(QStringLiteral("108"));
  setWindowTitle(QStringLiteral("User"));
  BuildControls();
}

void CPage_User::BuildControls() {
  nameLabel_ = MakeLabel(this, QStringLiteral("label_username"), "Username");
  name_ = MakeReadOnlyField(this, QStringLiteral("1011"));
  creditLabel_ = MakeLabel(this, QStringLiteral("2007"), "Credit");
  credit_ = MakeReadOnlyField(this, QStringLiteral("1012"));
  downloadLabel_ = MakeLabel(this, QStringLiteral("2008"), "Down.");
  downloads_ = MakeReadOnlyField(this, QStringLiteral("1013"));
  uploadLabel_ = MakeLabel(this, QStringLiteral("2009"), "Up.");
  uploads_ = MakeReadOnlyField(this, QStringLiteral("1014"));
  cacheLabel_ = MakeLabel(this, QStringLiteral("2010"), "Cache");
  cache_ = MakeReadOnlyField(this, QStringLiteral("1023"));

  changeUser_ = new QPushButton(QStringLiteral("Change User"), this);
  changeUser_->setObjectName(QStringLiteral("1015"));
  downloadNow_ = new QPushButton(QStringLiteral("Download Now"), this);
  downloadNow_->setObjectName(QStringLiteral("1016"));
  uploadNow_ = new QPushButton(QStringLiteral("Upload Now"), this);
  uploadNow_->setObjectName(QStringLiteral("1017"));
  noDownload_ = new QCheckBox(QStringLiteral("Do not download new Work Unit"), this);
  noDownload_->setObjectName(QStringLiteral("1020"));

  cacheSentence1_ = MakeLabel(this, QStringLiteral("1024"), "When cache is less than");
  lowMark_ = new CacheMarkSpinBox("1010", this);
  lowMark_->setObjectName(QStringLiteral("1021"));
  cacheSentence2_ = MakeLabel(this, QStringLiteral("1025"), "WU, fill up cache to ");
  highMark_ = new CacheMarkSpinBox("1018", this);
  highMark_->setObjectName(QStringLiteral("1022"));
  cacheSentence3_ = MakeLabel(this, QStringLiteral("1026"), "WU");

  languageLabel_ = MakeLabel(this, QStringLiteral("1027"), "Language");
  languages_ = new QComboBox(this);
  languages_->setObjectName(QStringLiteral("1028"));
  languages_->setEditable(false);
  autorun_ = new QCheckBox(QStringLiteral("Autorun"), this);
  autorun_->setObjectName(QStringLiteral("1019"));

  // AddPauseButtons inserts its row by position, so the order here matters: 0 is the account grid,
  // 1 the buttons, 2 the no-download switch and 3 the cache marks.
  auto* layout = new QVBoxLayout(this);
  auto* account = new QGridLayout();
  account->addWidget(nameLabel_, 0, 0);
  account->addWidget(name_, 0, 1, 1, 3);
  account->addWidget(creditLabel_, 1, 0);
  account->addWidget(credit_, 1, 1, 1, 3);
  account->addWidget(downloadLabel_, 2, 0);
  account->addWidget(downloads_, 2, 1);
  account->addWidget(uploadLabel_, 2, 2);
  account->addWidget(uploads_, 2, 3);
  account->addWidget(cacheLabel_, 3, 0);
  account->addWidget(cache_, 3, 1);
  layout->addLayout(account);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(changeUser_);
  buttons->addWidget(downloadNow_);
  buttons->addWidget(uploadNow_);
  layout->addLayout(buttons);
  layout->addWidget(noDownload_);
  auto* marks = new QHBoxLayout();
  marks->addWidget(cacheSentence1_);
  marks->addWidget(lowMark_);
  marks->addWidget(cacheSentence2_);
  marks->addWidget(highMark_);
  marks->addWidget(cacheSentence3_);
  marks->addStretch(1);
  layout->addLayout(marks);
  auto* language = new QHBoxLayout();
  language->addWidget(languageLabel_);
  language->addWidget(languages_, 1);
  language->addWidget(autorun_);
  layout->addLayout(language);
  cacheWarning_ = new QLabel(this);
  cacheWarning_->setObjectName(QStringLiteral("cacheWarning"));
  cacheWarning_->setWordWrap(true);
  cacheWarning_->setStyleSheet(QStringLiteral("color: #c00000"));
  cacheWarning_->hide();
  layout->addWidget(cacheWarning_);
  layout->addStretch(1);

  ClientState& client = Client();
  connect(changeUser_, &QPushButton::clicked, this, [this] { OnChangeUser(); });
  connect(downloadNow_, &QPushButton::clicked, this, [] { RequestDownloadNow(); });
  connect(uploadNow_, &QPushButton::clicked, this, [] { RequestUploadNow(); });
  // What the user sets is written at once (off the window thread).
  connect(autorun_, &QCheckBox::clicked, this, [this, &client] {
    // The switches use clicked, which setChecked does not emit, so filling them in from the
    // settings does not ask for a save.
    client.Autorun = autorun_->isChecked();
    SaveSettingsSoon();
  });
  connect(noDownload_, &QCheckBox::clicked, this, [this, &client] {
    // The box states the opposite of the setting: ticked stores false in CanDownload.
    // EnsureInitialised inverts it the same way when reading.
    client.CanDownload = !noDownload_->isChecked();
    SaveSettingsSoon();
  });
  // A mark reaches the settings as soon as its number changes, once the page has put
  // the stored marks in place.
  // (The spin box changes its field's text with the field's own signals blocked, so the
  // change of the number is taken from the spin box.)
  connect(lowMark_, &QSpinBox::valueChanged, this, [this, &client](int position) {
    // valueChanged also fires when code sets the number, so without this test filling in the
    // stored marks would write them back and ask for a save.
    if (!initialized_) return;
    client.Cache_Low = position;
    SaveSettingsSoon();
  });
  connect(highMark_, &QSpinBox::valueChanged, this, [this, &client](int position) {
    if (!initialized_) return;
    client.Cache_High = position;
    SaveSettingsSoon();
  });
}

// Makes the three buttons without texts or click handlers and returns the first, "pause"; the
// other two can be found by object name. The texts are left to the hook, which may be empty and
// otherwise runs once here, after the buttons exist. The cast relies on BuildControls having given
// the page a QVBoxLayout.
QPushButton* CPage_User::AddPauseButtons(std::function<void()> relabel) {
  auto* row = new QHBoxLayout();
  QPushButton* first = nullptr;
  for (const char* name : {"pause", "pausehour", "preferences"}) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    row->addWidget(button);
    if (first == nullptr) first = button;
  }
  // Below the account's buttons, above the cache marks.
  static_cast<QVBoxLayout*>(layout())->insertLayout(3, row);
  relabelPause_ = std::move(relabel);
  if (relabelPause_) relabelPause_();
  return first;
}

// Can run repeatedly, as it replaces nothing but captions. The entries of the language list and
// the figures are left alone, so a change of digit grouping needs a refresh as well.
void CPage_User::ApplyTexts() {
  if (relabelPause_) relabelPause_();
  setWindowTitle(ToQString(Lookup(u"user")));
  nameLabel_->setText(ToQString(Lookup(u"username")));
  creditLabel_->setText(ToQString(Lookup(u"credit")));
  downloadLabel_->setText(ToQString(Lookup(u"download")));
  uploadLabel_->setText(ToQString(Lookup(u"upload")));
  cacheLabel_->setText(ToQString(Lookup(u"cache")));
  changeUser_->setText(ToQString(Lookup(u"changeuserbutton")));
  downloadNow_->setText(ToQString(Lookup(u"downloadnow")));
  uploadNow_->setText(ToQString(Lookup(u"uploadnow")));
  noDownload_->setText(ToQString(Lookup(u"donotdownloadwu")));
  cacheSentence1_->setText(ToQString(Lookup(u"cachead1")));
  cacheSentence2_->setText(ToQString(Lookup(u"cachead2")));
  cacheSentence3_->setText(ToQString(Lookup(u"wu")));
  languageLabel_->setText(ToQString(Lookup(u"chooselanguage")));
  autorun_->setText(ToQString(Lookup(u"autorun")));
}

// Initialisation comes first because it fills the controls and makes the first refresh. On later
// shows it returns at once, and the second call brings in figures that were refreshed while the
// page was hidden.
void CPage_User::showEvent(QShowEvent* event) {
  UserPageBase::showEvent(event);
  EnsureInitialised();
  ShowHeldChanges();
}

// Two flags guard this. initStarted_ is set before the work, so that a nested or later call
// returns at once and the language list is not filled twice; initialized_ is set after the marks
// are in place, which is what lets their handlers store changes.
void CPage_User::EnsureInitialised() {
  if (initStarted_) return;
  initStarted_ = true;
  ClientState& client = Client();
  ApplyTexts();

  const LanguageTable& table = client.Languages;
  for (int i = 0; i < table.LanguageCount(); ++i) {
    languages_->addItem(ToQString(table.Language(i).name));
  }
  // With an empty table, -1 leaves the list without a selection.
  languages_->setCurrentIndex(table.LanguageCount() > 0 ? table.Current() : -1);
  // Connected only now: putting the current language in place is no change.
  connect(languages_, &QComboBox::currentIndexChanged, this,
          [this](int index) { OnLanguageChanged(index); });

  autorun_->setChecked(client.Autorun.load());
  noDownload_->setChecked(!client.CanDownload.load());

  // The ranges must come before the values: a spin box starts with 0 to 99, so a stored 100 set
  // first would be cut to 99.
  lowMark_->setRange(kMarkMin, kMarkMax);
  highMark_->setRange(kMarkMin, kMarkMax);
  lowMark_->setValue(client.Cache_Low.load());
  highMark_->setValue(client.Cache_High.load());

  initialized_ = true;
  OnRefreshUser();
}

// Held figures are a flag, not a copy: ten refreshes behind another tab lead to one update of the
// fields, with the values current when the page appears.
void CPage_User::OnRefreshUser() {
  ClientState& client = Client();
  // Recounted before the figures are shown, since ShowHeldChanges reads the cache count from the
  // client state.
  client.CacheNumber = CountUnfinishedWU();
  // Off the window thread, and only when a value changed. The figures change with
  // every exchange, a few times a minute with short units: one write in a while
  // carries them all, and the exit writes whatever is still waiting.
  SaveSettingsWithin(kFiguresWriteDelay);
  figuresHeld_ = true;
  ShowHeldChanges();
}

// Returns with the flag still set while the page is off screen, so the next show or refresh tries
// again. Without held figures it does nothing, which makes extra calls cheap.
void CPage_User::ShowHeldChanges() {
  if (!figuresHeld_ || !OnScreen(*this)) return;
  figuresHeld_ = false;
  ClientState& client = Client();
  name_->setText(ToQString(client.Name.Get()));
  credit_->setText(GroupedNumber(client.Credit.load()));
  downloads_->setText(GroupedNumber(client.DownloadNumber.load()));
  uploads_->setText(GroupedNumber(client.UploadNumber.load()));
  cache_->setText(GroupedNumber(client.CacheNumber.load()));
  // Asked anew at each update, so the warning also goes away once the cache can be saved again.
  const bool savable = CacheCanBeSaved();
  if (!savable) cacheWarning_->setText(ToQString(CacheUnwritableText()));
  cacheWarning_->setVisible(!savable);
}

void CPage_User::OnChangeUser() {
  (void)ChangeUser(window_, successor_);
}

// The table must switch first, because the ApplyTexts calls and tab titles below look their words
// up in it. An index of -1 means that the list has no selection, and the language then stays as it
// is.
void CPage_User::OnLanguageChanged(int index) {
  if (index < 0) return;
  ClientState& client = Client();
  client.Languages.SelectLanguageIndex(index);
  // The language's code is stored, not its position in the list.
  client.Language.Set(client.Languages.CurrentCode());

  CSheet& sheet = window_.Sheet();
  // Counted by the pages the sheet holds, so that the log tab is found behind them.
  int processorPages = 0;
  // A slot without a page gives null and is not counted, so gaps between the slots do no harm.
  for (int i = 0; i < kProcessorSlots; ++i) {
    if (CPage_CPU* page = sheet.ProcessorPage(i)) {
      page->ApplyTexts(true);
      ++processorPages;
    }
  }
  window_.ApplyMainTexts();
  ApplyTexts();
  sheet.DevicePage()->ApplyTexts();
  sheet.LogPage()->ApplyTexts();

  sheet.setTabText(0, ToQString(Lookup(u"user")));
  sheet.setTabText(1, ToQString(Lookup(u"device")));
  // User and device take tabs 0 and 1 and the processor pages follow: with three of them at 2, 3
  // and 4, the log is tab 5. The "P" titles hold no translated word and stay.
  sheet.setTabText(processorPages + 2, ToQString(Lookup(u"log")));
  // The numbers take the new language's digit grouping at once.
  OnRefreshUser();
  // Needed besides the refresh, whose own save request may wait up to ten seconds.
  SaveSettingsSoon();  // the choice itself is written now
}

// Has to run before a sheet is constructed, because the sheet asks for the factory once, in its
// constructor. The page is made as a child of the given parent, which then owns it.
void InstallUserPage() {
  SetUserPageFactory([](CMainDlg& window, QWidget* parent) -> UserPageBase* {
    return new CPage_User(window, parent);
  });
}

}  // namespace velmorant
