// borvane-line: the line server. Stations POST their records, viewers read them and the
// summary; PostgreSQL keeps everything, so that several servers can serve one database.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "database.h"
#include "migrations.h"
#include "tokens.h"
#include "web_assets.h"

namespace {

// Printed as it stands for --help or -h. main checks for these before parsing anything else, so
// help works even alongside arguments that would be refused.
constexpr const char* kUsage = R"(usage:
  borvane-line serve --db URI --listen ADDR:PORT [--open-read] [--cert FILE --key FILE]
                     [--pool N] [--threads N] [--max-body BYTES]
  borvane-line migrate --db URI
  borvane-line station add NAME --db URI
  borvane-line station list --db URI
  borvane-line station revoke NAME --db URI
  borvane-line viewer add NAME --db URI
  borvane-line viewer list --db URI
  borvane-line viewer revoke NAME --db URI

The line server: stations send their records with POST /api/v1/records, viewers read
them with GET /api/v1/records and GET /api/v1/summary, GET /api/v1/healthz tells whether
the database is reachable. The records live in PostgreSQL; the server keeps no state of
its own, so several servers can serve one database.

commands:
  serve            brings the schema up to date, then serves HTTP (HTTPS with --cert/--key)
                   until SIGTERM or SIGINT
  migrate          brings the schema up to date and ends
  station add      makes a station and prints its token, once: only its SHA-256 is kept
  station list     lists the stations, when each was made and whether it is revoked
  station revoke   refuses the station's token from now on (its records stay)
  viewer add       makes a reader and prints its token, once
  viewer list, viewer revoke   as for stations

options:
  --db URI         the PostgreSQL database: postgresql://USER@HOST:PORT/DB or a key=value
                   string; without it the environment variable BORVANE_LINE_DB (which keeps a
                   password off the command line)
  --listen ADDR:PORT
                   where to listen, e.g. 127.0.0.1:8080 or [::]:8443; port 0 takes a free
                   one. The address actually taken is printed: "listening on URL"
  --open-read      GET /records and /summary without a viewer token
  --cert FILE      the server's certificate (PEM); with --key, the server speaks HTTPS only
  --key FILE       the certificate's private key (PEM)
  --pool N         database connections (default 8)
  --threads N      request threads (default 32); each open keep-alive connection holds one
  --max-body BYTES the largest request body taken (default 4194304); a larger one is
                   refused with 413 before it is read
  --help           this text
)";

// words keeps the arguments that are not options, in order: words[0] is the command, then a
// subcommand and a name. The defaults match the usage text.
struct Options {
    std::vector<std::string> words;  // the command and its names
    std::string db, listen, cert, key;
    bool open_read = false;
    long pool = 8, threads = 32, max_body = 4 * 1024 * 1024;
};

// Usage errors end with status 2; failures while running end with 1.
int Usage(const std::string& why) {
    std::fprintf(stderr, "borvane-line: %s\n(borvane-line --help tells more)\n", why.c_str());
    return 2;
}

// The whole text must be a decimal integer from 1 to max. Example: "8" passes, while "", "8x", "0"
// and, for --pool, "300" fail and leave *out unchanged.
bool ParseCount(const char* text, long max, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > max) return false;
    *out = v;
    return true;
}

// Reads argv into *options; empty on success, else why not.
std::string ParseArgs(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value, whatever it is, and steps past it.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        // Steps past the next argument only when one exists; otherwise the option fails.
        auto count = [&](long max, long* out) {
            return i + 1 < argc && ParseCount(argv[++i], max, out);
        };
        bool ok = true;
        if (a == "--db") {
            ok = value(&options->db);
        } else if (a == "--listen") {
            ok = value(&options->listen);
        } else if (a == "--cert") {
            ok = value(&options->cert);
        } else if (a == "--key") {
            ok = value(&options->key);
        } else if (a == "--open-read") {
            options->open_read = true;
        } else if (a == "--pool") {
            ok = count(256, &options->pool);
        } else if (a == "--threads") {
            ok = count(1024, &options->threads);
        } else if (a == "--max-body") {
            ok = count(1L << 30, &options->max_body);
        } else if (a.rfind("--", 0) == 0) {
            return "unknown option " + a;
        } else {
            options->words.push_back(a);
        }
        // The message names the option, e.g. "--pool needs a valid value".
        if (!ok) return a + " needs a valid value";
    }
    // The environment is read only when --db was not given or was empty.
    if (options->db.empty()) {
        if (const char* env = std::getenv("BORVANE_LINE_DB")) options->db = env;
    }
    if (options->db.empty()) return "no database: give --db URI or set BORVANE_LINE_DB";
    return "";
}

