#pragma once

#include "app/ClientApp.h"

namespace velmorant {

// The first start's registration runner: the change-user dialog run modally without a
// parent, its outcome handed to the application object (which registers and restarts).
RegistrationOutcome RunRegistrationDialog();

}  // namespace velmorant
