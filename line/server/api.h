// The HTTP interface under /api/v1/: records in (POST /records), records and the summary
// out (GET /records, GET /summary), and the health check (GET /healthz).
#pragma once

#include <httplib.h>

#include <cstddef>

#include "database.h"

namespace line {

struct ApiOptions {
    bool open_read = false;             // GET /records and /summary without a viewer token
    size_t max_body = 4 * 1024 * 1024;  // bytes; a longer request body is refused with 413
};

// Installs the routes, the body limit, the error replies and the request log (method, path,
// status and time; never a header, so never a token) on server. pool outlives server.
void InstallApi(httplib::Server& server, Pool& pool, const ApiOptions& options);

}  // namespace line
