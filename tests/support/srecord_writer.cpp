/*
 * Spells Motorola S-records as text. SRecordLine encodes one record: the byte count, the address
 * most significant byte first, the data and the checksum. S3Records splits a buffer into
 * consecutive S3 lines. Each line's address advances by the bytes already written.
 */
#include "support/srecord_writer.h"

#include <algorithm>

namespace testsupport {

namespace {
// Address width by record type. Any other type, 0, 1, 5 and 9 included, gets 2.
int AddressBytes(int type) {
    switch (type) {
        case 2:
        case 8: return 3;
        case 3:
        case 7: return 4;
        default: return 2;
    }
}
}  // namespace

std::string SRecordLine(int type, uint32_t address, const uint8_t* data, std::size_t n,
                        const SRecordStyle& style) {
    const char* digits = style.lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string line = "S" + std::to_string(type);
    auto put = [&line, digits](unsigned byte) {
        line += digits[(byte >> 4) & 0xF];
        line += digits[byte & 0xF];
    };
    const int address_bytes = AddressBytes(type);
    // The count covers the address, data and checksum bytes. For example, S1 with 3 data bytes
    // gives 2+3+1 = 6, written 06. put keeps only the low byte.
    const unsigned count = static_cast<unsigned>(address_bytes + n + 1);
    put(count);
    unsigned sum = count;
    // Bytes of the address above the type's width are dropped.
    for (int i = address_bytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        put(b);
        sum += b;
    }
    for (std::size_t i = 0; i < n; ++i) {
        put(data[i]);
        sum += data[i];
    }
    // One's complement of the low byte of count+address+data. For example, a sum of 0x13 gives
    // 0xEC.
    put(~sum & 0xFF);
    return line + style.line_end;
}

std::string SRecordLine(int type, uint32_t address, const std::vector<uint8_t>& data,
                        const SRecordStyle& style) {
    return SRecordLine(type, address, data.data(), data.size(), style);
}

std::string S3Records(uint32_t address, const uint8_t* data, std::size_t n, std::size_t per_line,
                      const SRecordStyle& style) {
    std::string text;
    for (std::size_t at = 0; at < n; at += per_line) {
        // The last line takes what remains. For example, 10 bytes at 4 per line give 4, 4, 2.
        const std::size_t k = std::min(per_line, n - at);
        text += SRecordLine(3, address + static_cast<uint32_t>(at), data + at, k, style);
    }
    return text;
}

std::string S3Records(uint32_t address, const std::vector<uint8_t>& data, std::size_t per_line,
                      const SRecordStyle& style) {
    return S3Records(address, data.data(), data.size(), per_line, style);
}

}  // namespace testsupport
