/*
 * Tests the image input path: rounding a rectangle to whole pixels, decoding PNG bytes to RGBA,
 * and reading bytes from a file or descriptor. The PNGs are built in memory, either complete or
 * with a header that declares a size the data does not back up. decodeImage looks at the byte
 * count and signature, then the declared size, then the pixel data, and its message tells which
 * kind of check refused the input, so the tests compare the full text.
 */
#include "ClassifierError.h"
#include "Image.h"
#include "PngBytes.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace scenewright;
using namespace scenewright::testing;

namespace {

// The error `decodeImage` ends with, or "" when it decodes.
std::string decodeError(const std::vector<std::uint8_t>& bytes, bool telemetryMode)
{
    try {
        decodeImage(bytes, telemetryMode);
        return "";
    } catch (const ClassifierError& e) {
        return e.description();
    }
}

// 1920x1080 is not in the list although telemetry mode accepts it, and the message is the same in
// both modes.
const std::string sizeList = "supported 16:9 dimensions are 2560x1440, 2880x1620, 3200x1800, 3840x2160; got ";

PngSpec sized(int width, int height)
{
    PngSpec imageShape;
    imageShape.width = width;
    imageShape.height = height;
    return imageShape;
}

// The process id keeps test processes that run at the same time from using each other's files.
std::filesystem::path temporaryPath(const std::string& name)
{
    return std::filesystem::temp_directory_path() / ("scenewright-image-test-" + std::to_string(::getpid()) + "-" + name);
}

} // namespace

TEST(IntegralCut, RoundsOutwardAndClips)
{
    // Spans 0.5 to 1.5 and 0.25 to 1.25. The start rounds down and the end rounds up, giving 0 to
    // 2 both ways.
    const auto cut = integralCut({0.5, 0.25, 1.0, 1.0}, 100, 100);
    ASSERT_TRUE(cut);
    EXPECT_EQ((std::array{cut->x, cut->y, cut->width, cut->height}), (std::array{0, 0, 2, 2}));
    // The far edges 90 + 40 = 130 and 95 + 30 = 125 are cut to 100, leaving 10 by 5.
    const auto clipped = integralCut({90, 95, 40, 30}, 100, 100);
    ASSERT_TRUE(clipped);
    EXPECT_EQ((std::array{clipped->x, clipped->y, clipped->width, clipped->height}), (std::array{90, 95, 10, 5}));
    // Nothing is left to cut in these three: the first starts past the last column, 99, the next
    // has no width, and the last ends at x -10.
    EXPECT_FALSE(integralCut({100, 0, 10, 10}, 100, 100));
    EXPECT_FALSE(integralCut({10, 10, 0, 10}, 100, 100));
    EXPECT_FALSE(integralCut({-20, 0, 10, 10}, 100, 100));
}

TEST(DecodeImage, SupportedSizesPassTheSizeCheck)
{
    // A size that passes the check goes on to decoding, which fails on the token pixel data.
    for (const auto& [w, h] : {std::pair{2560, 1440}, {2880, 1620}, {3200, 1800}, {3840, 2160}}) {
        EXPECT_EQ(decodeError(pngWithDeclaredSize(w, h), false), "PNG cannot be decoded") << w << "x" << h;
        EXPECT_EQ(decodeError(pngWithDeclaredSize(w, h), true), "PNG cannot be decoded") << w << "x" << h;
    }
    EXPECT_EQ(decodeError(pngWithDeclaredSize(1920, 1080), true), "PNG cannot be decoded");
    const RgbaImage image = decodeImage(encodePng(sized(2560, 1440)), false);
    EXPECT_EQ(image.width, 2560);
    EXPECT_EQ(image.height, 1440);
    // Must hold before the last pixel is read below, since its four bytes end the buffer.
    ASSERT_EQ(image.pixels.size(), std::size_t{2560} * 1440 * 4);
    const auto* p = image.pixel(2559, 1439);
    EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}), (std::array<std::uint8_t, 4>{12, 14, 24, 255}));
}

