#include "database.h"

#include <array>

namespace line {

Result::Result(PGresult* result, std::string error, bool connection_lost)
    : result_(result), error_(std::move(error)), connection_lost_(connection_lost) {}

std::unique_ptr<Connection> Connection::Open(const std::string& uri, std::string* error) {
    // Every wait on the database is bounded: the connection (5 s), a peer that went
    // silent over TCP (keepalives, and 30 s of unacknowledged data), a statement (30 s,
    // set below). These come before dbname, so that the URI's own values override them.
    const std::array<const char*, 9> keys = {"connect_timeout",
                                             "keepalives_idle",
                                             "keepalives_interval",
                                             "keepalives_count",
                                             "tcp_user_timeout",
                                             "application_name",
                                             "dbname",
                                             nullptr,
                                             nullptr};
    const std::array<const char*, 9> values = {
        "5", "10", "5", "3", "30000", "borvane-line", uri.c_str(), nullptr, nullptr};
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (conn == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        *error = PQerrorMessage(conn);
        while (!error->empty() && error->back() == '\n') error->pop_back();
        PQfinish(conn);
        return nullptr;
    }
    // The server's notices ("relation already exists, skipping") are no news here.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    std::unique_ptr<Connection> connection(new Connection(conn));
    // Times the server formats (received) and bare dates in filters are UTC.
    Result set = connection->ExecScript("SET TimeZone TO 'UTC'; SET statement_timeout TO '30s'");
    if (!set.ok()) {
        *error = set.error();
        return nullptr;
    }
    return connection;
}

Connection::~Connection() {
    PQfinish(conn_);
}

Result Connection::Exec(const std::string& sql, const std::vector<Param>& params, Plans plans) {
    // The session's setting changes only when a statement asks for the other one, so that
    // a connection that serves the same kind of statement pays no round trip for it.
    const bool serial = plans == Plans::kAsSet ? serial_ : plans == Plans::kSerial;
    if (serial != serial_) {
        Result set = ExecScript(serial ? "SET max_parallel_workers_per_gather TO 0"
                                       : "RESET max_parallel_workers_per_gather");
        if (!set.ok()) return set;
        serial_ = serial;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    return Finish(r);
}

Result Connection::ExecScript(const char* sql) {
    return Finish(PQexec(conn_, sql));
}

Result Connection::Finish(PGresult* r) {
    ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Result(r, "", false);
    std::string error = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    if (error.empty()) error = "the statement failed";
    // A server shutting down answers with an admin shutdown error before the connection
    // drops; both mean "try again on another connection".
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    bool lost = broken() || (state != nullptr && std::string(state).rfind("57P", 0) == 0);
    return Result(r, error, lost);
}

Pool::Pool(std::string uri, size_t size, std::chrono::milliseconds wait)
    : uri_(std::move(uri)), wait_(wait), slots_(size) {}

std::optional<size_t> Pool::Take() {
    std::unique_lock lock(mutex_);
    std::optional<size_t> found;
    auto free_slot = [&] {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].busy) {
                found = i;
                return true;
            }
        }
        return false;
    };
    if (!freed_.wait_for(lock, wait_, free_slot)) return std::nullopt;
    slots_[*found].busy = true;
    return found;
}

void Pool::Give(size_t index) {
    {
        std::lock_guard lock(mutex_);
        slots_[index].busy = false;
    }
    freed_.notify_one();
}

Result Pool::Run(const std::string& sql, const std::vector<Param>& params, Plans plans) {
    std::optional<size_t> index = Take();
    if (!index) return Result(nullptr, "every database connection is busy", true);
    // The slot is ours alone until Give, so its connection is used without the lock.
    std::unique_ptr<Connection>& conn = slots_[*index].conn;
    Result result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!conn || conn->broken()) {
            conn.reset();
            std::string error;
            conn = Connection::Open(uri_, &error);
            if (!conn) {
                result = Result(nullptr, "the database is unreachable: " + error, true);
                break;
            }
        }
        result = conn->Exec(sql, params, plans);
        if (!result.connection_lost()) break;
        conn.reset();
    }
    Give(*index);
    return result;
}

}  // namespace line
