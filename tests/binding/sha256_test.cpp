// SHA-256 of backup files, against the published test vectors.
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(Sha256, FipsVectors) {
    EXPECT_EQ(frontend::support::Sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(frontend::support::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        frontend::support::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million 'a', fed in uneven pieces so that the block boundaries fall anywhere.
    frontend::support::Sha256 hash;
    const std::string as(1000, 'a');
    std::size_t fed = 0;
    for (std::size_t piece = 1; fed < 1000000; piece = piece % 997 + 7) {
        const std::size_t n = std::min({piece, as.size(), 1000000 - fed});
        hash.Update(as.data(), n);
        fed += n;
    }
    const auto digest = hash.Final();
    EXPECT_EQ(frontend::support::HexText(digest.data(), digest.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
