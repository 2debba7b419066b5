/*
 * Reads result columns as the type the caller wants, whichever type the engine delivered, and
 * chooses the database engine from the start of the location string.
 */
#include "StoreEngine.h"

#include <charconv>

namespace velmorant::server {

std::int64_t SqlRow::Int(std::size_t i) const {
  const SqlValue& v = values.at(i);
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    // Parsing stops at the first character that does not fit, and out stays 0 when nothing parses:
    // "12ab" gives 12, "abc" gives 0.
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

std::string SqlRow::Text(std::size_t i) const {
  const SqlValue& v = values.at(i);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

std::unique_ptr<StoreEngine> OpenStoreEngine(const std::string& location) {
  if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0)
    return OpenPostgresEngine(location, 8);
  return OpenSqliteEngine(location);
}

}  // namespace velmorant::server
