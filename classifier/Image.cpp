/*
 * Turns PNG input, from a path or a descriptor, into RGBA pixels and cuts rectangles out of them.
 * loadImage and readStandardInput both gather bytes through readBounded; loadImage hands them
 * straight to decodeImage, while a standard-input caller does that itself. decodeImage checks size
 * and signature, then lets decodePng drive libpng, whose errors come back by longjmp and become a
 * ClassifierError only after decodePng has returned. integralCut produces the clipped rectangle
 * that cropImage relies on.
 */
#include "Image.h"

#include "ClassifierError.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scenewright {

// Works in double until the rectangle is clipped, so the casts to int only see values within the
// image. With x 10.4 and width 5.2, the left edge floors to 10 and the right edge, 15.6, rises to
// 16, giving a width of 6.
std::optional<IntegralRect> integralCut(const PixelRect& rect, int imageWidth, int imageHeight)
{
    // NaN would pass through the comparisons below unnoticed and reach a cast to int, so it is
    // refused first.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return std::nullopt;
    const double x0 = std::max(std::floor(rect.x), 0.0);
    const double y0 = std::max(std::floor(rect.y), 0.0);
    const double x1 = std::min(std::ceil(rect.x + rect.width), static_cast<double>(imageWidth));
    const double y1 = std::min(std::ceil(rect.y + rect.height), static_cast<double>(imageHeight));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return IntegralRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Copies row by row without bounds checks, so the rectangle must lie wholly inside the image, as
// one from integralCut for the same image size does.
RgbaImage cropImage(const RgbaImage& image, const IntegralRect& rect)
{
    RgbaImage cut;
    cut.width = rect.width;
    cut.height = rect.height;
    cut.pixels.resize(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height) * 4);
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width) * 4;
    for (int row = 0; row < rect.height; ++row)
        std::memcpy(cut.pixels.data() + static_cast<std::size_t>(row) * rowBytes, image.pixel(rect.x, rect.y + row), rowBytes);
    return cut;
}

namespace {

// Invariant: offset never exceeds size, which keeps the subtraction in readFromMemory from
// wrapping below zero.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->offset)
        png_error(png, "unexpected end of data");
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

// libpng requires that an error handler does not return; the 1 makes setjmp in decodePng report a
// failure.
[[noreturn]] void stopDecoding(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Releases libpng's structures on each way out of decodeImage, exceptions included. info is still
// null when creating it failed.
struct ReadSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadSession() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

enum class DecodeOutcome { decoded, undecodable, unsupportedSize };

// Kept free of C++ objects with destructors between setjmp and any longjmp: libpng
// reports errors by jumping back here.
DecodeOutcome decodePng(ReadSession& session, MemoryReader& reader, bool telemetryMode, RgbaImage& image,
                        std::vector<png_bytep>& rows)
{
    png_structp png = session.png;
    png_infop info = session.info;
    // Zero on the first pass; a libpng error further down resumes here with 1. Pixels and row
    // table belong to the caller, so the jump skips no destructor and they are still freed.
    if (setjmp(png_jmpbuf(png)))
        return DecodeOutcome::undecodable;

    png_set_read_fn(png, &reader, readFromMemory);
    // Let any declared size through the header so the size check below can name it;
    // pixel memory is only allocated for the few sizes we accept.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The range is tested before the casts, so a huge declared size cannot turn into a negative
    // int.
    const bool accepted = (width <= 0x7fffffff && height <= 0x7fffffff
                           && isSupportedDimension(static_cast<int>(width), static_cast<int>(height)))
        || (telemetryMode && width == 1920 && height == 1080);
    // Stored before the refusal, because decodeImage puts these numbers into the wrongDimensions
    // error.
    image.width = static_cast<int>(std::min<png_uint_32>(width, 0x7fffffff));
    image.height = static_cast<int>(std::min<png_uint_32>(height, 0x7fffffff));
    if (!accepted)
        return DecodeOutcome::unsupportedSize;

    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // The transforms from here on bring the PNG's colour type to four 8-bit channels. They must be
    // requested before png_read_update_info, which works out the resulting row size.
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Adds opaque alpha only where there is still no alpha channel, so alpha from the file or from
    // tRNS survives.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below are spaced four bytes per pixel, 7680 bytes for a width of 1920; a
    // longer row would overrun its slot.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        return DecodeOutcome::undecodable;

    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    rows.resize(height);
    // These point into image.pixels, so the vector must not be resized until png_read_image is
    // done.
    for (png_uint_32 row = 0; row < height; ++row)
        rows[row] = image.pixels.data() + static_cast<std::size_t>(row) * width * 4;
    png_read_image(png, rows.data());
    return DecodeOutcome::decoded;
}

} // namespace

RgbaImage decodeImage(std::span<const std::uint8_t> bytes, bool telemetryMode)
{
    if (bytes.size() > maximumInputBytes)
        throw ClassifierError::notPNG();
    if (bytes.size() < pngSignature.size() || !std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin()))
        throw ClassifierError::notPNG();

