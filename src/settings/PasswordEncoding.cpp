#include <string_view>

#include "settings/SettingsStore.h"

namespace velmorant {

namespace {

// Sixteen distinct printable symbols, none of which the profile-file rules treat
// specially (no blank, "=", ";", "[" or "]"), so a stored form survives any reader.
constexpr std::string_view kAlphabet = "kT3xM8qB5zW1nV7c";
static_assert(kAlphabet.size() == 16);

unsigned SymbolValue(char symbol) {
  std::size_t pos = kAlphabet.find(symbol);
  return pos == std::string_view::npos ? 0 : static_cast<unsigned>(pos);  // outside: 0
}

}  // namespace

std::string EncodePassword(const std::u16string& password) {
  std::string stored;
  stored.reserve(password.size() * 4);
  for (char16_t unit : password) {
    for (int shift = 12; shift >= 0; shift -= 4) stored.push_back(kAlphabet[(unit >> shift) & 15]);
  }
  return stored;
}

std::u16string DecodePassword(const std::string& stored) {
  std::u16string password;
  // A last group of fewer than four symbols is ignored.
  for (std::size_t i = 0; i + 4 <= stored.size(); i += 4) {
    unsigned unit = 0;
    for (std::size_t k = 0; k < 4; ++k) unit = unit * 16 + SymbolValue(stored[i + k]);
    // A zero unit ends the text, as it ends a zero-terminated one: the password never
    // holds an embedded NUL that would cut it short elsewhere.
    if (unit == 0) break;
    password.push_back(static_cast<char16_t>(unit));
  }
  return password;
}

}  // namespace velmorant
