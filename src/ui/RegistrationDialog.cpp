/*
 * Runs the change-user dialog modally in its first-start mode, with adduser as its registrar, and
 * copies the entries into a RegistrationOutcome.
 */
#include "ui/RegistrationDialog.h"

#include "net/ServerProtocol.h"
#include "ui/Cdlgchangeuser.h"

namespace velmorant {

RegistrationOutcome RunRegistrationDialog() {
  Cdlgchangeuser dialog(nullptr);
  dialog.SetFirstStart();
  dialog.SetRegistrar(adduser);
  RegistrationOutcome outcome;
  if (dialog.exec() != QDialog::Accepted) return outcome;  // Cancelled
  outcome.name = dialog.UserName();
  outcome.password = dialog.Password();
  outcome.email = dialog.Email();
  if (dialog.GetMode() == Cdlgchangeuser::RegisterNewUser) {
    // Only a new user brings a country and a registered flag; otherwise both keep their defaults.
    outcome.kind = RegistrationOutcome::Kind::NewUser;
    outcome.country = dialog.CountryCode();
    outcome.registered = dialog.Registered();
  } else {
    outcome.kind = RegistrationOutcome::Kind::ExistingUser;
  }
  return outcome;
}

}  // namespace velmorant
