/*
 * Translates the command line into a ServerOptions value and holds the help text. Parsing walks
 * argv once from left to right, starting from the defaults, so a repeated option overrides its
 * earlier value. The first bad option ends the walk with a message in error and no result. Two
 * small lambdas fetch the value that belongs to an option and move the index past it; range checks
 * follow where an option has limits.
 */
#include "ServerOptions.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velmorant::server {

namespace {

// Accepts a number only when it fills the whole text: "-5" passes, while "", "+5", " 5" and "12x"
// fail, as does a value beyond 64 bits. out may have been written even on failure, since "12x"
// stores 12 before it is refused.
bool ParseInt(const std::string& text, std::int64_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

// The defaults are repeated here by hand. Those for the address, the database file, the workers
// and the request timeout come from ServerOptions, so a change there needs one in this text as
// well.
const char* ServerUsage() {
  return R"(velmorant-server: the reference project server of the Velmorant client.

It answers the client's three requests (adduser, downloadwu, uploadwu) under
/isapi/interfacev4.dll, splits one computation into work units and hands each unit
to as many different users as its quorum needs (again once a lifetime has run out,
or when their results disagree). A result counts only from a user the unit was
handed to; one that fails the plain checks is refused. Agreeing results earn the
width of their range as credit; a share of validated units is recomputed by the
server itself, and wrong results lose their credit. Users, units, results and credit
live in one SQLite file or one PostgreSQL database (shared by several servers) and
survive restarts. Passwords are stored only as PBKDF2 hashes. "/" shows a status
page, "/stats.json" the same figures.

Usage: velmorant-server [options]

  --listen HOST:PORT   address to listen on (default 127.0.0.1:8080; port 0 picks a
                       free port, printed as "listening on HOST:PORT")
  --db FILE|URI        the store: a SQLite file (default ./velmorant-server.db) or
                       postgresql://... (libpq URI) for a shared PostgreSQL database
  --param N            the computation's parameter (power of each prime; default 1)
  --start N            first position of the first work unit (default 2)
  --width N            width of each work unit (default 1000000)
  --units N            number of work units in the computation (default 0: no end)
  --lifetime HOURS     lifetime of a handed-out unit, sent to the client (default 24)
  --expire-seconds S   let handed-out units expire after S seconds instead (tests)
  --quorum N           agreeing results of different users each unit needs (default
                       1; 2 or more for a public project)
  --verify-share PCT   percent of validated units recomputed by the server (default 3)
  --max-in-progress N  units one user may hold at once (default 16)
  --workers N          request threads (default 64)
  --request-timeout-ms N  a request's line and headers must arrive within N ms
                       (default 5000); slower connections are closed
  --min-version N      oldest client version served; older ones get 999
                       (default 395008, this server's own)
  --force REQ=CODE     answer CODE to every REQ (adduser, downloadwu, uploadwu)
                       after the checksum test; may be repeated
  --delay-ms N         wait N ms before every answer
  --garbage            answer every request with text that is not a reply
  --drop N             close the first N connections without an answer (-1: all)
  --help               this text
)";
}

std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error) {
  ServerOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument whatever it looks like, so "--db --help" names a file called
    // "--help". Advancing i here keeps the loop from reading the value as an option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = "missing value for " + arg;
        return false;
      }
      out = argv[++i];
      return true;
    };
    // May leave a partly parsed number in out when it fails; that does no harm because each caller
    // then returns nullopt and the options are discarded.
    auto number = [&](std::int64_t& out) {
      std::string text;
      if (!value(text)) return false;
      if (!ParseInt(text, out)) {
        error = "not a number for " + arg + ": " + text;
        return false;
      }
      return true;
    };
    std::int64_t n = 0;
    std::string text;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later on the line still yields an error
      // instead of the help text.
      o.help = true;
    } else if (arg == "--listen") {
      if (!value(text)) return std::nullopt;
      // Searching from the right lets the host contain colons: "::1:8080" splits into "::1" and
      // 8080.
      auto colon = text.rfind(':');
      // ParseInt refuses an empty text, so "host:" fails here. Port 0 passes on purpose and makes
      // main bind to any free port.
      if (colon == std::string::npos || !ParseInt(text.substr(colon + 1), n) || n < 0 ||
          n > 65535) {
        error = "--listen needs HOST:PORT";
        return std::nullopt;
      }
      o.host = text.substr(0, colon);
      o.port = static_cast<int>(n);
    } else if (arg == "--db") {
      if (!value(o.database)) return std::nullopt;
    } else if (arg == "--param") {
      if (!number(o.computation.param)) return std::nullopt;
    } else if (arg == "--start") {
      if (!number(o.computation.start)) return std::nullopt;
    } else if (arg == "--width") {
      if (!number(o.computation.width)) return std::nullopt;
      // A unit of zero or negative width would cover no positions.
      if (o.computation.width <= 0) {
        error = "--width must be positive";
        return std::nullopt;
      }
    } else if (arg == "--units") {
      if (!number(o.computation.units)) return std::nullopt;
    } else if (arg == "--lifetime") {
      if (!number(n)) return std::nullopt;
      o.computation.lifetimeHours = static_cast<std::int32_t>(n);
    } else if (arg == "--expire-seconds") {
      if (!number(o.computation.expireSeconds)) return std::nullopt;
    } else if (arg == "--quorum") {
      if (!number(n)) return std::nullopt;
      // The range is tested on the 64-bit number before it is narrowed: 4294967297 is refused
      // here, whereas a cast to int first could turn it into 1.
      if (n < 1 || n > 100) {
        error = "--quorum must be 1 to 100";
        return std::nullopt;
      }
      o.policy.quorum = static_cast<int>(n);
    } else if (arg == "--verify-share") {
      if (!value(text)) return std::nullopt;
      char* end = nullptr;
      const double share = std::strtod(text.c_str(), &end);
      // An empty text needs its own test, because strtod would leave end on the terminator and
      // return 0. The range is written as a negated "inside" test so that "nan", for which both
      // comparisons are false, is refused too. Fractions such as "2.5" are accepted.
      if (text.empty() || *end != '\0' || !(share >= 0 && share <= 100)) {
        error = "--verify-share needs a percentage from 0 to 100";
        return std::nullopt;
      }
      o.policy.verifyShare = share;
    } else if (arg == "--max-in-progress") {
      if (!number(n)) return std::nullopt;
      if (n < 1 || n > 100000) {
        error = "--max-in-progress must be 1 to 100000";
        return std::nullopt;
      }
      o.policy.maxInProgress = static_cast<int>(n);
    } else if (arg == "--workers") {
      if (!number(n)) return std::nullopt;
      if (n < 1 || n > 4096) {
        error = "--workers must be 1 to 4096";
        return std::nullopt;
      }
      o.workers = static_cast<int>(n);
    } else if (arg == "--request-timeout-ms") {
      if (!number(n)) return std::nullopt;
      // At most 600000 ms, which is ten minutes.
      if (n < 1 || n > 600000) {
        error = "--request-timeout-ms must be 1 to 600000";
        return std::nullopt;
      }
      o.requestTimeoutMs = static_cast<int>(n);
    } else if (arg == "--min-version") {
      if (!number(n)) return std::nullopt;
      o.behaviour.minClientVersion = static_cast<std::int32_t>(n);
    } else if (arg == "--force") {
      if (!value(text)) return std::nullopt;
      auto eq = text.find('=');
      // Splits at the first "=", so "adduser=5" gives 5 for "adduser", while "a=b=5" fails because
      // "b=5" is not a number.
      if (eq == std::string::npos || !ParseInt(text.substr(eq + 1), n)) {
        error = "--force needs REQUEST=CODE";
        return std::nullopt;
      }
      // The request name is not checked against the known ones. Different names add up over
      // repeated options; the same name again replaces its code.
      o.behaviour.forcedCodes[text.substr(0, eq)] = static_cast<int>(n);
    } else if (arg == "--delay-ms") {
      if (!number(n)) return std::nullopt;
      o.behaviour.delayMs = static_cast<int>(n);
    } else if (arg == "--garbage") {
      o.behaviour.garbage = true;
    } else if (arg == "--drop") {
      // No range check: AnswerDropper treats any negative count as "all", and 0 as "none".
      if (!number(o.dropConnections)) return std::nullopt;
    } else {
      // Arguments without a leading dash end up here as well, since the program takes no
      // positional ones.
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace velmorant::server
