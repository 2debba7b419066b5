/*
 * Runs terminal commands without a window and turns each outcome into text and an exit code.
 * RunTerminalCommand picks the handler. Status, quit, pause and resume send one request through
 * AskRunningClient; status falls back on the stored files when no client answers. Registration
 * takes the instance lock instead and works on the settings and the server itself. Handlers that
 * read stored data share the record of Client(), whose paths UseDirectory must set before settings
 * or cache are loaded.
 */
#include "headless/TerminalCommands.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cache/CacheFile.h"
#include "headless/AccountRegistration.h"
#include "headless/ControlServer.h"
#include "headless/ExitCodes.h"
#include "headless/PasswordInput.h"
#include "headless/StatusReport.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"
#include "platform/LocalSocket.h"
#include "platform/SingleInstance.h"
#include "platform/TextCodec.h"
#include "platform/UniqueFd.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kAnswerLimit{3000};
// How long --quit waits for the client to save everything and end.
constexpr seconds kQuitLimit{60};

// The text is written as it stands, so a percent sign in a path is no format. The flush puts it
// out at once, even into a pipe.
void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& text) {
  std::fputs(("Velmorant GUI: " + text + "\n").c_str(), stderr);
}

// Needs the loaded language table; a key without a text comes back as "?regsuc?", so the message
// still names it.
std::string Lookup(std::u16string_view key) {
  return Utf16ToUtf8(Client().Languages.Lookup(key));
}

// The client record's paths, as start-up derives them.
void UseDirectory(const std::string& directory) {
  Client().exepath.Set(Utf8ToUtf16(directory));
  Client().CachePath.Set(Utf8ToUtf16(directory + "/cache.txt"));
}

// The table comes first because SelectLanguage finds only sections already loaded. A stored "__",
// or a code without a section, leaves the default that Load chose. The last line records the code
// really in use: with "XX" stored, no such section and "EN" as default, c.Language becomes "EN".
void LoadLanguageAndSettings(const std::string& directory) {
  ClientState& c = Client();
  c.Languages.Load(directory);
  LoadSettings();
  if (!c.Language.Equals(u"__")) c.Languages.SelectLanguage(c.Language.Get());
  c.Language.Set(c.Languages.CurrentCode());
}

// The server as the request will use it: the stored "host:port", port 80 when none.
std::string ServerAddress() {
  const std::string server = Utf16ToUtf8(Client().Server.Get());
  return server.find(':') == std::string::npos ? server + ":80" : server;
}

// The answer of the client of `context.directory` running in this session.
std::optional<ParsedControlAnswer> AskRunningClient(const TerminalContext& context,
                                                    const char* command) {
  if (context.socketPath.empty()) return std::nullopt;
  const auto answer = LocalRequest(context.socketPath, command, kAnswerLimit);
  if (!answer) return std::nullopt;
  auto parsed = ParseControlAnswer(*answer);
  // An answer that cannot be parsed or names another directory counts as none. The directories are
  // compared as plain strings, so context.directory must be spelled as the client reports its own.
  if (!parsed || parsed->directory != context.directory) return std::nullopt;
  return parsed;
}

std::string NoClientText(const TerminalContext& context) {
  return "no client of " + context.directory + " runs in this login session";
}

// Waits on a process descriptor, which becomes readable when the process ends: poll then returns
// above zero, or zero once the limit has passed. This works although the client is not a child of
// this process, where waitpid would fail. An interrupting signal only repeats the poll.
bool WaitUntilGone(long pid, milliseconds limit) {
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!process) return true;  // already gone
  pollfd p{process.Get(), POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (rc >= 0) return rc > 0;
    if (errno != EINTR) return false;
  }
}

// A password file takes precedence over the prompt. The error is printed here, so a caller that
// gets no value only returns its exit code.
std::optional<std::u16string> ReadPassword(const CommandOptions& o, const char* prompt) {
  const PasswordRead read =
      o.passwordFile ? ReadPasswordFile(*o.passwordFile) : ReadPasswordFromTerminal(prompt);
  if (!read.password) {
    PrintError(read.error);
    return std::nullopt;
  }
  return Utf8ToUtf16(*read.password);
}

