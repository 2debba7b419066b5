/*
 * Turns the words of a command line into one CommandOptions and holds the help text. The argc form
 * copies the words into a vector and hands them to the other overload, which tries each "--" word
 * as a command, then as a flag, then as an option with a value. The loop runs to the end even
 * after a problem, so the result can carry half-usable fields beside `error`; they are fit for use
 * only when `error` is empty. Rules about which options go together are checked last, once every
 * word has been read.
 */
#include "headless/CommandOptions.h"

#include <string_view>

namespace velmorant {

namespace {

struct CommandName {
  std::string_view option;
  TerminalCommand command;
};

// A new command needs its row here and also its name in the "only one of" message and in
// UsageText, which are written out by hand.
constexpr CommandName kCommands[] = {
    {"--help", TerminalCommand::Help},         {"--version", TerminalCommand::Version},
    {"--register", TerminalCommand::Register}, {"--status", TerminalCommand::Status},
    {"--quit", TerminalCommand::Quit},         {"--pause", TerminalCommand::Pause},
    {"--resume", TerminalCommand::Resume},
};

// Options that take a value, and where it goes.
std::optional<std::string> CommandOptions::*ValueSlot(std::string_view option) {
  if (option == "--name") return &CommandOptions::name;
  if (option == "--email") return &CommandOptions::email;
  if (option == "--country") return &CommandOptions::country;
  if (option == "--server") return &CommandOptions::server;
  if (option == "--password-file") return &CommandOptions::passwordFile;
  // A null member pointer tells the parser that the option takes no value, so it goes on to report
  // it as unknown.
  return nullptr;
}

// Splits at the last colon and checks the port only; of the host it asks no more than that it is
// not empty. "host:8080" and "host" pass, ":8080" and "host:" do not.
bool ValidServer(std::string_view server) {
  const auto colon = server.rfind(':');
  if (server.empty() || colon == 0) return false;
  if (colon == std::string_view::npos) return true;  // the default port
  const std::string_view port = server.substr(colon + 1);
  // Five digits at most keep `value` at 99999 or below, so the sum cannot overflow; 65536 gets
  // through here and is caught by the range test at the end.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Returns the first broken rule, or an empty string when the options fit together. Relies on the
// values having been parsed without error.
std::string CheckCombination(const CommandOptions& o) {
  const bool accountOptions =
      o.name || o.email || o.country || o.server || o.passwordFile || o.existing;
  // Account options are refused rather than ignored here, also when no command was given at all:
  // "--name x" alone is an error, not a plain start.
  if (o.command != TerminalCommand::Register) {
    if (accountOptions)
      return "--name, --email, --country, --server, --password-file and "
             "--existing go with --register";
    return {};
  }
  if (!o.name) return "--register needs --name NAME";
  if (!o.existing && !o.email) return "--register needs --email ADDRESS (or --existing)";
  if (o.existing && o.country) return "--country is for a new user, not with --existing";
  if (o.server && !ValidServer(*o.server)) return "--server takes HOST or HOST:PORT";
  return {};
}

}  // namespace

CommandOptions ParseCommandOptions(const std::vector<std::string>& arguments) {
  CommandOptions o;
  // Keeps the first reason only, so the message names the leftmost problem and not one that
  // follows from it.
  auto fail = [&o](std::string why) {
    if (o.error.empty()) o.error = std::move(why);
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The length test drops a bare "--", which then counts as an ignored word like those without
    // dashes.
    if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) continue;
    if (argument == "--hide") continue;
    std::string_view option = argument;
    std::optional<std::string> inlineValue;
    // The first "=" separates, so "--name=a=b" gives the value "a=b", and "--name=" gives a value
    // that is present but empty. `option` stays a view into the argument, which outlives this pass
    // of the loop.
    if (const auto eq = option.find('='); eq != std::string_view::npos) {
      inlineValue = std::string(option.substr(eq + 1));
      option = option.substr(0, eq);
    }
    bool known = false;
    for (const CommandName& c : kCommands) {
      if (option != c.option) continue;
      known = true;
      if (inlineValue) fail(std::string(option) + " takes no value");
      // The same command given twice is accepted; only two different ones clash.
      if (o.command != TerminalCommand::None && o.command != c.command)
        fail("only one of --help, --version, --register, --status, --quit, --pause, --resume");
      o.command = c.command;
    }
    if (known) continue;
    if (option == "--existing") {
      if (inlineValue) fail("--existing takes no value");
      o.existing = true;
      continue;
    }
    // Has its own branch so that the user learns the other ways to give a password instead of
    // reading "unknown option". The message leaves out whatever value was attached.
    if (option == "--password") {
      fail(
          "the password is never taken from the command line: type it when asked, or "
          "name a file with --password-file FILE");
      continue;
    }
    if (auto slot = ValueSlot(option)) {
      if (!inlineValue) {
        if (i + 1 >= arguments.size()) {
          fail(std::string(option) + " needs a value");
          continue;
        }
        // Advancing `i` keeps the loop from reading the value as an option of its own. The next
        // word is taken as it stands, even one that begins with "--".
        inlineValue = arguments[++i];
      }
      if (o.*slot) fail(std::string(option) + " given twice");
      o.*slot = std::move(inlineValue);
      continue;
    }
    fail("unknown option " + std::string(option));
  }
  // --help and --version answer whatever else is wrong.
  if (o.command == TerminalCommand::Help || o.command == TerminalCommand::Version) {
    o.error.clear();
    return o;
  }
  // Runs only without an earlier error, since a missing value would otherwise also show up as a
  // missing option.
  if (o.error.empty()) o.error = CheckCombination(o);
  return o;
}

// Starts at 1 to leave out the program's own name. Null entries are skipped because a std::string
// must not be built from a null pointer.
CommandOptions ParseCommandOptions(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  return ParseCommandOptions(arguments);
}

// The exit codes in this text repeat the values of ExitCode by hand; change both together.
std::string UsageText() {
  return "Usage: \"Velmorant GUI\" [/hide | --hide] [/nomutex]\n"
         "       \"Velmorant GUI\" --register --name NAME --email ADDRESS [--country CODE]\n"
         "                       [--server HOST:PORT] [--password-file FILE]\n"
         "       \"Velmorant GUI\" --register --existing --name NAME [--email ADDRESS]\n"
         "                       [--server HOST:PORT] [--password-file FILE]\n"
         "       \"Velmorant GUI\" --status | --quit | --pause | --resume\n"
         "       \"Velmorant GUI\" --help | --version\n"
         "\n"
         "Without a command the client starts with its window (hidden with /hide or\n"
         "--hide). With no desktop, run it on Qt's offscreen platform:\n"
         "  QT_QPA_PLATFORM=offscreen \"Velmorant GUI\" /hide\n"
         "\n"
         "  --register       register a new user with the project server and store the\n"
         "                   account in config.ini; the password is read from the\n"
         "                   terminal without echo, or from the first line of the file\n"
         "                   named by --password-file, never from the command line\n"
         "  --existing       store an account that exists already (not checked now)\n"
         "  --server         the project server, stored in config.ini\n"
         "  --status         each processor and the account, from the running client,\n"
         "                   or from config.ini and cache.txt when none runs\n"
         "  --quit           end the running client in order\n"
         "  --pause/--resume pause or resume the running client's computing\n"
         "\n"
         "The commands act on the client in this executable's directory, running in\n"
         "this login session. Exit codes:\n"
         "  0 done                          6 the server refused for another reason\n"
         "  1 failed                        7 a client runs in this directory\n"
         "  2 wrong command line            8 no client runs here\n"
         "  3 a name or password rule       9 not supported by the running client\n"
         "  4 the server refused the name  10 no display to show the window on\n"
         "  5 the server could not be reached\n";
}

}  // namespace velmorant
