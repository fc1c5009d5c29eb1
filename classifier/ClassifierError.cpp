/*
 * Builds each reportable failure by pairing a kind with its message text. The factories are the
 * way to obtain one, since the constructor they share is private, and two of them add the path
 * they are given to the text.
 */
#include "ClassifierError.h"

#include "Constants.h"

namespace scenewright {

ClassifierError::ClassifierError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description))
{
}

ClassifierError ClassifierError::missingFile(const std::string& path)
{
    return {Kind::missingFile, "file does not exist: " + path};
}

ClassifierError ClassifierError::unreadableFile(const std::string& path)
{
    return {Kind::unreadableFile, "file is not readable: " + path};
}

// Lists the accepted sizes from supportedDimensions, so the message follows that table. For
// 1920x1080 it ends with "3200x1800, 3840x2160; got 1920x1080".
ClassifierError ClassifierError::wrongDimensions(int width, int height)
{
    std::string sizes;
    for (const auto& size : supportedDimensions()) {
        // The separator goes before every size but the first.
        if (!sizes.empty())
            sizes += ", ";
        sizes += size;
    }
    return {Kind::wrongDimensions, "supported 16:9 dimensions are " + sizes + "; got " + dimensionKey(width, height)};
}

ClassifierError ClassifierError::recognitionFailed(const std::string& message)
{
    return {Kind::recognitionFailed, "Vision text recognition failed: " + message};
}

ClassifierError ClassifierError::invalidArguments()
{
    return {Kind::invalidArguments, "expected exactly one PNG path"};
}

ClassifierError ClassifierError::notPNG()
{
    return {Kind::notPNG, "input is not a PNG file"};
}

ClassifierError ClassifierError::invalidImage()
{
    return {Kind::invalidImage, "PNG cannot be decoded"};
}

} // namespace scenewright
