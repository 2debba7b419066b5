#include "ui/Cdlgchangeuser.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ResponsiveWait.h"
#include "headless/AccountRegistration.h"
#include "net/ServerProtocol.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"
#include "ui/MessageBoxes.h"
#include "ui/NamedControls.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {

// The code of the entry that stands for "no country chosen": two blanks, each
// written as "^" in country.ini.
constexpr std::u16string_view kNoCountryCode = u"^^";

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

// Wide enough to show `chars` average characters, so that what the field holds is
// what the user sees.
void FitWidthTo(QLineEdit* edit, int chars) {
  const QFontMetrics metrics(edit->font());
  edit->setMinimumWidth(metrics.averageCharWidth() * chars + 12);
}

}  // namespace

Cdlgchangeuser::Cdlgchangeuser(QWidget* parent)
    : QDialog(parent), countries_(std::make_unique<CountryTable>()) {
  setObjectName(QStringLiteral("2132"));
  setWindowTitle(QStringLiteral("Change User"));
  setModal(true);
  countries_->Load(Utf16ToUtf8(Client().exepath.Get()));
  userName_ = Client().Name.Get();
  email_ = Client().Email.Get();
  BuildControls();
  OnInitDialog();
}

Cdlgchangeuser::~Cdlgchangeuser() = default;

