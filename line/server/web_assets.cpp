#include "web_assets.h"

#include <string>

namespace line {

namespace {

// Only this server's own files and API: no inline script or style, no other origin, no
// framing by another page.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

}  // namespace

void InstallWebAssets(httplib::Server& server) {
    for (const WebAsset& asset : WebAssets()) {
        // The library takes a pattern: a file name's dot is meant literally.
        std::string pattern;
        for (const char* c = asset.path; *c != '\0'; ++c) {
            if (*c == '.') pattern += '\\';
            pattern += *c;
        }
        server.Get(pattern, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", kPolicy);
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            // A new server version brings new files; the browser asks again each load.
            res.set_header("Cache-Control", "no-cache");
            res.set_content(asset.text, asset.content_type);
        });
    }
}

}  // namespace line
