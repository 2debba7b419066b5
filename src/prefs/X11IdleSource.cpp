/*
 * Reads the user's idle time from the X server over a connection that is opened on demand and kept
 * for later calls. The connection is stored in display_ only once its info buffer is ready too, so
 * a query never meets a half-built one, and a failed query drops both.
 */
#include "prefs/X11IdleSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>

namespace velmorant {

// Owns the connection to the X server; closed once.
struct X11IdleSource::Display {
  explicit Display(::Display* d) : handle(d) {}
  ~Display() {
    if (info != nullptr) XFree(info);
    if (handle != nullptr) XCloseDisplay(handle);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ::Display* handle = nullptr;
  XScreenSaverInfo* info = nullptr;
};

X11IdleSource::X11IdleSource(std::string displayName) : displayName_(std::move(displayName)) {}

// Defined here, where Display is a complete type, because unique_ptr needs that to delete it.
X11IdleSource::~X11IdleSource() = default;

std::optional<std::chrono::milliseconds> X11IdleSource::IdleTime() {
  if (!display_) {
    const char* name = displayName_.empty() ? std::getenv("DISPLAY") : displayName_.c_str();
    if (name == nullptr || *name == '\0') return std::nullopt;
    ::Display* handle = XOpenDisplay(name);
    if (handle == nullptr) return std::nullopt;
    // Takes ownership at once, so that the early returns below also close the connection.
    auto display = std::make_unique<Display>(handle);
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(handle, &eventBase, &errorBase)) return std::nullopt;
    display->info = XScreenSaverAllocInfo();
    if (display->info == nullptr) return std::nullopt;
    display_ = std::move(display);
  }
  if (!XScreenSaverQueryInfo(display_->handle, DefaultRootWindow(display_->handle),
                             display_->info)) {
    display_.reset();  // the server went away; the next call connects again
    return std::nullopt;
  }
  return std::chrono::milliseconds(display_->info->idle);
}

}  // namespace velmorant
