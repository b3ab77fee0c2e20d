// The server's way into PostgreSQL: one libpq connection, and a small pool of them that
// the request threads share. Every statement goes through PQexecParams with its values as
// parameters; no value is ever spliced into SQL text.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace line {

// A statement's parameter: text, or SQL NULL.
using Param = std::optional<std::string>;

// Whether a statement may run as a parallel plan: kAsSet leaves the connection as the
// statement before it left it (most statements read a page or insert a batch and never
// get one), kSerial asks for none, kParallel for what the database is set to allow.
enum class Plans { kAsSet, kSerial, kParallel };

// The result of one statement; owns its PGresult.
class Result {
public:
    Result() = default;
    Result(PGresult* result, std::string error, bool connection_lost);
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;

    // The statement ran (a command, or a query with rows).
    bool ok() const { return error_.empty(); }
    // The connection (or the database behind it) went away: the caller may try again later.
    bool connection_lost() const { return connection_lost_; }
    const std::string& error() const { return error_; }
    int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
    bool is_null(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
    // The value's text ("" for NULL).
    std::string text(int row, int col) const { return PQgetvalue(result_.get(), row, col); }

private:
    struct Clear {
        void operator()(PGresult* r) const { PQclear(r); }
    };
    std::unique_ptr<PGresult, Clear> result_;
    std::string error_;
    bool connection_lost_ = false;
};

// One connection, set up for this server: UTC session time zone, a bounded connect time.
class Connection {
public:
    // Connects to uri (a postgresql:// URI or a key=value string). nullptr and *error
    // (which never holds the password) when it cannot.
    static std::unique_ptr<Connection> Open(const std::string& uri, std::string* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result Exec(const std::string& sql, const std::vector<Param>& params = {},
                Plans plans = Plans::kAsSet);
    // Runs a script of several statements that takes no values: the compiled-in
    // migrations and the session's fixed settings only.
    Result ExecScript(const char* sql);
    bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }

private:
    explicit Connection(PGconn* conn) : conn_(conn) {}
    Result Finish(PGresult* r);
    PGconn* conn_;
    bool serial_ = false;  // the session asks for no parallel plans
};

// A fixed number of connections, opened when first needed and opened again when found
// broken, so that a database that was down is used again as soon as it is back.
class Pool {
public:
    Pool(std::string uri, size_t size, std::chrono::milliseconds wait);

    // Runs one statement on a pooled connection. A statement that finds its connection
    // lost runs once more on a new one; callers only pass statements for which running
    // twice is harmless (reads, and inserts that skip rows already there).
    Result Run(const std::string& sql, const std::vector<Param>& params = {},
               Plans plans = Plans::kAsSet);

private:
    struct Slot {
        std::unique_ptr<Connection> conn;
        bool busy = false;
    };
    // A free slot's index, or none after waiting wait_.
    std::optional<size_t> Take();
    void Give(size_t index);

    std::string uri_;
    std::chrono::milliseconds wait_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Slot> slots_;
};

}  // namespace line
