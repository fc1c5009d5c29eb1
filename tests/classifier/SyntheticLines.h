#pragma once

#include "OCRLine.h"

#include <string>
#include <vector>

namespace scenewright::testing {

// A recognised line as the recogniser would report it; by default mid-screen, where
// neither the stage nor the board counter is looked for.
inline OCRLine line(const std::string& text, double x = 0.3, double y = 0.5, double width = 0.2, double height = 0.03)
{
    return makeLine(text, 0.9f, {x, y, width, height});
}

// A line in the top band where the stage counter lives.
inline OCRLine topLine(const std::string& text)
{
    return line(text, 0.45, 0.93, 0.05, 0.03);
}

inline std::vector<OCRLine> lines(std::initializer_list<std::string> texts)
{
    std::vector<OCRLine> out;
    double y = 0.8;
    for (const auto& t : texts) {
        out.push_back(line(t, 0.3, y));
        y -= 0.05;
    }
    return out;
}

} // namespace scenewright::testing
