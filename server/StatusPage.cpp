/*
 * Renders the project's figures as an HTML page for people and as JSON for programs. Both
 * renderers build one string from the same ProjectFigures without touching the store, and pass
 * each user name through the escape function of their format. The page groups digits with commas,
 * while the JSON carries plain numbers.
 */
#include "StatusPage.h"

#include <cstdio>

namespace velmorant::server {

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again: "a<b"
// becomes "a&lt;b". Both kinds of quote are covered, which lets the result stand inside an
// attribute too.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EscapeJson(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters.
    // As unsigned they fall through to the last branch, so UTF-8 names stay intact.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '<' || c == '>' || c == '&' || u < 0x20 || u == 0x7F) {
      // Also "<", ">" and "&", so that the text is safe inside an HTML page too.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// Puts a comma wherever the number of digits still to come is a multiple of three: 1234567 has
// seven digits, so commas go before the second and the fifth, giving 1,234,567. The sign is added
// last, so that -123 does not turn into "-,123".
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace

std::string RenderStatusPage(const ProjectFigures& f, const std::string& projectName) {
  std::string title = EscapeHtml(projectName);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>" +
      title +
      "</title><style>"
      "body{font-family:sans-serif;margin:2em;color:#222;background:#fafafa}"
      "h1{font-size:1.5em}table{border-collapse:collapse;margin:1em 0}"
      "td,th{padding:.3em .8em;border-bottom:1px solid #ddd;text-align:left}"
      "td.n{text-align:right;font-variant-numeric:tabular-nums}"
      ".totals td:first-child{color:#555}"
      "</style></head><body>\n<h1>" +
      title + "</h1>\n<table class=\"totals\">\n";
  // Labels go in unescaped and must therefore be fixed text.
  auto row = [&](const char* label, std::int64_t value) {
    out += "<tr><td>";
    out += label;
    out += "</td><td class=\"n\">" + Grouped(value) + "</td></tr>\n";
  };
  row("Users", f.users);
  row("Work units done", f.unitsDone);
  row("Work units in progress", f.unitsInProgress);
  row("Credit granted", f.credit);
  row("Credit pending validation", f.pendingCredit);
  row("Results rejected", f.resultsRejected);
  out +=
      "</table>\n<h2>Top users by credit</h2>\n<table>\n"
      "<tr><th>#</th><th>User</th><th>Credit</th><th>Pending</th></tr>\n";
  // Ranks follow the order of f.top, which is not sorted here; equal credits still get different
  // ranks.
  int rank = 0;
  for (const UserFigures& u : f.top)
    out += "<tr><td class=\"n\">" + std::to_string(++rank) + "</td><td>" + EscapeHtml(u.name) +
           "</td><td class=\"n\">" + Grouped(u.credit) + "</td><td class=\"n\">" +
           Grouped(u.pending) + "</td></tr>\n";
  out += "</table>\n<p><a href=\"/stats.json\">stats.json</a></p>\n</body></html>\n";
  return out;
}

std::string RenderStatsJson(const ProjectFigures& f) {
  std::string out =
      "{\"users\":" + std::to_string(f.users) + ",\"units_done\":" + std::to_string(f.unitsDone) +
      ",\"units_in_progress\":" + std::to_string(f.unitsInProgress) +
      ",\"credit\":" + std::to_string(f.credit) +
      ",\"pending_credit\":" + std::to_string(f.pendingCredit) +
      ",\"results_rejected\":" + std::to_string(f.resultsRejected) + ",\"top_users\":[";
  for (std::size_t i = 0; i < f.top.size(); ++i) {
    // The comma goes before every entry but the first, so an empty list gives a valid "[]".
    if (i) out += ",";
    out += "{\"name\":\"" + EscapeJson(f.top[i].name) +
           "\",\"credit\":" + std::to_string(f.top[i].credit) +
           ",\"pending\":" + std::to_string(f.top[i].pending) + "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace velmorant::server
