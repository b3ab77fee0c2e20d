// The line dashboard: one page with its style sheet and script, compiled into the server
// from line/web (embed_web.cmake) and served at / with a policy that lets the page load
// nothing but these files and talk to nothing but this server.
#pragma once

#include <httplib.h>

#include <vector>

namespace line {

struct WebAsset {
    const char* path;          // "/" for the page itself
    const char* content_type;  // with its charset
    const char* text;
};

// The embedded files, written by embed_web.cmake.
const std::vector<WebAsset>& WebAssets();

// Serves every embedded file at its path with GET (and HEAD). The page reads the API with
// the viewer token the person types in; the files themselves need none, since they hold
// no record.
void InstallWebAssets(httplib::Server& server);

}  // namespace line
