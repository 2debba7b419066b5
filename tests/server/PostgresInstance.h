#pragma once

// A PostgreSQL server of its own for one test program: initdb and pg_ctl in a
// temporary directory, reached only through a Unix socket in that directory.
#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmorant::test {

class PostgresInstance {
 public:
  // Empty when initdb or pg_ctl cannot be found; Skip() then says why.
  static PostgresInstance& Shared() {
    static PostgresInstance instance;
    return instance;
  }

  bool Available() const { return !uri_.empty(); }
  const std::string& Problem() const { return problem_; }

  // A fresh, empty database on the shared server: its URI for --db.
  std::string NewDatabase() {
    static std::atomic<int> serial{0};
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    Exec("CREATE DATABASE " + name);
    return Uri(name);
  }

  ~PostgresInstance() {
    if (!dir_.empty()) {
      Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, true);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

 private:
  PostgresInstance() {
    bin_ = FindBinaries();
    if (bin_.empty()) {
      problem_ = "PostgreSQL's initdb and pg_ctl are not installed (scripts/install-deps.sh)";
      return;
    }
    char tmpl[] = "/tmp/vm-pg-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      problem_ = "no temporary directory";
      return;
    }
    dir_ = tmpl;
    // initdb refuses to run as root: the server then runs as "nobody", which owns
    // only this directory.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        problem_ = "cannot hand the data directory to user nobody";
        return;
      }
      asUser_ = "nobody";
    }
    if (!Run({bin_ + "/initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "velmorant", "--no-sync",
              "-E", "UTF8", "--locale=C"},
             true)) {
      problem_ = "initdb failed";
      return;
    }
    const std::string options = "-k " + dir_ +
                                " -c listen_addresses= -c fsync=off -c synchronous_commit=off"
                                " -c full_page_writes=off -c max_connections=100";
    if (!Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-o", options, "-l", dir_ + "/log", "-w",
              "-t", "60", "start"},
             true)) {
      problem_ = "pg_ctl could not start PostgreSQL (see " + dir_ + "/log)";
      return;
    }
    uri_ = Uri("postgres");
  }

  std::string Uri(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&user=velmorant";
  }

  void Exec(const std::string& sql) {
    PGconn* c = PQconnectdb(uri_.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string msg = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error("PostgreSQL: " + msg);
  }

  static std::string FindBinaries() {
    glob_t g{};
    std::string found;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
      found = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
    ::globfree(&g);
    if (found.empty()) {
      for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/local/pgsql/bin"})
        if (::access((std::string(dir) + "/initdb").c_str(), X_OK) == 0) found = dir;
    }
    if (!found.empty() && ::access((found + "/pg_ctl").c_str(), X_OK) != 0) found.clear();
    return found;
  }

  bool Run(std::vector<std::string> args, bool quiet) const {
    if (!asUser_.empty()) args.insert(args.begin(), {"runuser", "-u", asUser_, "--"});
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (quiet) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
          ::dup2(::fileno(null), 1);
          ::dup2(::fileno(null), 2);
        }
      }
      // The server must not inherit the test's directory when it is unreadable to it.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string bin_, dir_, asUser_, uri_, problem_;
};

}  // namespace velmorant::test
