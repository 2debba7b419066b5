/*
 * Turns the query text of a client request into a request name and a map of decoded values, then
 * answers lookups on that map. Parsing splits first and decodes afterwards, so an escaped
 * separator such as "%26" stays part of its value. Malformed input does not fail: it is kept as
 * literal text or shows up as an absent value.
 */
#include "QueryString.h"

#include <charconv>

namespace velmorant::server {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// A broken escape is copied as it stands: "%4" and "%zz" come out unchanged, while "%41" gives 4 *
// 16 + 1 = 65, the letter A.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // "+" stays a plus: the client escapes a plus itself and never sends one for a blank.
    out.push_back(text[i]);
  }
  return out;
}

InterfaceQuery ParseInterfaceQuery(std::string_view query) {
  InterfaceQuery q;
  auto mark = query.find('?');
  q.request = std::string(query.substr(0, mark));
  if (mark == std::string_view::npos) return q;
  std::string_view rest = query.substr(mark + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Without "=" eq is npos, so the whole pair becomes the key and its value is empty.
    auto eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    q.values.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return q;
}

std::optional<std::string> InterfaceQuery::Get(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<long long> InterfaceQuery::GetInt(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  long long v = 0;
  const char* first = it->second.data();
  const char* last = first + it->second.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  // from_chars stops at the first foreign character: "12x" leaves ptr short of last and is
  // refused.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

}  // namespace velmorant::server
