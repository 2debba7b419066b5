#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "NetTestSupport.h"
#include "state/ClientState.h"
#include "net/ServerThread.h"

namespace velmorant::test {

constexpr auto kPassTimeout = std::chrono::seconds(20);

// One download or upload thread against a scripted server, with a fresh client state
// and a recording window. Serve comes first, then the test's own state, then
// StartThread; the thread is stopped before the state and the server go.
class ServerThreadFixture : public ::testing::Test {
 protected:
  ServerThreadFixture(ServerThread::Kind kind, ServerThreadTiming timing)
      : kind_(kind), timing_(timing) {}

  void Serve(std::vector<Answer> script) {
    server_ = std::make_unique<ScriptedServer>(std::move(script));
    setup_ = std::make_unique<ClientSetup>(server_->Address());
  }
  void StartThread() {
    bridge_ = std::make_unique<RecordingBridge>();
    SetWindowBridge(bridge_.get());
    thread_ = std::make_unique<ServerThread>(kind_, timing_);
  }
  // Signals the thread's event and waits until it has finished that pass.
  void Pass() {
    const int before = thread_->Passes();
    (kind_ == ServerThread::Kind::Download ? Client().EV_download : Client().EV_upload).Set();
    ASSERT_TRUE(thread_->WaitForPasses(before + 1, kPassTimeout));
  }
  void TearDown() override {
    thread_.reset();
    setup_.reset();
    server_.reset();
  }

  std::unique_ptr<RecordingBridge> bridge_;
  std::unique_ptr<ScriptedServer> server_;
  std::unique_ptr<ClientSetup> setup_;
  std::unique_ptr<ServerThread> thread_;

 private:
  ServerThread::Kind kind_;
  ServerThreadTiming timing_;
};

}  // namespace velmorant::test
