#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant::server {

// One request of the client: "<name>?<key>=<value>&..." after the interface's path.
struct InterfaceQuery {
  std::string request;                        // "adduser", "downloadwu", "uploadwu"
  std::map<std::string, std::string> values;  // percent-decoded bytes; the first of equal keys wins

  std::optional<std::string> Get(const std::string& key) const;
  // A signed decimal that fills the whole value and fits 64 bits.
  std::optional<long long> GetInt(const std::string& key) const;
};

// `query` is the request target's part after the first "?".
InterfaceQuery ParseInterfaceQuery(std::string_view query);
std::string PercentDecode(std::string_view text);

}  // namespace velmorant::server
