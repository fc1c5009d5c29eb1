#pragma once

#include "OCRLine.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scenewright {

// Answers whether phrases appear among recognised lines, comparing compact normalised forms.
class EvidenceMatcher {
public:
    explicit EvidenceMatcher(std::vector<OCRLine> lines);

    const std::vector<OCRLine>& lines() const { return lines_; }
    const std::string& compactCorpus() const { return compactCorpus_; }

    // In one line, or spanning the end of one line and the start of the next.
    bool has(std::string_view phrase) const;
    bool hasAny(const std::vector<std::string>& phrases) const;
    bool hasAll(const std::vector<std::string>& phrases) const;
    std::size_t countPresent(const std::vector<std::string>& phrases) const;

    // Texts of the lines holding one of the phrases, in line order, without repeats,
    // at most `limit`; never across lines.
    std::vector<std::string> matchedText(const std::vector<std::string>& phrases, std::size_t limit) const;

private:
    std::vector<OCRLine> lines_;
    std::string compactCorpus_;
};

std::string compactPhrase(std::string_view phrase);

} // namespace scenewright
