#include "app/DisplayCheck.h"

#include <QGuiApplication>
#include <cstdlib>
#include <string_view>

namespace velmorant {

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// The platform's name without its options ("xcb:nograb" is "xcb").
std::string_view NameOf(std::string_view platform) {
  return platform.substr(0, platform.find(':'));
}

// Whether one platform of the list can start here.
bool CanStart(std::string_view name) {
  if (name == "xcb") return Set("DISPLAY");
  if (name.substr(0, 7) == "wayland") return Set("WAYLAND_DISPLAY");
  // offscreen, minimal, vnc, eglfs, linuxfb: none needs a display server.
  return !name.empty();
}

}  // namespace

std::string MissingDisplayReason(int argc, const char* const* argv) {
  std::string platforms;
  if (const char* env = std::getenv("QT_QPA_PLATFORM")) platforms = env;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform") platforms = argv[i + 1];
  if (platforms.empty()) {
    // Qt's own choice on Linux: Wayland where a compositor runs, else X11.
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return {};
  } else {
    // A list separated by ";" is tried in order until one starts.
    std::string_view rest = platforms;
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      if (CanStart(NameOf(rest.substr(0, semicolon)))) return {};
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return "there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not "
         "set" +
         (platforms.empty() ? std::string() : ", QT_QPA_PLATFORM is \"" + platforms + "\"") +
         ").\nTo run without a desktop, start the client on Qt's offscreen platform:\n"
         "  QT_QPA_PLATFORM=offscreen \"Velmorant GUI\" /hide\n"
         "or as the service velmorant.service (see the README).";
}

bool RunsWithoutDesktop() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace velmorant
