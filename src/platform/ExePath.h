#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// Full path of the running executable, resolved by the kernel (/proc/self/exe);
// empty when it cannot be read.
std::string ExecutablePath();

// The directory part of a path: everything before its last "/" ("" for "/client").
// A path without any "/" has no directory part and gives "".
std::string DirectoryOf(std::string_view path);

// The directory that holds the running executable and all of the client's files.
inline std::string ExecutableDirectory() {
  return DirectoryOf(ExecutablePath());
}

}  // namespace velmorant
