/*
 * Provides the line-server harness the tests share. A TestDatabase drops and recreates a database
 * named after the running test in the scratch cluster, whose connection string is read from the
 * state directory, and drops it again when it goes. RunTool and ServerProcess both start the
 * server program through Spawn: RunTool sends its output to temporary files, while ServerProcess
 * reads a pipe until a "listening on" line gives its URL, and Stop or the destructor later signal
 * it and reap it. Request speaks HTTP(S) through httplib, and MakeRecord, RunId and Ids build and
 * read the wire JSON.
 */
#include "line_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace linetest {

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty string, which
// ClusterConninfo treats as no cluster.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Everything from the last "dbname=" on is replaced, so "host=/s port=5433 dbname=postgres" with
// "line_x" becomes "host=/s port=5433 dbname=line_x"; trailing newlines and spaces are trimmed
// first so the old line ending does not survive.
std::string ClusterConninfo(const std::string& dbname) {
    std::string info = ReadFile(std::filesystem::path(LINE_PG_STATE) / "conninfo");
    while (!info.empty() && (info.back() == '\n' || info.back() == ' ')) info.pop_back();
    if (info.empty()) throw std::runtime_error("no PostgreSQL cluster: run postgres.sh start");
    return info.substr(0, info.rfind("dbname=")) + "dbname=" + dbname;
}

// Runs sql in the database of conninfo; the first value of the first row.
std::string RunSql(const std::string& conninfo, const std::string& sql) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string why = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot connect: " + why);
    }
    PGresult* r = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(r);
    std::string value;
    std::string error = PQresultErrorMessage(r);
    // PQgetvalue and PQresultErrorMessage point into r, so both are copied into strings before
    // PQclear; a statement with no rows, such as CREATE DATABASE, returns "".
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(conn);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        throw std::runtime_error(sql + ": " + error);
    }
    return value;
}

// argv is built before fork so the child only redirects and execs; its pointers borrow from args,
// which stay alive until execv has copied them.
pid_t Spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied
        // into the child, and 127 becomes the caller's exit code.
        _exit(127);
    }
    return pid;
}

// Waits at most timeout for pid to end; its exit code, or -1.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
    // Polls with WNOHANG every 10 ms; a process killed by a signal reports 128 plus the signal
    // number, so SIGKILL gives 137. On timeout the child is left unreaped for the caller to kill.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TestDatabase::TestDatabase() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite LineServer and test EachRunIdIsStoredOnce give
    // "line_lineserver_eachrunidisstoredonce": lower case and underscores only, so it goes into
    // SQL unquoted, and cut to 60 characters, within PostgreSQL's 63-byte identifier limit.
    name_ = "line_" + std::string(info->test_suite_name()) + "_" + info->name();
    std::transform(name_.begin(), name_.end(), name_.begin(), [](unsigned char c) {
        return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    });
    name_ = name_.substr(0, 60);
    admin_ = ClusterConninfo("postgres");
    // Dropping first, with FORCE ending other sessions on it, clears a database of the same name
    // that an earlier run left behind.
    RunSql(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    RunSql(admin_, "CREATE DATABASE " + name_);
    conninfo_ = ClusterConninfo(name_);
}

