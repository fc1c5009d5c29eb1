#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One journal line: the tool's name and its arguments joined by tabs, each field with
// backslash, tab, newline and carriage return escaped as \\, \t, \n and \r.
std::string journalLine(std::string_view tool, const std::vector<std::string> &arguments);
// The fields of one line (without its line feed); the inverse of journalLine.
std::vector<std::string> parseJournalLine(std::string_view line);

}
