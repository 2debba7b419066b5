#pragma once

#include <memory>
#include <string>

#include "prefs/IdleSource.h"

namespace velmorant {

// The X server's screen-saver extension (XScreenSaverQueryInfo) on $DISPLAY, or on
// the display named. On Wayland this sees only X11 programs' input, so the D-Bus
// sources come first.
class X11IdleSource final : public IdleSource {
 public:
  explicit X11IdleSource(std::string displayName = {});
  ~X11IdleSource() override;
  X11IdleSource(const X11IdleSource&) = delete;
  X11IdleSource& operator=(const X11IdleSource&) = delete;

  std::optional<std::chrono::milliseconds> IdleTime() override;
  std::string Name() const override { return "X11 screen-saver extension"; }

 private:
  struct Display;
  std::string displayName_;
  std::unique_ptr<Display> display_;
};

}  // namespace velmorant
