#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sim {

// One command a stand-in answers: the words that name it ("emu kill", "pm path"), the
// fault step that can replace it, and its handler, which gets the arguments after the words.
template <typename Context>
struct Command {
    std::string_view words;
    std::string_view step;
    int (*run)(Context &context, std::span<const std::string> arguments);
};

// The command whose words begin `arguments` (the longest such), and how many words it took.
template <typename Context, size_t N>
const Command<Context> *findCommand(const Command<Context> (&table)[N], std::span<const std::string> arguments,
                                    size_t &wordCount)
{
    const Command<Context> *best = nullptr;
    wordCount = 0;
    for (const auto &command : table) {
        size_t count = 0;
        bool matches = true;
        std::string_view rest = command.words;
        while (matches && !rest.empty()) {
            const auto space = rest.find(' ');
            const std::string_view word = rest.substr(0, space);
            matches = count < arguments.size() && arguments[count] == word;
            ++count;
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        if (matches && count > wordCount) {
            best = &command;
            wordCount = count;
        }
    }
    return best;
}

}
