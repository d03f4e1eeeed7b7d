// Screenshots from the screen's device context, compressed with zlib into PNG files.
#include "tests/winui/Screenshot.h"

#include "tests/winui/CrashExit.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

// Every winui program links this file: a crash fails the program rather than hanging it.
const bool crashExitInstalled = InstallExitOnCrash();

// Appends v with its most significant byte first, the order PNG uses for lengths, sizes and
// checksums: 344 (0x158) becomes 00 00 01 58.
void Put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends one PNG chunk: length, four-letter type, data, checksum. The length counts the data
// alone, while the checksum covers type and data, so start is taken after the length has been
// written.
void Chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    Put32(out, static_cast<uint32_t>(crc));
}

}   // namespace

// Gives an empty vector, without calling paint, when a side is not positive or the bitmap cannot
// be made.
std::vector<uint32_t> PaintedPixels(int w, int h, const std::function<void(HDC)>& paint) {
    if (w <= 0 || h <= 0) return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;   // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel a row has no padding bytes, so the bits can be copied below as one run of
    // w * h values.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> pixels;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        paint(memory);
        // GDI may batch drawing calls; the flush makes them land in the bitmap's memory before it
        // is read directly.
        GdiFlush();
        const auto* px = static_cast<const uint32_t*>(bits);
        pixels.assign(px, px + static_cast<size_t>(w) * h);
        // The top byte of a 32-bit BI_RGB pixel carries no colour, so it is cleared to let equal
        // colours compare equal.
        for (uint32_t& p : pixels) p &= 0xFFFFFF;
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

std::vector<uint32_t> ScreenPixels(HWND window, int& w, int& h) {
    RECT r;
    if (window) {
        // An empty rectangle gives zero sizes, then no pixels, and SaveScreenshot returns false.
        if (!GetWindowRect(window, &r)) r = {};
    } else {
        r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    w = r.right - r.left;
    h = r.bottom - r.top;
    return PaintedPixels(w, h, [&](HDC memory) {
        HDC screen = GetDC(nullptr);
        BitBlt(memory, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
        ReleaseDC(nullptr, screen);
    });
}

bool SaveScreenshot(HWND window, const std::string& path) {
    int w = 0, h = 0;
    const std::vector<uint32_t> pixels = ScreenPixels(window, w, h);
    if (pixels.empty()) return false;

    std::vector<unsigned char> raw;
    // A row takes one filter byte and three bytes a pixel: 1033 bytes at a width of 344.
    raw.reserve(static_cast<size_t>(h) * (w * 3 + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);   // no filter
        for (int x = 0; x < w; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
            raw.push_back(static_cast<unsigned char>(p >> 16));
            raw.push_back(static_cast<unsigned char>(p >> 8));
            raw.push_back(static_cast<unsigned char>(p));
        }
    }

    // compressBound gives the worst case; compress then puts the real length into packedSize, and
    // the resize cuts off the rest.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return false;
    packed.resize(packedSize);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    Put32(header, static_cast<uint32_t>(w));
    Put32(header, static_cast<uint32_t>(h));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8-bit RGB
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first in the condition so that it runs after a short write too; buffered bytes
    // that fail to reach the disk make the result false.
    return std::fclose(f) == 0 && ok;
}