void Cdlgchangeuser::BuildControls() {
  register_ = new QRadioButton(QStringLiteral("Registrate a new user"), this);
  register_->setObjectName(QStringLiteral("2002"));
  existing_ = new QRadioButton(QStringLiteral("Use an existed user"), this);
  existing_->setObjectName(QStringLiteral("2003"));
  // The handlers set both buttons themselves, as the two modes demand.
  register_->setAutoExclusive(false);
  existing_->setAutoExclusive(false);

  nameLabel_ = MakeLabel(this, QStringLiteral("2007"), "Username");
  nameEdit_ = MakeEdit(this, QStringLiteral("1011"));
  nameEdit_->setMaxLength(kNameFieldChars);
  FitWidthTo(nameEdit_, kNameFieldChars);
  passwordLabel_ = MakeLabel(this, QStringLiteral("2008"), "Password");
  passwordEdit_ = MakeEdit(this, QStringLiteral("1010"));
  passwordEdit_->setEchoMode(QLineEdit::Password);
  repeatLabel_ = MakeLabel(this, QStringLiteral("2009"), "Repeat Password");
  repeatEdit_ = MakeEdit(this, QStringLiteral("1012"));
  repeatEdit_->setEchoMode(QLineEdit::Password);
  emailLabel_ = MakeLabel(this, QStringLiteral("2010"), "Email");
  emailEdit_ = MakeEdit(this, QStringLiteral("1013"));
  emailEdit_->setMaxLength(kEmailFieldChars);
  FitWidthTo(emailEdit_, kEmailFieldChars);
  countryLabel_ = MakeLabel(this, QStringLiteral("2011"), "Country/Region");
  countryList_ = new QComboBox(this);
  countryList_->setObjectName(QStringLiteral("1028"));
  countryList_->setEditable(false);
  countryList_->setInsertPolicy(QComboBox::NoInsert);
  upperNote_ = MakeLabel(this, QStringLiteral("1029"), "");
  upperNote_->setWordWrap(true);
  lowerNote_ = MakeLabel(this, QStringLiteral("label_invalidcharnote"), "");
  lowerNote_->setWordWrap(true);
  okButton_ = new QPushButton(QStringLiteral("OK"), this);
  okButton_->setObjectName(QStringLiteral("1"));
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("2"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(register_);
  layout->addWidget(existing_);
  auto* grid = new QGridLayout();
  grid->addWidget(nameLabel_, 0, 0);
  grid->addWidget(nameEdit_, 0, 1);
  grid->addWidget(passwordLabel_, 1, 0);
  grid->addWidget(passwordEdit_, 1, 1);
  grid->addWidget(repeatLabel_, 2, 0);
  grid->addWidget(repeatEdit_, 2, 1);
  grid->addWidget(emailLabel_, 3, 0);
  grid->addWidget(emailEdit_, 3, 1);
  grid->addWidget(countryLabel_, 4, 0);
  grid->addWidget(countryList_, 4, 1);
  layout->addLayout(grid);
  layout->addWidget(upperNote_);
  layout->addWidget(lowerNote_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  layout->addLayout(buttons);

  connect(register_, &QRadioButton::clicked, this, [this] { OnRegisterMode(); });
  connect(existing_, &QRadioButton::clicked, this, [this] { OnExistingUserMode(); });
  connect(okButton_, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
}

void Cdlgchangeuser::SetFirstStart() {
  firstStart_ = true;
  ApplyTexts();
}

void Cdlgchangeuser::ApplyTexts() {
  setWindowTitle(ToQString(Lookup(firstStart_ ? u"registertitle" : u"changeuser")));
  register_->setText(ToQString(Lookup(u"regnewuser")));
  existing_->setText(ToQString(Lookup(u"useolduser")));
  nameLabel_->setText(ToQString(Lookup(u"username")));
  passwordLabel_->setText(ToQString(Lookup(u"password")));
  repeatLabel_->setText(ToQString(Lookup(u"rpassword")));
  emailLabel_->setText(ToQString(Lookup(u"email")));
  countryLabel_->setText(ToQString(Lookup(u"countryregion")));
  upperNote_->setText(ToQString(Lookup(u"emailnote")));
  lowerNote_->setText(ToQString(Lookup(u"invalidcharnote")));
  okButton_->setText(ToQString(Lookup(u"ok")));
  cancelButton_->setText(ToQString(Lookup(u"cancel")));
}

void Cdlgchangeuser::OnInitDialog() {
  ApplyTexts();
  PutFieldsIntoControls();
  // Item i of the list is country i of the table.
  // In the interface language where country.ini has the name (from iso-codes).
  const std::u16string language = Client().Languages.CurrentCode();
  for (int i = 0; i < countries_->Count(); ++i) {
    countryList_->addItem(ToQString(countries_->DisplayName(i, language)));
  }
  // Without such an entry the table gains one that has no item: nothing is selected.
  const int none = countries_->FindOrAddCountry(kNoCountryCode);
  countryList_->setCurrentIndex(none >= 0 && none < countryList_->count() ? none : -1);
  // Connected only now: the preselection is not the user's choice.
  connect(countryList_, &QComboBox::currentIndexChanged, this,
          [this](int index) { OnCountryChanged(index); });
  register_->setChecked(true);
  existing_->setChecked(false);
  mode_ = RegisterNewUser;
}

void Cdlgchangeuser::EnableRegistrationFields(bool enable) {
  repeatEdit_->setEnabled(enable);
  emailEdit_->setEnabled(enable);
  repeatLabel_->setEnabled(enable);
  emailLabel_->setEnabled(enable);
  countryLabel_->setEnabled(enable);
  countryList_->setEnabled(enable);
}

void Cdlgchangeuser::OnRegisterMode() {
  EnableRegistrationFields(true);
  register_->setChecked(true);
  existing_->setChecked(false);
  mode_ = RegisterNewUser;
}

void Cdlgchangeuser::OnExistingUserMode() {
  EnableRegistrationFields(false);
  existing_->setChecked(true);
  register_->setChecked(false);
  mode_ = UseExistingUser;
}

void Cdlgchangeuser::OnCountryChanged(int index) {
  if (index < 0) return;
  countryCode_ = countries_->Country(index).code;
}

std::u16string_view Cdlgchangeuser::FirstRefusal(bool registering, std::u16string_view name,
                                                 std::u16string_view password,
                                                 std::u16string_view repeatedPassword) {
  // The same rules as a registration from the terminal.
  return FirstRegistrationRefusal(registering, name, password, repeatedPassword);
}

void Cdlgchangeuser::TakeFieldsFromControls() {
  userName_ = FromQString(nameEdit_->text());
  password_ = FromQString(passwordEdit_->text());
  repeatedPassword_ = FromQString(repeatEdit_->text());
  email_ = FromQString(emailEdit_->text());
}

void Cdlgchangeuser::PutFieldsIntoControls() {
  nameEdit_->setText(ToQString(userName_));
  passwordEdit_->setText(ToQString(password_));
  repeatEdit_->setText(ToQString(repeatedPassword_));
  emailEdit_->setText(ToQString(email_));
}

void Cdlgchangeuser::Refuse(std::u16string_view key) {
  ShowMessageBox(this, QMessageBox::Warning, ToQString(Lookup(u"changeuser")), key,
                 ToQString(Lookup(key)));
}

std::u16string_view Cdlgchangeuser::RegistrationRefusal(int code) {
  // The project server answers 1 when the name is in use (2 for a name or password it
  // does not accept, which has no message of its own).
  if (code == 1) return u"regnametaken";
  if (ClassifyAddUserResult(code) == RegistrationResult::ServerUnreachable)
    return u"regunreachable";
  return u"regfailed";
}

bool Cdlgchangeuser::Register() {
  const std::u16string name = userName_, password = password_, email = email_,
                       country = countryCode_;
  // The dialog keeps painting while the server is asked; its input is blocked meanwhile.
  const int code =
      WaitKeepingWindowsAlive([&] { return registrar_(name, password, email, country); });
  if (code == 0) return true;
  const std::u16string_view key = RegistrationRefusal(code);
  QString text = ToQString(Lookup(key));
  // Where the user can check the address, the message names it.
  if (key == u"regunreachable") text = text.arg(ToQString(Client().Server.Get()));
  ShowMessageBox(this, QMessageBox::Warning, QStringLiteral("Velmorant"), key, text);
  return false;
}

void Cdlgchangeuser::OnOK() {
  TakeFieldsFromControls();
  const bool registering = register_->isChecked();
  const std::u16string_view refusal =
      FirstRefusal(registering, userName_, password_, repeatedPassword_);
  if (!refusal.empty()) {
    Refuse(refusal);  // the dialog stays open with the fields as typed
    return;
  }
  if (registering && registrar_) {
    if (!Register()) return;  // open with the fields as typed, to correct and try again
    registered_ = true;
  }
  PutFieldsIntoControls();
  accept();
}

}  // namespace velmorant
