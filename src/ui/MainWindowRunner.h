#pragma once

namespace velmorant {

// Makes the main window, runs it until the client is closed, and destroys it.
void RunMainWindow();

}  // namespace velmorant