TEST(DecodeImage, OtherSizesNameTheSizeAnd1080pOnlyFromStandardInput)
{
    EXPECT_EQ(decodeError(encodePng(sized(1920, 1080)), false), sizeList + "1920x1080");
    EXPECT_EQ(decodeError(encodePng(sized(1920, 1080)), true), "");
    // Telemetry mode adds one size and does not lift the check.
    EXPECT_EQ(decodeError(encodePng(sized(1280, 720)), true), sizeList + "1280x720");
    EXPECT_EQ(decodeError(encodePng(sized(1, 1)), false), sizeList + "1x1");
    EXPECT_EQ(decodeError(encodePng(sized(1440, 2560)), false), sizeList + "1440x2560");
}

TEST(DecodeImage, PixelFormatsBecomeStraightRgba)
{
    const auto pattern = [](int x, int y) {
        return (x + y) % 2 ? Rgba{200, 100, 50, 255} : Rgba{10, 20, 30, 128};
    };
    // Formats without alpha expect 255, and the grey rows expect the red value in all three
    // colours. With alpha 128 the colour stays 10, 20, 30; premultiplied it would be about 5, 10,
    // 15.
    struct Case {
        const char* name;
        int colorType;
        int bitDepth;
        bool interlaced;
        Rgba odd;  // expected at (1, 0)
        Rgba even; // expected at (0, 0)
    } cases[] = {
        {"rgb", PNG_COLOR_TYPE_RGB, 8, false, {200, 100, 50, 255}, {10, 20, 30, 255}},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {200, 100, 50, 255}, {10, 20, 30, 128}},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {200, 100, 50, 255}, {10, 20, 30, 128}},
        {"gray", PNG_COLOR_TYPE_GRAY, 8, false, {200, 200, 200, 255}, {10, 10, 10, 255}},
        {"gray_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {200, 200, 200, 255}, {10, 10, 10, 128}},
        {"palette_with_transparency", PNG_COLOR_TYPE_PALETTE, 8, false, {200, 100, 50, 255}, {10, 20, 30, 128}},
        {"interlaced", PNG_COLOR_TYPE_RGB, 8, true, {200, 100, 50, 255}, {10, 20, 30, 255}},
    };
    for (const auto& c : cases) {
        // 1920x1080 (standard input only) is the smallest size the decoder takes.
        PngSpec imageShape = sized(1920, 1080);
        imageShape.colorType = c.colorType;
        imageShape.bitDepth = c.bitDepth;
        imageShape.interlaced = c.interlaced;
        imageShape.pixel = pattern;
        // The pattern depends only on whether x + y is odd, so rows repeat every two lines and y %
        // 2 is enough to tell them apart.
        imageShape.rowKey = [](int y) { return y % 2; };
        const RgbaImage image = decodeImage(encodePng(imageShape), true);
        const auto* odd = image.pixel(1, 0);
        const auto* even = image.pixel(0, 0);
        // 1919 + 1079 = 2998 is even, so the last pixel has the even colour, and an offset of one
        // column or row would show the odd one.
        const auto* last = image.pixel(1919, 1079);
        EXPECT_EQ((std::array{odd[0], odd[1], odd[2], odd[3]}), (std::array{c.odd.r, c.odd.g, c.odd.b, c.odd.a})) << c.name;
        EXPECT_EQ((std::array{even[0], even[1], even[2], even[3]}), (std::array{c.even.r, c.even.g, c.even.b, c.even.a}))
            << c.name;
        EXPECT_EQ((std::array{last[0], last[1], last[2], last[3]}), (std::array{c.even.r, c.even.g, c.even.b, c.even.a}))
            << c.name;
    }
}

TEST(DecodeImage, RejectsWhatIsNotAPng)
{
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    EXPECT_EQ(decodeError({}, false), "input is not a PNG file");
    EXPECT_EQ(decodeError({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, true), "input is not a PNG file");
    EXPECT_EQ(decodeError(jpeg, false), "input is not a PNG file");
    // Over the bound is refused before anything is decoded, signature or not.
    std::vector<std::uint8_t> huge = encodePng(sized(1, 1));
    huge.resize(maximumInputBytes + 1);
    EXPECT_EQ(decodeError(huge, true), "input is not a PNG file");
}

TEST(DecodeImage, BrokenDataIsUndecodable)
{
    const std::vector<std::uint8_t> png = encodePng(sized(2560, 1440));
    EXPECT_EQ(decodeError(std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), false),
              "PNG cannot be decoded");
    // Twenty bytes end after the width in the header, so there is no height and the size message
    // cannot be given.
    EXPECT_EQ(decodeError(std::vector<std::uint8_t>(png.begin(), png.begin() + 20), false), "PNG cannot be decoded");
    // A supported size with far too little pixel data behind it, or none at all.
    EXPECT_EQ(decodeError(pngWithDeclaredSize(2560, 1440), false), "PNG cannot be decoded");
    EXPECT_EQ(decodeError(pngWithDeclaredSize(2560, 1440, false), false), "PNG cannot be decoded");
    // A damaged checksum in the middle of the pixel data.
    std::vector<std::uint8_t> damaged = png;
    // XOR with 0xFF changes the byte whatever its value was.
    damaged[damaged.size() / 2] ^= 0xFF;
    EXPECT_EQ(decodeError(damaged, false), "PNG cannot be decoded");
}