// Prints the reason itself; callers only test for null.
std::unique_ptr<line::Connection> Connect(const Options& options) {
    std::string error;
    auto conn = line::Connection::Open(options.db, &error);
    if (!conn) std::fprintf(stderr, "borvane-line: cannot reach the database: %s\n", error.c_str());
    return conn;
}

// applied lists the versions this call brought in. Token commands pass tell_version false to skip
// the schema version line.
bool MigrateNow(line::Connection& conn, bool tell_version = true) {
    std::vector<int> applied;
    std::string error = line::Migrate(conn, &applied);
    if (!error.empty()) {
        std::fprintf(stderr, "borvane-line: migration failed: %s\n", error.c_str());
        return false;
    }
    for (int v : applied) std::fprintf(stderr, "borvane-line: applied migration %d\n", v);
    if (tell_version) {
        std::fprintf(stderr, "borvane-line: schema at version %d\n", line::KnownSchemaVersion());
    }
    return true;
}

// station/viewer add|list|revoke.
int TokenCommand(const Options& options, const std::string& role) {
    // w is [role, action] or [role, action, name].
    const std::vector<std::string>& w = options.words;
    if (w.size() < 2) return Usage(role + " needs add, list or revoke");
    const std::string& action = w[1];
    bool named = action == "add" || action == "revoke";
    if (action != "add" && action != "list" && action != "revoke") {
        return Usage("unknown " + role + " command " + action);
    }
    // add and revoke take exactly one name; list takes none.
    if (w.size() != (named ? 3u : 2u)) return Usage(role + " " + action + ": wrong arguments");
    if (named && !line::ValidName(w[2])) {
        return Usage("a " + role + " name is 1 to 64 of A-Z a-z 0-9 . _ -");
    }
    auto conn = Connect(options);
    // Token commands migrate first, so the tokens table exists even on a new database.
    if (!conn || !MigrateNow(*conn, false)) return 1;
    if (action == "list") {
        // Times are printed as UTC in ISO form; an active token's revoked column comes back as ""
        // and prints as "active".
        line::Result r = conn->Exec(
            "SELECT name, to_char(created AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
            "COALESCE(to_char(revoked AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), '') "
            "FROM tokens WHERE role = $1 ORDER BY name",
            {role});
        if (!r.ok()) return std::fprintf(stderr, "borvane-line: %s\n", r.error().c_str()), 1;
        for (int i = 0; i < r.rows(); ++i) {
            std::string revoked = r.text(i, 2);
            std::printf("%s\tcreated %s\t%s\n", r.text(i, 0).c_str(), r.text(i, 1).c_str(),
                        revoked.empty() ? "active" : ("revoked " + revoked).c_str());
        }
        return 0;
    }
    const std::string& name = w[2];
    // Only an active token is updated, so revoking twice is no error. The SELECT that follows
    // tells a name that was never made from one already revoked.
    if (action == "revoke") {
        line::Result r = conn->Exec(
            "UPDATE tokens SET revoked = now() WHERE role = $1 AND name = $2 AND revoked IS NULL",
            {role, name});
        if (!r.ok()) return std::fprintf(stderr, "borvane-line: %s\n", r.error().c_str()), 1;
        line::Result n =
            conn->Exec("SELECT 1 FROM tokens WHERE role = $1 AND name = $2", {role, name});
        if (n.ok() && n.rows() == 0) {
            std::fprintf(stderr, "borvane-line: no %s named %s\n", role.c_str(), name.c_str());
            return 1;
        }
        std::fprintf(stderr, "borvane-line: %s %s revoked\n", role.c_str(), name.c_str());
        return 0;
    }
    // An empty token means the random source failed.
    std::string token = line::NewToken();
    if (token.empty()) {
        std::fprintf(stderr, "borvane-line: the system's random source failed\n");
        return 1;
    }
    // A revoked name may be given a new token; an active one keeps its own.
    line::Result r = conn->Exec(
        "INSERT INTO tokens (role, name, token_sha256) VALUES ($1, $2, $3) "
        "ON CONFLICT (role, name) DO UPDATE SET token_sha256 = EXCLUDED.token_sha256, "
        "created = now(), revoked = NULL WHERE tokens.revoked IS NOT NULL RETURNING name",
        {role, name, line::Sha256Hex(token)});
    // DO UPDATE applies only when the existing row is revoked. An active name is left untouched
    // and RETURNING yields no row, which is what the check below detects.
    if (!r.ok()) return std::fprintf(stderr, "borvane-line: %s\n", r.error().c_str()), 1;
    if (r.rows() == 0) {
        std::fprintf(stderr, "borvane-line: %s %s already exists; revoke it first\n", role.c_str(),
                     name.c_str());
        return 1;
    }
    // The token alone goes to stdout and every message to stderr, so the token can be captured by
    // redirecting stdout.
    std::printf("%s\n", token.c_str());
    std::fprintf(stderr, "borvane-line: %s %s added; the line above is its token, shown only now\n",
                 role.c_str(), name.c_str());
    return 0;
}