TestDatabase::~TestDatabase() {
    try {
        RunSql(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // The cluster may be the one a test stopped; the fixture removes it anyway.
    }
}

std::string TestDatabase::Query(const std::string& sql) {
    return RunSql(conninfo_, sql);
}

ToolResult RunTool(const std::vector<std::string>& args) {
    ToolResult result;
    char out_name[] = "/tmp/line-tool-out.XXXXXX";
    char err_name[] = "/tmp/line-tool-err.XXXXXX";
    // mkstemp gives unique files, so parallel runs do not share output; the parent closes its
    // descriptors after Spawn because the child holds its own duplicates.
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    std::vector<std::string> argv = {LINE_SERVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    result.exit_code = WaitFor(pid, std::chrono::seconds(30));
    // A run over 30 s is killed and reaped; exit_code stays -1 while whatever it wrote so far is
    // still read.
    if (result.exit_code < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    result.out = ReadFile(out_name);
    result.err = ReadFile(err_name);
    unlink(out_name);
    unlink(err_name);
    return result;
}

std::string AddToken(const TestDatabase& db, const std::string& role, const std::string& name) {
    ToolResult r = RunTool({role, "add", name, "--db", db.conninfo()});
    // The command must print exactly the 64-character token and one newline; anything else, or a
    // non-zero exit, throws with its standard error.
    if (r.exit_code != 0 || r.out.size() != 65) {
        throw std::runtime_error(role + " add " + name + " failed: " + r.err);
    }
    return r.out.substr(0, 64);
}

ServerProcess::ServerProcess(const std::string& conninfo, const std::vector<std::string>& extra) {
    char log_name[] = "/tmp/line-server-log.XXXXXX";
    int log_fd = mkstemp(log_name);
    log_ = log_name;
    int out[2];
    // O_CLOEXEC keeps the pipe's own ends out of the server, and dup2 leaves the duplicated
    // standard output without that flag, so once the parent closes out[1] the child is the only
    // writer and a read of 0 means the server ended.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {LINE_SERVER_PATH, "serve",    "--db",
                                     conninfo,         "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = Spawn(argv, out[1], log_fd);
    close(out[1]);
    close(log_fd);
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string marker = "listening on ";
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        size_t at = text.find(marker), nl = text.find('\n', at);
        if (at != std::string::npos && nl != std::string::npos) {
            url_ = text.substr(at + marker.size(), nl - at - marker.size());
            break;
        }
    }
    close(out[0]);
}

ServerProcess::~ServerProcess() {
    Stop(SIGTERM);
    std::filesystem::remove(log_);
}

void ServerProcess::Stop(int sig) {
    // pid_ is -1 after the first stop, so a test's own Stop followed by the destructor signals
    // only once.
    if (pid_ <= 0) return;
    kill(pid_, sig);
    if (WaitFor(pid_, std::chrono::seconds(10)) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::string ServerProcess::Log() const {
    return ReadFile(log_);
}

Reply Request(const std::string& url, const std::string& method, const std::string& path,
              const std::string& token, const std::string& body, const std::string& ca_file) {
    httplib::Client client(url);
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    if (!ca_file.empty()) client.set_ca_cert_path(ca_file.c_str());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "POST"
                            ? client.Post(path.c_str(), headers, body, "application/json")
                            : client.Get(path.c_str(), headers);
    Reply reply;
    if (!r) return reply;
    reply.status = r->status;
    reply.body = json::parse(r->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

// n fills the last group zero-padded to 12 digits, so RunId(4) ends in "-000000000004", 36
// characters in all.
std::string RunId(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "7d3f0c2e-5a1b-4c6d-8e9f-%012d", n);
    return id;
}

json MakeRecord(const std::string& station, int n) {
    const time_t kMarch1At8 = 1772352000;  // 2026-03-01T08:00:00Z
    // Record n starts n minutes after kMarch1At8 and ends 30 s later, so n=3 runs from minute 3:00
    // to 3:30; unit is n as well, which lets tests read a record's number back from its unit.
    time_t start = kMarch1At8 + static_cast<time_t>(n) * 60, end = start + 30;
    char started[32], ended[32];
    tm t{};
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&start, &t));
    std::strftime(ended, sizeof ended, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&end, &t));
    return json{
        {"run_id", RunId(n)},
        {"station", station},
        {"port", "p1"},
        {"unit", n},
        {"command", "flash"},
        {"started", started},
        {"ended", ended},
        {"host", "bench-" + station},
        {"operator", "Åsa Ng"},
        {"profile_hash", "c0ffee"},
        {"files", {{{"name", "fw/main.mot"}, {"size", 1048576}, {"sha256", std::string(64, 'a')}}}},
        {"loader_version", "LDR 2.1"},
        {"stamps",
         {{"hardware_id", "0102"},
          {"software_id", "0a0b"},
          {"time_stamp", nullptr},
          {"seed", "5eed" + std::to_string(n)}}},
        {"flash_id", "89 7e"},
        {"result", "PASS"},
        {"status", 0},
        {"status_text", ""},
        {"seconds", 30.25},
        {"bytes", 1048576},
        {"tool", "borvane 0.1.0"},
        {"notes", json::array()}};
}

std::vector<std::string> Ids(const json& reply, const char* name) {
    std::vector<std::string> ids;
    // A missing name or a non-object reply gives an empty list; each element must be a string or
    // get throws.
    if (reply.is_object() && reply.contains(name)) {
        for (const auto& id : reply[name]) ids.push_back(id.get<std::string>());
    }
    return ids;
}

}  // namespace linetest
