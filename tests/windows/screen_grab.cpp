/*
 * Captures a rectangle of the screen through GDI into an RgbImage and writes it as a PNG without a
 * compression library. EncodePng builds the signature and the IHDR, IDAT and IEND chunks, and
 * wraps the unfiltered scanlines in a zlib stream of stored deflate blocks. PutChunk frames each
 * chunk with its big-endian length and a CRC-32 from Crc32. WritePng refuses an empty image, which
 * is what GrabScreen returns for an empty area or a failed capture.
 */
#include "screen_grab.h"

#include <array>
#include <cstdio>

namespace kestrin::win32 {

namespace {

// Table-driven reflected CRC-32, the form PNG chunks use; the table is built once, on the first
// call. Inverting before and after lets a previous result be passed back as crc to continue over
// more bytes.
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Big-endian, as PNG stores its integers: 13 goes out as 00 00 00 0D.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts only the data, while the CRC covers the four type bytes plus the data, hence
// the combined body. Empty data, as for IEND, gives length 0 and the CRC of the type alone.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutU32(out, Crc32(body.data(), body.size()));
}

}  // namespace

RgbImage GrabScreen(const RECT& area) {
    RgbImage image;
    image.width = static_cast<int>(area.right - area.left);
    image.height = static_cast<int>(area.bottom - area.top);
    // A zero or inverted rectangle gives an empty image instead of asking GDI for a zero-sized
    // bitmap.
    if (image.width <= 0 || image.height <= 0) return {};
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;  // top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // At 32 bits per pixel each row is 4-byte aligned with no padding, so pixel i starts at byte
    // i*4 and its bytes are blue, green, red, unused.
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
        // BitBlt draws into whatever bitmap is selected into the memory DC, so it is selected here
        // and deselected again before DeleteObject.
        const HGDIOBJ old = SelectObject(memory, bitmap);
        // CAPTUREBLT also copies layered windows over the area.
        BitBlt(memory, 0, 0, image.width, image.height, screen, area.left, area.top,
               SRCCOPY | CAPTUREBLT);
        // GDI may batch the blit, so flushing makes bits hold the copied pixels before they are
        // read.
        GdiFlush();
        const auto* bgra = static_cast<const uint8_t*>(bits);
        // Widened before multiplying so that a large area cannot overflow int.
        const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
        image.pixels.resize(count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            image.pixels[i * 3] = bgra[i * 4 + 2];
            image.pixels[i * 3 + 1] = bgra[i * 4 + 1];
            image.pixels[i * 3 + 2] = bgra[i * 4];
        }
        SelectObject(memory, old);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // A failed bitmap creation leaves pixels empty; the caller then gets a zero-sized image, never
    // a size without pixels.
    if (image.pixels.empty()) return {};
    return image;
}

std::vector<uint8_t> EncodePng(const RgbImage& image) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(image.width));
    PutU32(header, static_cast<uint32_t>(image.height));
    // Bit depth 8 and colour type 2 for RGB, then the compression, filter and interlace methods,
    // all 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    PutChunk(out, "IHDR", header);

    // The scanlines, each after its filter byte (0, none).
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        const auto* line = image.pixels.data() + row * y;
        raw.insert(raw.end(), line, line + row);
    }
    // A zlib stream of stored blocks of at most 65535 bytes, then the Adler-32 of raw.
    std::vector<uint8_t> z = {0x78, 0x01};
    // The raw.empty() term makes an empty raw still emit one final zero-length block. For 70000
    // bytes of raw this gives a 65535-byte block, then a final 4465-byte one.
    for (std::size_t at = 0; at < raw.size() || raw.empty(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        // BFINAL sits in the low bit with BTYPE 00 (stored); the rest of the byte pads to the byte
        // boundary that stored data needs.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        // LEN then NLEN, its one's complement, each little-endian, unlike the big-endian PNG
        // fields.
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        if (last) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        // 65521 is the Adler-32 modulus; because a starts at 1, an empty raw gives a checksum of
        // 1.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutU32(z, (b << 16) | a);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

bool WritePng(const std::string& path, const RgbImage& image) {
    if (image.pixels.empty()) return false;
    const std::vector<uint8_t> png = EncodePng(image);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // The file is closed even after a short write, and success needs both the write and the close.
    return std::fclose(file) == 0 && written;
}

}  // namespace kestrin::win32
