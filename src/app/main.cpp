#include "app/ClientApp.h"
#include "device/DeviceIdentification.h"
#include "ui/MainWindowRunner.h"

int main(int argc, char** argv) {
  // The device facts are known before the application object starts.
  velmorant::GatherDeviceInfo();
  velmorant::CClientApp app(argc, argv);
  app.SetMainWindowRunner(velmorant::RunMainWindow);
  app.InitInstance();
  return app.ExitInstance();
}
