#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ProjectStore.h"
#include "QueryString.h"
#include "UserRules.h"

namespace velmorant::server {

struct Behaviour {
  std::int32_t minClientVersion = 395008;  // older clients are told 999
  std::map<std::string, int> forcedCodes;  // request name -> code to answer
  int delayMs = 0;                         // before every answer
  bool garbage = false;                    // answer text that is no reply at all
};

// Answers the three requests of the client. Thread-safe: the store serialises itself.
class InterfaceHandler {
 public:
  InterfaceHandler(ProjectStore& store, Behaviour behaviour,
                   std::function<std::int64_t()> clock = nullptr);

  // `query` is the request target after the interface path's "?". Returns the body.
  std::string Handle(std::string_view query);

 private:
  std::string AddUser(const InterfaceQuery& q);
  std::string Download(const InterfaceQuery& q);
  std::string Upload(const InterfaceQuery& q);
  std::int64_t Now() const;

  ProjectStore& store_;
  Behaviour behaviour_;
  std::function<std::int64_t()> clock_;
};

}  // namespace velmorant::server
