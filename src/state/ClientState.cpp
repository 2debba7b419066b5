#include "state/ClientState.h"

#include <new>

namespace velmorant {

namespace {
// Static storage, constructed on first use so that it exists before anything else
// of the client runs; it is never destroyed, because detached threads may still use
// it while the process ends.
alignas(ClientState) unsigned char storage[sizeof(ClientState)];
ClientState* instance = nullptr;
std::once_flag created;
}  // namespace

ClientState& Client() {
  std::call_once(created, [] { instance = new (storage) ClientState(); });
  return *instance;
}

void ResetClientStateForTests() {
  ClientState& s = Client();
  s.~ClientState();
  instance = new (storage) ClientState();
}

}  // namespace velmorant
