/*
 * Searches the recognised lines for phrases, both inside single lines and across line breaks. The
 * matcher keeps its own lines and joins their compact forms once, and each query brings its phrase
 * into compact form before comparing. hasAny, hasAll and countPresent build on has, while
 * matchedText returns the original text of the lines that match.
 */
#include "EvidenceMatcher.h"

#include "TextNormalization.h"

#include <algorithm>

namespace scenewright {

std::string compactPhrase(std::string_view phrase)
{
    return compactText(normalizedText(phrase));
}

EvidenceMatcher::EvidenceMatcher(std::vector<OCRLine> lines)
    : lines_(std::move(lines))
{
    // Joined without a separator, so a phrase broken over consecutive lines can be found; this
    // depends on the order of the lines.
    for (const auto& line : lines_)
        compactCorpus_ += line.compact;
}

bool EvidenceMatcher::has(std::string_view phrase) const
{
    const std::string p = compactPhrase(phrase);
    // An empty string is found in any text, so without this check an empty phrase would count as
    // present.
    if (p.empty())
        return false;
    for (const auto& line : lines_) {
        if (line.compact.find(p) != std::string::npos)
            return true;
    }
    return compactCorpus_.find(p) != std::string::npos;
}

bool EvidenceMatcher::hasAny(const std::vector<std::string>& phrases) const
{
    return std::any_of(phrases.begin(), phrases.end(), [this](const std::string& p) { return has(p); });
}

bool EvidenceMatcher::hasAll(const std::vector<std::string>& phrases) const
{
    return std::all_of(phrases.begin(), phrases.end(), [this](const std::string& p) { return has(p); });
}

// Counts phrases, not lines: one line holding two of them adds two.
std::size_t EvidenceMatcher::countPresent(const std::vector<std::string>& phrases) const
{
    return static_cast<std::size_t>(std::count_if(phrases.begin(), phrases.end(), [this](const std::string& p) { return has(p); }));
}

std::vector<std::string> EvidenceMatcher::matchedText(const std::vector<std::string>& phrases, std::size_t limit) const
{
    std::vector<std::string> compacts;
    for (const auto& phrase : phrases) {
        std::string c = compactPhrase(phrase);
        if (!c.empty())
            compacts.push_back(std::move(c));
    }
    std::vector<std::string> result;
    if (limit == 0)
        return result;
    for (const auto& line : lines_) {
        // Looks at single lines only, so a phrase that has finds across a line break adds nothing
        // here. Repeated texts are listed once.
        const bool holds = std::any_of(compacts.begin(), compacts.end(),
                                       [&line](const std::string& c) { return line.compact.find(c) != std::string::npos; });
        if (!holds || std::find(result.begin(), result.end(), line.text) != result.end())
            continue;
        result.push_back(line.text);
        if (result.size() >= limit)
            break;
    }
    return result;
}

} // namespace scenewright
