#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lang/CountryTable.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velmorant {

// The change-user dialog: register a new user (name, password twice, e-mail, country)
// or use an existing account (name and password). OK checks what was typed and keeps
// the dialog open with a warning while a rule is broken; the caller reads the fields
// once exec() has given Accepted. Control ids are the widgets' object names.
class Cdlgchangeuser : public QDialog {
  Q_OBJECT
 public:
  // 0: register a new user; 1: use an existing one.
  enum Mode { RegisterNewUser = 0, UseExistingUser = 1 };

  // The longest texts the user name and e-mail fields take: as many characters as
  // their visible width holds. The user name field holds more than a valid name so
  // that an overlong one is refused with its own message rather than cut silently.
  static constexpr int kNameFieldChars = 32;
  static constexpr int kEmailFieldChars = 64;

  // Registers a new user with the server: 0 when registered, otherwise the server's
  // code or a negative code of the network step.
  using Registrar = std::function<int(const std::u16string& name, const std::u16string& password,
                                      const std::u16string& email, const std::u16string& country)>;

  // The country list is read from country.ini in the client's directory.
  explicit Cdlgchangeuser(QWidget* parent = nullptr);
  ~Cdlgchangeuser() override;

  // The first language-text key whose rule the typed fields break, or empty when all
  // pass. `registering` is whether the register button is checked.
  static std::u16string_view FirstRefusal(bool registering, std::u16string_view name,
                                          std::u16string_view password,
                                          std::u16string_view repeatedPassword);

  // With a registrar, OK in register mode registers before the dialog closes; a refusal
  // is shown and the dialog stays open with what was typed.
  void SetRegistrar(Registrar registrar) { registrar_ = std::move(registrar); }
  // Whether the server has registered the user typed here.
  bool Registered() const { return registered_; }
  // The first start: the title says that this registers the client's user.
  void SetFirstStart();
  // The language key of the message for a failed registration's code.
  static std::u16string_view RegistrationRefusal(int code);

  const std::u16string& UserName() const { return userName_; }
  const std::u16string& Password() const { return password_; }
  const std::u16string& RepeatedPassword() const { return repeatedPassword_; }
  const std::u16string& Email() const { return email_; }
  // The code of the country the user last picked; empty while none was picked.
  const std::u16string& CountryCode() const { return countryCode_; }
  int GetMode() const { return mode_; }

  const CountryTable& Countries() const { return *countries_; }

  // Handlers, on the window thread.
  void OnRegisterMode();
  void OnExistingUserMode();
  void OnCountryChanged(int index);
  void OnOK();

 private:
  void BuildControls();
  void OnInitDialog();
  void ApplyTexts();
  void EnableRegistrationFields(bool enable);
  void TakeFieldsFromControls();
  void PutFieldsIntoControls();
  void Refuse(std::u16string_view key);
  bool Register();

  QRadioButton* register_ = nullptr;  // 2002
  QRadioButton* existing_ = nullptr;  // 2003
  std::u16string userName_;
  std::u16string password_;
  std::u16string repeatedPassword_;
  std::u16string email_;
  std::u16string countryCode_;
  int mode_ = RegisterNewUser;
  Registrar registrar_;
  bool registered_ = false;
  bool firstStart_ = false;
  QComboBox* countryList_ = nullptr;  // 1028
  std::unique_ptr<CountryTable> countries_;

  QLineEdit* nameEdit_ = nullptr;        // 1011
  QLineEdit* passwordEdit_ = nullptr;    // 1010
  QLineEdit* repeatEdit_ = nullptr;      // 1012
  QLineEdit* emailEdit_ = nullptr;       // 1013
  QLabel* nameLabel_ = nullptr;          // 2007
  QLabel* passwordLabel_ = nullptr;      // 2008
  QLabel* repeatLabel_ = nullptr;        // 2009
  QLabel* emailLabel_ = nullptr;         // 2010
  QLabel* countryLabel_ = nullptr;       // 2011
  QLabel* upperNote_ = nullptr;          // 1029
  QLabel* lowerNote_ = nullptr;          // no id
  QPushButton* okButton_ = nullptr;      // 1
  QPushButton* cancelButton_ = nullptr;  // 2
};

}  // namespace velmorant
