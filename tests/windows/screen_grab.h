// Screen grabs for the screenshot driver: a part of the screen as a PNG file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::win32 {

// An RGB image, 3 bytes per pixel, rows top down.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The part area of the screen, as the screen's device context shows it now.
RgbImage GrabScreen(const RECT& area);

// The PNG encoding of an image (8-bit RGB, deflate's stored blocks: no compression, no
// dependency beyond this file).
std::vector<uint8_t> EncodePng(const RgbImage& image);

// Writes the PNG of the image to path; false when the file cannot be written.
bool WritePng(const std::string& path, const RgbImage& image);

}  // namespace kestrin::win32
