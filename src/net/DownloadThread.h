#pragma once

#include "net/ServerThread.h"

namespace velmorant {

// Keeps the work-unit cache supplied: each time EV_download is signalled it fetches
// work units until Cache_High unfinished ones are cached. Returns only on a stop
// request of its context.
void DownloadThread(const ServerThreadContext& context);

}  // namespace velmorant
