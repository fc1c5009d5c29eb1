/*
 * Turns a command line into one line of tab-separated text and back. Since tabs and line feeds
 * inside a field are escaped, a raw tab always separates fields and a raw line feed always ends
 * the line.
 */
#include "Journal.h"

namespace sim {
namespace {
void appendEscaped(std::string &line, std::string_view field)
{
    for (char c : field) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}
}

std::string journalLine(std::string_view tool, const std::vector<std::string> &arguments)
{
    std::string line;
    appendEscaped(line, tool);
    for (const auto &argument : arguments) {
        line += '\t';
        appendEscaped(line, argument);
    }
    line += '\n';
    return line;
}

std::vector<std::string> parseJournalLine(std::string_view line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            // Any other escaped character stands for itself, which is how a doubled backslash
            // becomes one. A lone backslash at the line's end is kept.
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}
