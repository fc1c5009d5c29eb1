/*
 * Builds PNG bytes in memory for tests, in two ways. Well-formed images go through libpng, which
 * hands its output to a callback that appends to a vector; pixels come from the caller's function,
 * and rows with equal keys share one buffer. Images whose header disagrees with their data are put
 * together chunk by chunk, with zlib supplying the checksum and the compression. Either result can
 * then be written to disk as a fixture.
 */
#include "PngBytes.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace scenewright::testing {

namespace {

// libpng calls this for each piece of output; the io pointer is the vector that encodePng
// registered with png_set_write_fn.
void appendToVector(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A null flush callback would select libpng's default, which treats the io pointer as a FILE*, so
// an empty function is passed instead.
void flushNothing(png_structp) {}

// PNG stores integers with the highest byte first: 2560 is 0x00000A00 and is appended as 00 0A
// bytes in the order 00, 00, 0A, 00.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// `type` must have at least four characters. The length field counts the data alone, while the
// checksum covers type and data but not the length, hence the separate body.
void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    appendBigEndian(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

} // namespace

std::vector<std::uint8_t> encodePng(const PngSpec& imageShape)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns nonzero; the
    // error leaves the function as a C++ exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not encode the test image");
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    // Fixtures are mostly flat colour: the cheapest settings keep tests quick.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(imageShape.width), static_cast<png_uint_32>(imageShape.height), imageShape.bitDepth,
                 imageShape.colorType, imageShape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);

    const bool sixteen = imageShape.bitDepth == 16;
    int channels = 0;
    switch (imageShape.colorType) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    case PNG_COLOR_TYPE_PALETTE: channels = 1; break;
    default: throw std::invalid_argument("colour type");
    }

    // Maps a packed colour to its palette position. `alphas` grows in step with `palette`, so the
    // same index serves both.
    std::map<std::uint32_t, int> paletteIndex;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    // A std::map keeps its elements in place when others are added, so the row pointers taken
    // below stay valid as further rows arrive.
    std::map<int, std::vector<std::uint8_t>> rows;
    std::vector<png_bytep> pointers(static_cast<std::size_t>(imageShape.height));
    const int bytesPerSample = sixteen ? 2 : 1;
    for (int y = 0; y < imageShape.height; ++y) {
        // Only the first row with a given key is computed. With the default key of 0, a 1440-row
        // image calls `pixel` for 2560 pixels, and the other 1439 rows point at the same buffer.
        auto [found, added] = rows.try_emplace(imageShape.rowKey(y));
        auto& row = found->second;
        pointers[static_cast<std::size_t>(y)] = nullptr;
        if (!added) {
            pointers[static_cast<std::size_t>(y)] = row.data();
            continue;
        }
        row.reserve(static_cast<std::size_t>(imageShape.width * channels * bytesPerSample));
        for (int x = 0; x < imageShape.width; ++x) {
            const Rgba p = imageShape.pixel(x, y);
            // Writing the byte twice widens it to 16 bits as v * 257, so 255 becomes 65535 and
            // full intensity stays full. Equal bytes also make byte order irrelevant.
            auto put = [&](std::uint8_t v) {
                row.push_back(v);
                if (sixteen)
                    row.push_back(v);
            };
            switch (imageShape.colorType) {
            case PNG_COLOR_TYPE_GRAY: put(p.r); break;
            case PNG_COLOR_TYPE_GRAY_ALPHA: put(p.r); put(p.a); break;
            case PNG_COLOR_TYPE_RGB: put(p.r); put(p.g); put(p.b); break;
            case PNG_COLOR_TYPE_RGB_ALPHA: put(p.r); put(p.g); put(p.b); put(p.a); break;
            case PNG_COLOR_TYPE_PALETTE: {
                // Red is cast first because shifting 255 by 24 does not fit in an int; the other
                // shifts do. Alpha is part of the key, so equal colours with different alpha get
                // separate entries. {1, 2, 3, 255} becomes 0x010203FF.
                const std::uint32_t key = (std::uint32_t(p.r) << 24) | (p.g << 16) | (p.b << 8) | p.a;
                // The current palette size is the index a new colour would get; for a known
                // colour, emplace keeps the earlier index.
                auto [it, isNew] = paletteIndex.emplace(key, static_cast<int>(palette.size()));
                if (isNew) {
                    palette.push_back(png_color{p.r, p.g, p.b});
                    alphas.push_back(p.a);
                }
                // The index is stored in one byte, which is why at most 256 distinct colours are
                // allowed.
                row.push_back(static_cast<std::uint8_t>(it->second));
                break;
            }
            }
        }
        pointers[static_cast<std::size_t>(y)] = row.data();
    }
    // The palette is complete only after all rows are built, and it must be set before
    // png_write_info, which writes these chunks. Transparency is added only if some entry is not
    // opaque.
    if (imageShape.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (std::any_of(alphas.begin(), alphas.end(), [](png_byte a) { return a != 255; }))
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The checksums match the contents, so the header is valid as a chunk and the declared size is
// what stands out. IHDR data is 4 + 4 + 5 = 13 bytes.
std::vector<std::uint8_t> pngWithDeclaredSize(std::uint32_t width, std::uint32_t height, bool withData)
{
    std::vector<std::uint8_t> out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, adaptive filters, not interlaced
    appendChunk(out, "IHDR", header);
    if (withData) {
        // One filter byte and three zero pixels, compressed.
        const std::vector<std::uint8_t> raw(10, 0);
        // compressBound gives the worst-case size; compress then sets packedSize to the bytes
        // really used, and the vector is cut to that.
        std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
        uLongf packedSize = static_cast<uLongf>(packed.size());
        compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
        packed.resize(packedSize);
        appendChunk(out, "IDAT", packed);
    }
    appendChunk(out, "IEND", {});
    return out;
}

// Replaces an existing file; an empty vector leaves an empty file.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace scenewright::testing