// Checks the arguments, migrates the schema, builds the HTTP or HTTPS server with the API and web
// assets, binds, prints the address, then serves until SIGTERM or SIGINT.
int Serve(const Options& options) {
    if (options.listen.empty()) return Usage("serve needs --listen ADDR:PORT");
    if (options.cert.empty() != options.key.empty()) {
        return Usage("--cert and --key go together");
    }
    // The last colon splits off the port, so "[::]:8443" gives host "[::]" and port 8443. Without
    // a colon the port stays -1 and the address is refused.
    size_t colon = options.listen.rfind(':');
    std::string host = options.listen.substr(0, colon);
    long port = -1;
    if (colon != std::string::npos) {
        char* end = nullptr;
        const char* digits = options.listen.c_str() + colon + 1;
        port = std::strtol(digits, &end, 10);
        // Trailing text or a port over 65535 is refused. A negative number fails the port < 0 test
        // below.
        if (end == digits || *end != '\0' || port > 65535) port = -1;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (port < 0 || host.empty()) return Usage("--listen takes ADDR:PORT");

    {
        // The migration connection is closed at the end of this block; the pool opens its own
        // connections.
        auto conn = Connect(options);
        if (!conn || !MigrateNow(*conn)) return 1;
    }

    std::unique_ptr<httplib::Server> server;
    if (!options.cert.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
        if (!tls->is_valid()) {
            std::fprintf(stderr, "borvane-line: cannot use the certificate %s with the key %s\n",
                         options.cert.c_str(), options.key.c_str());
            return 1;
        }
        server = std::move(tls);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // A request waits up to 10 s for a free database connection before the pool gives up.
    line::Pool pool(options.db, static_cast<size_t>(options.pool), std::chrono::seconds(10));
    line::InstallApi(*server, pool, {options.open_read, static_cast<size_t>(options.max_body)});
    line::InstallWebAssets(*server);
    size_t threads = static_cast<size_t>(options.threads);
    // Each request is handled on a thread from a pool of the requested size.
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server->set_keep_alive_max_count(1000);

    // With port 0 the system picks a port, and bind_to_any_port returns it or -1. Otherwise
    // bind_to_port's success is turned into the given port or -1.
    int bound = port == 0                          ? server->bind_to_any_port(host)
                : server->bind_to_port(host, port) ? port
                                                   : -1;
    if (bound < 0) {
        std::fprintf(stderr, "borvane-line: cannot listen on %s\n", options.listen.c_str());
        return 1;
    }
    // An IPv6 host is bracketed again so the printed URL can be used as it stands.
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("borvane-line: listening on %s://%s:%d\n", options.cert.empty() ? "http" : "https",
                shown.c_str(), bound);
    // Flushed at once, so a process reading stdout through a pipe sees the address before serving
    // begins.
    std::fflush(stdout);

    // SIGTERM and SIGINT end the server through a thread that waits for them, since
    // stopping the server is no work for a signal handler.
    std::thread([&server] {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        int sig = 0;
        sigwait(&stop, &sig);
        server->stop();
    }).detach();
    // Blocks here serving requests until server->stop() is called or listening fails.
    bool ok = server->listen_after_bind();
    std::fprintf(stderr, "borvane-line: stopped\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // --help or -h anywhere on the line prints the usage and ends before any other check.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Signals are taken by the waiting thread of Serve; every thread inherits the mask.
    // A peer that closes its socket early must not end the server.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // The mask is set before any thread exists, which is what lets the waiting thread in Serve be
    // the one to receive the signals.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Options options;
    std::string why = ParseArgs(argc, argv, &options);
    if (!why.empty()) return Usage(why);
    if (options.words.empty()) return Usage("no command");
    const std::string& command = options.words[0];
    // serve and migrate take no further words; "serve x" ends as an unknown command.
    if (command == "serve" && options.words.size() == 1) return Serve(options);
    if (command == "migrate" && options.words.size() == 1) {
        auto conn = Connect(options);
        return conn && MigrateNow(*conn) ? 0 : 1;
    }
    // TokenCommand does its own checks of the action and name.
    if (command == "station" || command == "viewer") return TokenCommand(options, command);
    return Usage("unknown command " + command);
}
