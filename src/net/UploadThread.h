#pragma once

#include "net/ServerThread.h"

namespace velmorant {

// Delivers finished work units: each time EV_upload is signalled it uploads them one
// after the other and removes each one the server has taken. Returns only on a stop
// request of its context.
void UploadThread(const ServerThreadContext& context);

}  // namespace velmorant
