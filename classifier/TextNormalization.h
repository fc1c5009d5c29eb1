#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace scenewright {

// Folds quotes, dashes, case, diacritics and width, upper-cases and collapses white space,
// so recognised text and phrases compare the same way.
std::string normalizedText(std::string_view text);

// Keeps only letters, marks and numbers.
std::string compactText(std::string_view text);

// The stage counter ("4-6") in normalised text, as round, hyphen, step.
std::optional<std::string> stageCounter(std::string_view normalized);

// The first units-over-capacity counter at the end of normalised text ("3/4", "3 4").
std::optional<std::pair<int, int>> occupancyCounter(std::string_view normalized);

// Compiles the two counter expressions; a failure stops the program.
void compileExpressions();

} // namespace scenewright