TEST(DecodeImage, HugeDeclaredSizeIsReportedWithoutAllocatingIt)
{
    // As RGBA this would take 100000 x 100000 x 4 bytes, 40 GB, so the size has to be refused from
    // the header before a pixel buffer is made.
    EXPECT_EQ(decodeError(pngWithDeclaredSize(100000, 100000), false), sizeList + "100000x100000");
    EXPECT_EQ(decodeError(pngWithDeclaredSize(2147483647, 2147483647), true), sizeList + "2147483647x2147483647");
    // Beyond what a PNG may declare at all.
    EXPECT_EQ(decodeError(pngWithDeclaredSize(0x80000000u, 16), false), "PNG cannot be decoded");
    // Zero is not a legal PNG side either, so it counts as broken data and not as an unsupported
    // size.
    EXPECT_EQ(decodeError(pngWithDeclaredSize(0, 0), false), "PNG cannot be decoded");
}

TEST(LoadImage, FileErrors)
{
    const auto missing = temporaryPath("missing.png");
    try {
        loadImage(missing.string());
        FAIL();
    } catch (const ClassifierError& e) {
        EXPECT_EQ(e.description(), "file does not exist: " + missing.string());
    }
    // A directory exists but cannot be read as a file, so it gets a message of its own.
    const auto folder = temporaryPath("folder.png");
    std::filesystem::create_directories(folder);
    try {
        loadImage(folder.string());
        FAIL();
    } catch (const ClassifierError& e) {
        EXPECT_EQ(e.description(), "file is not readable: " + folder.string());
    }
    std::filesystem::remove(folder);

    const auto big = temporaryPath("big.png");
    writeFile(big.string(), encodePng(sized(2560, 1440)));
    // Grows a valid PNG to one byte past the bound, so the length alone is the reason for the
    // refusal.
    std::filesystem::resize_file(big, maximumInputBytes + 1);
    try {
        loadImage(big.string());
        FAIL();
    } catch (const ClassifierError& e) {
        EXPECT_EQ(e.description(), "input is not a PNG file");
    }
    std::filesystem::remove(big);
}

TEST(LoadImage, ReadsAFile)
{
    const auto path = temporaryPath("screen.png");
    writeFile(path.string(), encodePng(sized(3200, 1800)));
    const RgbaImage image = loadImage(path.string());
    EXPECT_EQ(image.width, 3200);
    EXPECT_EQ(image.height, 1800);
    std::filesystem::remove(path);
}

TEST(ReadStandardInput, AcceptsExactlyTheBound)
{
    for (const std::size_t size : {maximumInputBytes, maximumInputBytes + 1}) {
        // In memory: a sparse file of that size reads as zeros without touching the disk.
        const int fd = ::memfd_create("scenewright-stdin", 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        if (size == maximumInputBytes) {
            // The zeros are no PNG, which does not matter here: this function only reads, and the
            // signature is left to decoding.
            EXPECT_EQ(readStandardInput(fd).size(), size);
        } else {
            try {
                readStandardInput(fd);
                // FAIL would return from the test and skip the close below.
                ADD_FAILURE() << "read past the bound";
            } catch (const ClassifierError& e) {
                // Too much standard input gives this message, while an oversized file or buffer
                // gives "input is not a PNG file".
                EXPECT_EQ(e.description(), "PNG cannot be decoded");
            }
        }
        ::close(fd);
    }
}

TEST(ReadStandardInput, ReadFailuresAreNotClassifierErrors)
{
    // Opening a directory for reading succeeds but reading from it fails, which gives an I/O error
    // without special setup.
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_THROW(readStandardInput(fd), std::system_error);
    ::close(fd);
}
