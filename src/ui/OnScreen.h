#pragma once

#include <QWidget>

namespace velmorant {

// Whether a page can be seen: shown, on the sheet's current tab, in a window that is
// not minimised. Pages hold the changes that arrive while they cannot be seen and
// show them when they can: laying out text that nobody sees was most of the client's
// own processor time while it computed.
inline bool OnScreen(const QWidget& page) {
  return page.isVisible() && !page.window()->isMinimized();
}

}  // namespace velmorant
