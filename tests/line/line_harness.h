// Test support for the line server: a database of its own per test in the scratch cluster
// (postgres.sh), the real borvane-line started as a process, its commands run, and
// requests made to it.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace linetest {

using nlohmann::json;

// A fresh database named after the running test, dropped at the end.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& conninfo() const { return conninfo_; }
    // The first column of the first row of sql, run in this database ("" when none).
    std::string Query(const std::string& sql);
    long long Count(const std::string& sql) { return std::stoll(Query(sql)); }

private:
    std::string name_, admin_, conninfo_;
};

struct ToolResult {
    int exit_code = -1;
    std::string out, err;
};

// Runs borvane-line with args (at most 30 s) and collects what it wrote.
ToolResult RunTool(const std::vector<std::string>& args);

// The token of a new station or viewer ("station" / "viewer") in the database.
std::string AddToken(const TestDatabase& db, const std::string& role, const std::string& name);

// borvane-line serve on 127.0.0.1 and a free port, until the object goes (SIGTERM, then
// SIGKILL after 10 s). Its standard error is kept in a file, readable with Log().
class ServerProcess {
public:
    ServerProcess(const std::string& conninfo, const std::vector<std::string>& extra = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Whether it printed the address it listens on within 20 s.
    bool started() const { return !url_.empty(); }
    const std::string& url() const { return url_; }
    std::string Log() const;
    // Sends sig and waits for the process to end (at most 10 s).
    void Stop(int sig);

private:
    pid_t pid_ = -1;
    std::string url_;
    std::filesystem::path log_;
};

struct Reply {
    int status = 0;  // 0: no answer
    json body;       // null when the body is no JSON
};

// One request to the server at url; token may be empty. ca_file: trust for https.
Reply Request(const std::string& url, const std::string& method, const std::string& path,
              const std::string& token, const std::string& body = "",
              const std::string& ca_file = "");

// A complete wire record of station with run id number n (a fixed UUID pattern), a
// passing flash on port "p1" started at minute n after 2026-03-01T08:00:00Z.
json MakeRecord(const std::string& station, int n);
std::string RunId(int n);

// The run ids of a reply's "taken" / "already_there".
std::vector<std::string> Ids(const json& reply, const char* name);

}  // namespace linetest
