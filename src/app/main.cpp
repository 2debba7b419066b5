/*
 * Parses the command line, then either runs one terminal command or starts the window application.
 * A usage error ends the process before anything else is gathered. The display check sits after
 * the terminal branch, so commands also work where no display is set.
 */
#include <cstdio>
#include <cstdlib>

#include "app/ClientApp.h"
#include "app/DisplayCheck.h"
#include "device/DeviceIdentification.h"
#include "headless/CommandOptions.h"
#include "headless/ExitCodes.h"
#include "headless/TerminalCommands.h"
#include "platform/ExePath.h"
#include "platform/LocalSocket.h"
#include "ui/CPage_User.h"
#include "ui/MainWindowRunner.h"
#include "ui/RegistrationDialog.h"

int main(int argc, char** argv) {
  const velmorant::CommandOptions options = velmorant::ParseCommandOptions(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "Velmorant GUI: %s\nSee \"Velmorant GUI\" --help.\n",
                 options.error.c_str());
    return velmorant::kExitUsage;
  }
  // The device facts are known before the application object starts.
  velmorant::GatherDeviceInfo();
  if (options.command != velmorant::TerminalCommand::None) {
    // Terminal commands need no display and never start the window.
    const velmorant::TerminalContext context{
        velmorant::ExecutableDirectory(),
        velmorant::LocalSocketPathFor(std::getenv("XDG_RUNTIME_DIR")), VELMORANT_VERSION};
    return velmorant::RunTerminalCommand(options, context);
  }
  // An empty reason lets the start go on: with QT_QPA_PLATFORM=offscreen and no "-platform"
  // argument, neither DISPLAY nor WAYLAND_DISPLAY has to be set.
  if (const std::string reason = velmorant::MissingDisplayReason(argc, argv); !reason.empty()) {
    std::fprintf(stderr, "Velmorant GUI: %s\n", reason.c_str());
    return velmorant::kExitNoDisplay;
  }
  velmorant::InstallUserPage();
  velmorant::CClientApp app(argc, argv);
  // Both runners are in place before InitInstance is called; ExitInstance then supplies the exit
  // code.
  app.SetMainWindowRunner(velmorant::RunMainWindow);
  app.SetRegistrationRunner(velmorant::RunRegistrationDialog);
  app.InitInstance();
  return app.ExitInstance();
}
