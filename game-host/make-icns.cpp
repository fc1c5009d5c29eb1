// Draws the game host's Dock icon (a rounded tile with a screen and a play mark) and
// writes it as an Apple icon family: RLE images with masks for 16, 32 and 128 pixels,
// PNG images for 256 and 512. Run at build time, so no binary art lives in the tree.
//
//   make-icns <output.icns>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// Colour components and alpha run from 0 to 1. Colour is straight, not multiplied by alpha;
// render() does the weighting.
struct Rgba {
    double r, g, b, a;
};

// Signed distance from a point to the edge of a rounded rectangle: negative inside, 0 on the edge,
// positive outside. hw and hh are half the full width and height, corners included. For the tile's
// centre, qx and qy are both 0 - 0.40 + 0.09 = -0.31, so the result is -0.31 - 0.09 = -0.40.
double roundedRectDistance(double x, double y, double cx, double cy, double hw, double hh, double radius)
{
    const double qx = std::abs(x - cx) - hw + radius;
    const double qy = std::abs(y - cy) - hh + radius;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

bool insideTriangle(double x, double y)
{
    // Play mark pointing right, centred in the screen.
    const double ax = 0.455, ay = 0.385, bx = 0.455, by = 0.555, cx = 0.575, cy = 0.47;
    auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
        return (qx - px) * (ry - py) - (qy - py) * (rx - px);
    };
    // Each value's sign tells which side of one edge the point is on. Accepting all non-positive
    // or all non-negative makes the corner order irrelevant, and points on an edge count as
    // inside.
    const double d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y), d3 = side(cx, cy, ax, ay, x, y);
    return (d1 <= 0 && d2 <= 0 && d3 <= 0) || (d1 >= 0 && d2 >= 0 && d3 >= 0);
}

// Colour of one point of the unit square (y grows downwards).
Rgba sample(double x, double y)
{
    if (roundedRectDistance(x, y, 0.5, 0.5, 0.40, 0.40, 0.09) > 0)
        return {0, 0, 0, 0};
    // The tile spans y 0.1 to 0.9, so t runs from 0 at its top to 1 at its bottom and blends the
    // two gradient colours.
    const double t = (y - 0.1) / 0.8;
    Rgba tile{0.17 + (0.11 - 0.17) * t, 0.75 + (0.25 - 0.75) * t, 0.71 + (0.56 - 0.71) * t, 1};
    const double screen = roundedRectDistance(x, y, 0.5, 0.47, 0.25, 0.17, 0.035);
    // Only a band 0.028 wide just inside the screen's edge is white; the rest of the screen keeps
    // the tile's gradient.
    const bool frame = screen <= 0 && screen > -0.028;
    const bool stand = std::abs(x - 0.5) <= 0.12 && std::abs(y - 0.71) <= 0.018;
    // The neck starts at the screen's lower edge (0.47 + 0.17 = 0.64) and ends at the stand's
    // middle, so the three shapes join without a gap.
    const bool neck = std::abs(x - 0.5) <= 0.025 && y > 0.64 && y < 0.71;
    if (frame || stand || neck || insideTriangle(x, y))
        return {1, 1, 1, 1};
    return tile;
}

// Premultiplied supersampling, then straight RGBA bytes.
Bytes render(int size)
{
    constexpr int grid = 4;
    Bytes pixels(std::size_t(size) * size * 4);
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < grid; ++sy)
                for (int sx = 0; sx < grid; ++sx) {
                    const Rgba c = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size);
                    // Weighting by alpha keeps transparent samples, which are black, from
                    // darkening the tile's rim. With 8 of 16 samples white and the rest
                    // transparent, r / a is still 1 (255), while alpha is 8 / 16, stored as 128.
                    r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
                }
            unsigned char *out = &pixels[(std::size_t(py) * size + px) * 4];
            auto byte = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            // A pixel with no covered sample would divide 0 by 0, so its colour is set to 0.
            out[0] = a > 0 ? byte(r / a) : 0;
            out[1] = a > 0 ? byte(g / a) : 0;
            out[2] = a > 0 ? byte(b / a) : 0;
            out[3] = byte(a / (grid * grid));
        }
    return pixels;
}

