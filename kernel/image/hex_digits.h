// Hexadecimal digits of S-record text: the value of one digit, and the decoding of digit
// pairs into bytes. Decoding is most of the work of a conversion, so it is inline and
// takes as many characters per step as the machine allows: 32 with SSE2 (every x86-64
// machine has it), 8 in a 64-bit word otherwise and for what is left of a record.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace borvane::image {

// What a character that is not a hexadecimal digit decodes to. Upper- and lower-case
// digits are both accepted.
inline constexpr uint8_t kBadDigit = 0x10;

namespace hex {

constexpr std::array<uint8_t, 256> MakeValueTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kBadDigit;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
    return table;
}

inline constexpr std::array<uint8_t, 256> kValue = MakeValueTable();

static_assert(std::endian::native == std::endian::little,
              "the word decoders read characters as a little-endian word");

inline constexpr uint64_t kEachByte = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of x (all bytes below 0x80) that lies in [lo, hi].
inline uint64_t InRange(uint64_t x, uint8_t lo, uint8_t hi) {
    return (x + kEachByte * (0x80 - lo)) & ~(x + kEachByte * (0x7F - hi)) & kHighBits;
}

// Decodes 8 hexadecimal characters into 4 bytes, all characters checked at once.
inline bool DecodeHex8(const char* p, uint8_t* out) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    const uint64_t is_digit = InRange(x, '0', '9');
    const uint64_t is_letter = InRange(x | (kEachByte * 0x20), 'a', 'f');
    const bool valid = (x & kHighBits) == 0 && (is_digit | is_letter) == kHighBits;
    // Byte values: the low nibble, plus 9 for letters ('A' = 0x41 -> 1 + 9).
    uint64_t v = (x & (kEachByte * 0x0F)) + (is_letter >> 7) * 9;
    // Characters come first-digit-first: pair them into bytes, then close the gaps.
    v = ((v & 0x00FF00FF00FF00FFull) << 4) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
    const uint32_t bytes = static_cast<uint32_t>(v);
    std::memcpy(out, &bytes, sizeof bytes);
    return valid;
}

#if defined(__SSE2__)
// 16 characters into 8 bytes, one in the low half of each 16-bit lane. The lanes of
// `bad` that hold a character that is not a digit become non-zero.
inline __m128i DecodeHex16(__m128i x, __m128i& bad) {
    // Unsigned distances into the ranges: a digit's value, and a letter's value - 10
    // (upper case folded onto lower case); every other character, from 0x80 up too, is
    // beyond both ranges.
    const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i beyond = _mm_min_epu8(_mm_subs_epu8(digit, _mm_set1_epi8(9)),
                                        _mm_subs_epu8(letter, _mm_set1_epi8(5)));
    bad = _mm_max_epu8(bad, beyond);
    // Of a digit, `letter + 10` is above 0xD0, of a letter `digit` above 0x10.
    const __m128i v = _mm_min_epu8(digit, _mm_add_epi8(letter, _mm_set1_epi8(10)));
    // Each lane holds a pair, first digit in its low byte: first << 4 | second.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(v, 4), _mm_srli_epi16(v, 8));
    return _mm_and_si128(pairs, _mm_set1_epi16(0x00FF));
}
#endif

}  // namespace hex

// Decodes the 8 hexadecimal characters at p, most significant first, into *value. False
// when any of them is not a hexadecimal digit (*value is then meaningless).
inline bool DecodeHex32(const char* p, uint32_t* value) {
#if defined(__SSE2__)
    // One step of the wide decoder on the 8 characters; the 8 zero bytes above them decode
    // as bad lanes, which are not looked at.
    __m128i bad = _mm_setzero_si128();
    const __m128i pairs =
        hex::DecodeHex16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), bad);
    const bool valid = (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) & 0xFF) == 0xFF;
    const auto bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(pairs, pairs)));
    *value = __builtin_bswap32(bytes);
    return valid;
#else
    uint8_t a[4];
    const bool valid = hex::DecodeHex8(p, a);
    *value = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
    return valid;
#endif
}

inline uint8_t Digit(char c) {
    return hex::kValue[static_cast<unsigned char>(c)];
}

// Decodes `bytes` bytes from the 2 * bytes hexadecimal characters at p, high digit
// first, into out, and adds the bytes' values to *sum (for the record's checksum: only the
// low byte of *sum is kept exact by every decoder). False
// when any of the characters is not a hexadecimal digit; out and *sum may then hold part
// of the data. Never reads or writes past those characters and bytes. This is the path
// of machines without SSE2, and of the tail of a record on all.
inline bool DecodeHexScalar(const char* p, uint32_t bytes, uint8_t* out, uint32_t* sum) {
    bool valid = true;
    uint32_t i = 0;
    uint32_t total = 0;
    for (; i + 4 <= bytes; i += 4) {
        valid &= hex::DecodeHex8(p + 2 * i, out + i);
        total += uint32_t{out[i]} + out[i + 1] + out[i + 2] + out[i + 3];
    }
    uint8_t bad = valid ? 0 : kBadDigit;
    for (; i < bytes; ++i) {
        const uint8_t hi = Digit(p[2 * i]);
        const uint8_t lo = Digit(p[2 * i + 1]);
        bad |= hi | lo;
        out[i] = static_cast<uint8_t>((hi << 4) | (lo & 0x0F));
        total += out[i];
    }
    *sum += total;
    return (bad & kBadDigit) == 0;
}

// As DecodeHexScalar, with the same result for every input, on the widest steps the
// machine has. A checksum needs only the low byte of the sum, so the bytes are added up
// lane by lane modulo 256, one instruction per 16 bytes, and the lanes once at the end.
// Inlined into the record loop: a call per record costs more than the sum.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool
DecodeHexSum(const char* p, uint32_t bytes, uint8_t* out, uint32_t* sum) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i bad = zero;
    __m128i total = zero;
    uint32_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i + 16));
        const __m128i packed = _mm_packus_epi16(hex::DecodeHex16(a, bad), hex::DecodeHex16(b, bad));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
        total = _mm_add_epi8(total, packed);
    }
    if (i + 8 <= bytes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        const __m128i packed = _mm_packus_epi16(hex::DecodeHex16(a, bad), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), packed);
        total = _mm_add_epi8(total, packed);
        i += 8;
    }
    const __m128i lanes = _mm_sad_epu8(total, zero);
    *sum +=
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(lanes, _mm_srli_si128(lanes, 8))));
    const bool wide_valid = _mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) == 0xFFFF;
    if (i == bytes) return wide_valid;
    return DecodeHexScalar(p + 2 * i, bytes - i, out + i, sum) && wide_valid;
#else
    return DecodeHexScalar(p, bytes, out, sum);
#endif
}

// DecodeHexSum for a caller that needs no sum.
inline bool DecodeHex(const char* p, uint32_t bytes, uint8_t* out) {
    uint32_t sum = 0;
    return DecodeHexSum(p, bytes, out, &sum);
}

inline bool DecodeHexScalar(const char* p, uint32_t bytes, uint8_t* out) {
    uint32_t sum = 0;
    return DecodeHexScalar(p, bytes, out, &sum);
}

}  // namespace borvane::image
