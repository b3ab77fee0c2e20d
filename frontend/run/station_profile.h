// A station set up once: the ports, the options and the files (each with its SHA-256)
// a station runs with, kept in a JSON file that `borvane profile create` writes and
// `--profile FILE` reads. The profile's own SHA-256 names it in every record of a run
// under it.
#pragma once

#include <string>
#include <vector>

namespace frontend::run {

struct ProfileFile {
    std::string path;    // absolute
    std::string sha256;  // lower-case hexadecimal
};

struct StationProfile {
    std::vector<std::string> ports;  // --port words, in order
    int sim = 0;                     // simulated handsets instead of ports (demos, tests)
    int device = 0;                  // the flash device index
    bool turbo = false;
    bool bootcore = false;
    bool verify = true;  // the read-back after each file: on unless the profile says not
    bool accept_bad_checksums = false;
    std::string line_url;            // the line server the station's records go to; empty: none
    int max_passes = 0;              // the station ends once this many handsets passed; 0: no limit
    std::vector<ProfileFile> files;  // in the order given
};

// The profile as the JSON text of its file (ends with a newline).
std::string ProfileText(const StationProfile& profile);

// Reads a profile's text. False with *error naming what is wrong: not JSON, an unknown
// key, a value of the wrong kind, a digest that is not 64 hexadecimal digits, no file.
bool ParseProfile(const std::string& text, StationProfile* out, std::string* error);

// Reads the profile file at path (a small regular file) into *out, with the SHA-256 of
// its bytes in *hash. False with *error naming the file and the cause.
bool ReadProfile(const std::string& path, StationProfile* out, std::string* hash,
                 std::string* error);

}  // namespace frontend::run