    ReadSession session;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopDecoding, ignoreWarning);
    if (!session.png)
        throw ClassifierError::invalidImage();
    session.info = png_create_info_struct(session.png);
    if (!session.info)
        throw ClassifierError::invalidImage();

    MemoryReader reader{bytes.data(), bytes.size(), 0};
    RgbaImage image;
    std::vector<png_bytep> rows;
    switch (decodePng(session, reader, telemetryMode, image, rows)) {
    case DecodeOutcome::decoded:
        return image;
    case DecodeOutcome::unsupportedSize:
        throw ClassifierError::wrongDimensions(image.width, image.height);
    case DecodeOutcome::undecodable:
        break;
    }
    throw ClassifierError::invalidImage();
}

namespace {

// Reads until end of input; false when more than `limit` bytes are there.
bool readBounded(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes)
{
    std::uint8_t chunk[standardInputChunkBytes];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (count == 0)
            return true;
        // Tested before appending, so the buffer never grows past the limit. Input of exactly
        // `limit` bytes succeeds once the next read returns 0.
        if (bytes.size() + static_cast<std::size_t>(count) > limit)
            return false;
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

RgbaImage loadImage(const std::string& path)
{
    struct stat status {};
    // Only a missing path is settled here; other stat failures fall through to the access and open
    // checks.
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT)
        throw ClassifierError::missingFile(path);
    if (::access(path.c_str(), R_OK) != 0) {
        if (errno == ENOENT)
            throw ClassifierError::missingFile(path);
        throw ClassifierError::unreadableFile(path);
    }
    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        throw ClassifierError::unreadableFile(path);
    // Checks the opened descriptor rather than the path, so type and size belong to what will be
    // read. A directory can be opened read-only and has to be refused here.
    if (::fstat(file.fd, &status) != 0 || S_ISDIR(status.st_mode))
        throw ClassifierError::unreadableFile(path);
    // Anything over the bound is refused without reading it all.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > maximumInputBytes)
        throw ClassifierError::notPNG();
    // Blocking reads from here on; the non-blocking open only kept a FIFO without a writer from stalling the open.
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

    std::vector<std::uint8_t> bytes;
    // st_size is meaningful as a length only for a regular file, and it has just been checked
    // against the bound.
    if (S_ISREG(status.st_mode))
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    bool complete = false;
    try {
        complete = readBounded(file.fd, maximumInputBytes, bytes);
    } catch (const std::system_error&) {
        throw ClassifierError::unreadableFile(path);
    }
    if (!complete)
        throw ClassifierError::notPNG();
    return decodeImage(bytes, false);
}

// Leaves the descriptor open for its owner.
std::vector<std::uint8_t> readStandardInput(int fd)
{
    std::vector<std::uint8_t> bytes;
    if (!readBounded(fd, maximumInputBytes, bytes))
        throw ClassifierError::invalidImage();
    return bytes;
}

} // namespace scenewright