void appendBigEndian(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The length counts the data alone, but the checksum covers the type and the data, hence the
// joined copy.
void appendChunk(Bytes &png, const char *type, const Bytes &data)
{
    appendBigEndian(png, std::uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    appendBigEndian(png, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

Bytes png(const Bytes &rgba, int size)
{
    Bytes raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y) * size * 4, rgba.begin() + std::ptrdiff_t(y + 1) * size * 4);
    }
    // length goes in as the buffer's capacity and comes back as the bytes actually used, so the
    // buffer is trimmed afterwards.
    uLongf length = compressBound(uLong(raw.size()));
    Bytes compressed(length);
    if (compress2(compressed.data(), &length, raw.data(), uLong(raw.size()), 9) != Z_OK)
        throw std::runtime_error("zlib failed");
    compressed.resize(length);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian(header, std::uint32_t(size));
    appendBigEndian(header, std::uint32_t(size));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", compressed);
    appendChunk(out, "IEND", {});
    return out;
}

// The icon family's byte-run encoding: n < 0x80 copies n+1 bytes, n >= 0x80 repeats
// the next byte n-125 times (3 to 130).
void appendRunLength(Bytes &out, const Bytes &channel)
{
    // Bytes outside a run collect in literal until a run or the end flushes them in blocks of up
    // to 128. For example 1 2 9 9 9 9 becomes 1 1 2, then 129 9.
    std::size_t i = 0;
    Bytes literal;
    auto flush = [&] {
        for (std::size_t start = 0; start < literal.size(); start += 128) {
            const std::size_t count = std::min<std::size_t>(128, literal.size() - start);
            out.push_back(static_cast<unsigned char>(count - 1));
            out.insert(out.end(), literal.begin() + std::ptrdiff_t(start), literal.begin() + std::ptrdiff_t(start + count));
        }
        literal.clear();
    };
    while (i < channel.size()) {
        std::size_t run = 1;
        // The cap of 130 keeps run + 125 within one byte (255).
        while (i + run < channel.size() && run < 130 && channel[i + run] == channel[i])
            ++run;
        // A run of 2 has no repeat code: 2 + 125 = 127 would be read as a copy.
        if (run >= 3) {
            flush();
            out.push_back(static_cast<unsigned char>(run + 125));
            out.push_back(channel[i]);
            i += run;
        } else {
            literal.push_back(channel[i++]);
        }
    }
    flush();
}

// Stores all red bytes, then green, then blue, each encoded separately so that no run crosses from
// one channel to the next. Alpha is left to alphaMask().
Bytes runLengthRgb(const Bytes &rgba, bool it32Header)
{
    Bytes out;
    // The 128-pixel it32 element carries four zero bytes before its encoded channels.
    if (it32Header)
        out.insert(out.end(), 4, 0);
    for (int c = 0; c < 3; ++c) {
        Bytes channel;
        for (std::size_t p = 0; p < rgba.size(); p += 4)
            channel.push_back(rgba[p + std::size_t(c)]);
        appendRunLength(out, channel);
    }
    return out;
}

Bytes alphaMask(const Bytes &rgba)
{
    Bytes out;
    for (std::size_t p = 3; p < rgba.size(); p += 4)
        out.push_back(rgba[p]);
    return out;
}

void appendElement(Bytes &family, const char *type, const Bytes &data)
{
    family.insert(family.end(), type, type + 4);
    // Unlike a PNG chunk's length, this one includes the 8 bytes of type and length: a 16-pixel
    // mask of 256 bytes is recorded as 264.
    appendBigEndian(family, std::uint32_t(data.size() + 8));
    family.insert(family.end(), data.begin(), data.end());
}
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icns <output.icns>\n");
        return 2;
    }
    Bytes elements;
    // Each pair is a colour element and its mask, in the same order as legacySizes.
    const std::array<std::array<const char *, 2>, 3> legacy = {{{"is32", "s8mk"}, {"il32", "l8mk"}, {"it32", "t8mk"}}};
    const std::array<int, 3> legacySizes = {16, 32, 128};
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        const Bytes pixels = render(legacySizes[i]);
        appendElement(elements, legacy[i][0], runLengthRgb(pixels, legacySizes[i] == 128));
        appendElement(elements, legacy[i][1], alphaMask(pixels));
    }
    appendElement(elements, "ic08", png(render(256), 256));
    appendElement(elements, "ic09", png(render(512), 512));

    Bytes family = {'i', 'c', 'n', 's'};
    appendBigEndian(family, std::uint32_t(elements.size() + 8));
    family.insert(family.end(), elements.begin(), elements.end());

    const std::string output = argv[1];
    // Written beside the target and renamed at the end, so a failed write never leaves a truncated
    // icon under the final name.
    const std::string temporary = output + ".partial";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(family.data(), 1, family.size(), file) == family.size();
    // fclose comes first so the file is closed even after a short write, and because buffered data
    // may fail only then. The rename is reached only when both succeeded.
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
