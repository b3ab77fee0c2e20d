/*
 * Makes a folder with a new name under the system's temporary folder by retrying random suffixes,
 * and can copy a tree into it. Everything in it is deleted on destruction. Write and Read move
 * whole files as raw bytes.
 */
#include "support/scratch_dir.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScratchDir::ScratchDir(const std::string& prefix, const std::filesystem::path& copy_from) {
    // A name no other folder has, made by trying: create_directory does not take a folder
    // that exists. (mkdtemp is POSIX only.)
    std::random_device random;
    const auto temp = std::filesystem::temp_directory_path();
    // This makes up to 100 tries. create_directory returns false for a name that exists, so a
    // taken name draws another suffix. Errors land in ec instead of throwing.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        char suffix[16];
        // Eight zero-padded hex digits, e.g. 0x1a2b gives "-00001a2b".
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(temp / (prefix + suffix), ec)) {
            path_ = temp / (prefix + suffix);
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot make a scratch folder");
    if (!copy_from.empty()) {
        std::filesystem::copy(copy_from, path_,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Errors are kept in ec, so the destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ScratchDir::Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
