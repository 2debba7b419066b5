#include "app/ClientApp.h"
#include "device/DeviceIdentification.h"
#include "ui/CPage_User.h"
#include "ui/MainWindowRunner.h"
#include "ui/RegistrationDialog.h"

int main(int argc, char** argv) {
  // The device facts are known before the application object starts.
  velmorant::GatherDeviceInfo();
  velmorant::InstallUserPage();
  velmorant::CClientApp app(argc, argv);
  app.SetMainWindowRunner(velmorant::RunMainWindow);
  app.SetRegistrationRunner(velmorant::RunRegistrationDialog);
  app.InitInstance();
  return app.ExitInstance();
}
