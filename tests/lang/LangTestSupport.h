#pragma once

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/TempDir.h"

namespace velmorant::test {

// A private directory for fixture files, removed with everything in it.
class FixtureDir : public testing::TempDir {
 public:
  FixtureDir() : TempDir("lang") {}
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string file = path() + "/" + name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace velmorant::test
