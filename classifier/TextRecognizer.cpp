/*
 * Runs extra recognition passes over two fixed regions of a screenshot and returns their lines in
 * coordinates of the whole image. Each region is laid out in reference-size pixels, scaled to the
 * actual image and cut by recognizeCut. The crop actually taken comes back with the lines, because
 * their boxes are relative to it. A region that yields no crop gives no lines.
 */
#include "TextRecognizer.h"

namespace scenewright {

namespace {

struct CutPass {
    IntegralRect crop;
    std::vector<OCRLine> lines;
};

std::optional<CutPass> recognizeCut(TextRecognizer& recognizer, const RgbaImage& image, const PixelRect& rect)
{
    const auto crop = integralCut(rect, image.width, image.height);
    if (!crop)
        return std::nullopt;
    return CutPass{*crop, recognizer.recognizeText(cropImage(image, *crop))};
}

} // namespace

std::vector<OCRLine> recognizeTopStageText(TextRecognizer& recognizer, const RgbaImage& image)
{
    const double sx = image.width / static_cast<double>(referenceWidth);
    const double sy = image.height / static_cast<double>(referenceHeight);
    auto pass = recognizeCut(recognizer, image, {630 * sx, 0, 800 * sx, 95 * sy});
    if (!pass)
        return {};
    const double w = image.width;
    for (auto& line : pass->lines) {
        const NormalizedRect box = line.boundingBox;
        line.boundingBox = {pass->crop.x / w + box.x * pass->crop.width / w, 0.94, box.width * pass->crop.width / w, 0.04};
    }
    return std::move(pass->lines);
}

std::vector<OCRLine> recognizeBoardOccupancyText(TextRecognizer& recognizer, const RgbaImage& image)
{
    const double sx = image.width / static_cast<double>(referenceWidth);
    const double sy = image.height / static_cast<double>(referenceHeight);
    auto pass = recognizeCut(recognizer, image, {850 * sx, 250 * sy, 850 * sx, 350 * sy});
    if (!pass)
        return {};
    const double w = image.width;
    const double h = image.height;
    const IntegralRect& crop = pass->crop;
    for (auto& line : pass->lines) {
        const NormalizedRect box = line.boundingBox;
        // Boxes count upwards from the bottom, so the crop's lower edge is the base. For a height
        // of 1000 and a crop from 250 to 600, that base is 0.4, and a box at 0.5 lands at 0.4 +
        // 0.5 * 0.35 = 0.575.
        line.boundingBox = {crop.x / w + box.x * crop.width / w, 1 - crop.maxY() / h + box.y * crop.height / h,
                            box.width * crop.width / w, box.height * crop.height / h};
    }
    return std::move(pass->lines);
}

} // namespace scenewright