// Checks run in the order lock, name, password, server. AdoptAccount and SaveSettings come only at
// the two successful ends, so an early return saves nothing here. The caller must have set o.name,
// which is read without a test.
int Register(const CommandOptions& o, const TerminalContext& context) {
  UseDirectory(context.directory);
  // Held while the account is stored, so that no client starts meanwhile and no
  // running one writes its old account over the new one.
  SingleInstance instance(InstanceLockPathsFor(context.directory, std::getenv("XDG_RUNTIME_DIR")));
  if (!instance.TestDirectory()) {
    PrintError("a client runs in " + context.directory +
               "; end it first with \"Velmorant GUI\" --quit");
    return kExitClientRunning;
  }
  // Must precede the use of c.Email as the default below, and Lookup, which needs the texts for a
  // refusal.
  LoadLanguageAndSettings(context.directory);
  ClientState& c = Client();
  const bool registering = !o.existing;
  const std::u16string name = Utf8ToUtf16(*o.name);
  const std::u16string email = o.email ? Utf8ToUtf16(*o.email) : c.Email.Get();
  const std::u16string country = o.country ? Utf8ToUtf16(*o.country) : std::u16string();

  // A name the rules refuse is told before the password is asked for; the message
  // is the one the full check below would give.
  if (const auto refusal = FirstRegistrationRefusal(false, name, u"", u""); !refusal.empty()) {
    PrintError(Lookup(refusal));
    return kExitEntryRefused;
  }
  const auto password = ReadPassword(o, "Password: ");
  if (!password) return kExitFailed;
  // A password from a file or for an existing account is not asked twice; this copy then serves as
  // the repeat and matches in the check.
  std::u16string repeated = *password;
  if (registering && !o.passwordFile) {
    const auto again = ReadPassword(o, "Repeat password: ");
    if (!again) return kExitFailed;
    repeated = *again;
  }
  if (const auto refusal = FirstRegistrationRefusal(registering, name, *password, repeated);
      !refusal.empty()) {
    PrintError(Lookup(refusal));
    return kExitEntryRefused;
  }
  // Set before the request and the messages, because ServerAddress reads the address from the
  // record, and before SaveSettings.
  if (o.server) c.Server.Set(Utf8ToUtf16(*o.server));

  if (!registering) {
    AdoptAccount(name, *password, email);
    SaveSettings();
    WriteLog(LOG_INFO, CH_GLOBAL, c.Languages.Lookup(u"userchanged"));
    Print("Stored the user " + *o.name + " for the server " + ServerAddress() + " in " +
          context.directory +
          "/config.ini.\nThe server checks the name and password at the "
          "client's first request.\n");
    return kExitDone;
  }

  const RegistrationReply reply = RegisterNewUser(name, *password, email, country);
  const std::string code = std::to_string(reply.code);
  switch (reply.result) {
    case RegistrationResult::Registered:
      AdoptAccount(name, *password, email);
      SaveSettings();
      WriteLog(LOG_INFO, CH_GLOBAL, c.Languages.Lookup(u"regsuc"));
      Print("Registered the user " + *o.name + " with the server " + ServerAddress() +
            "; the account is stored in " + context.directory + "/config.ini.\n");
      return kExitDone;
    case RegistrationResult::NameRefused:
      PrintError("the server " + ServerAddress() + " refused the user name " + *o.name +
                 ": it is taken or not acceptable there (code " + code +
                 "). Choose another name, or use --existing for your own account.");
      return kExitNameRefused;
    case RegistrationResult::ServerUnreachable:
      PrintError("the server " + ServerAddress() + " could not be reached (code " + code +
                 "). Check the address (--server HOST:PORT) and the network.");
      return kExitServerUnreachable;
    case RegistrationResult::ServerRefused:
      if (reply.code == 999)
        PrintError("the server " + ServerAddress() +
                   " refuses this version of the client; a newer client is needed.");
      else
        PrintError("the server " + ServerAddress() + " did not accept the registration (code " +
                   code + ").");
      return kExitServerRefused;
  }
  // The switch has no default, so a compiler can warn when a new result lacks a case; a value
  // outside the named ones ends here.
  return kExitFailed;
}

int Status(const TerminalContext& context) {
  // Both reports go to standard output; only the exit code tells a script whether the client was
  // running.
  if (const auto answer = AskRunningClient(context, control_words::kStatus)) {
    Print("Velmorant client running in " + context.directory + " (process " +
          std::to_string(answer->pid) + ")\n" + answer->body);
    return kExitDone;
  }
  UseDirectory(context.directory);
  LoadSettings();
  (void)LoadCache();  // no cache file: no units
  Print("Velmorant client not running in this session from " + context.directory +
        " (from config.ini and cache.txt)\n" + FormatStoredStatus());
  return kExitNoClient;
}

int Quit(const TerminalContext& context) {
  const auto answer = AskRunningClient(context, control_words::kQuit);
  if (!answer) {
    PrintError(NoClientText(context));
    return kExitNoClient;
  }
  if (answer->result != "ok") {
    PrintError("the client (process " + std::to_string(answer->pid) +
               ") cannot end now: " + answer->body);
    return kExitFailed;
  }
  // "ok" only accepts the request. Success is reported after the process has gone, so a script can
  // register or start a client next.
  if (!WaitUntilGone(answer->pid, kQuitLimit)) {
    PrintError("the client (process " + std::to_string(answer->pid) + ") did not end within " +
               std::to_string(kQuitLimit.count()) + " seconds");
    return kExitFailed;
  }
  Print("The client (process " + std::to_string(answer->pid) + ") has saved its work and ended.\n");
  return kExitDone;
}

int PauseOrResume(const TerminalContext& context, const char* command) {
  const auto answer = AskRunningClient(context, command);
  if (!answer) {
    PrintError(NoClientText(context));
    return kExitNoClient;
  }
  if (answer->result == "ok") {
    Print(answer->body);
    return kExitDone;
  }
  // Only the first line of the answer is shown: "busy\nmore" gives "busy". Without a line break,
  // find returns npos and substr keeps the whole body.
  PrintError(std::string(command) + ": " + answer->body.substr(0, answer->body.find('\n')));
  return answer->result == "unsupported" ? kExitNotSupported : kExitFailed;
}

}  // namespace

int RunTerminalCommand(const CommandOptions& options, const TerminalContext& context) {
  switch (options.command) {
    case TerminalCommand::Help:
      Print(UsageText());
      return kExitDone;
    case TerminalCommand::Version:
      Print("Velmorant GUI " + context.version + " (protocol version " +
            std::to_string(CLIENT_VERSION) + ")\n");
      return kExitDone;
    case TerminalCommand::Register:
      return Register(options, context);
    case TerminalCommand::Status:
      return Status(context);
    case TerminalCommand::Quit:
      return Quit(context);
    case TerminalCommand::Pause:
      return PauseOrResume(context, control_words::kPause);
    case TerminalCommand::Resume:
      return PauseOrResume(context, control_words::kResume);
    case TerminalCommand::None:
      break;
  }
  // Reached for None, which the caller must not pass, and for a value outside the enumeration.
  return kExitUsage;
}

}  // namespace velmorant
