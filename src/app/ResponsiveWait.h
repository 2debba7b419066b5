#pragma once

#include <functional>

namespace velmorant {

// Runs `work` (a blocking server request) on a worker thread while the window thread
// keeps painting, and returns its result once it is done. User input stays blocked in
// the meantime, so the caller's flow is the same as a plain blocking call, but the
// window never freezes for the request's time-outs.
int WaitKeepingWindowsAlive(const std::function<int()>& work);

}  // namespace velmorant
