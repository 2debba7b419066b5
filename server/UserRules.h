#pragma once

#include <string>

namespace velmorant::server {

// The client's own rules for user names and passwords (so the server never registers
// an account that the client could not log in with), and more that only the server
// can enforce: well-formed UTF-8, no control, invisible or direction-changing
// characters, no blanks at either end of a name, no empty password.
bool IsAcceptableUserName(const std::string& utf8);
bool IsAcceptablePassword(const std::string& utf8);

// The name lower-cased code point by code point, so that "Alice" and "alice" meet.
std::string FoldName(const std::string& utf8);

}  // namespace velmorant::server
