#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Small file helpers; failures throw ToolError naming the path and the system's reason.
std::optional<std::string> readFile(const std::string &path);
// Writes through a temporary file and a rename, so readers never see half a file.
void writeFileAtomically(const std::string &path, std::string_view content);
void makeDirectories(const std::string &path);
void removeTree(const std::string &path);
void copyFile(const std::string &from, const std::string &to);
bool exists(const std::string &path);
bool isRegularFile(const std::string &path);
bool isDirectory(const std::string &path);
// The size of a file in bytes; throws ToolError when it cannot be read.
long long fileSize(const std::string &path);
// Names of the entries of a folder, sorted; empty when it does not exist.
std::vector<std::string> listDirectory(const std::string &path);
std::string parentPath(const std::string &path);
std::string fileName(const std::string &path);
std::string trimmed(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
// The trimmed value of the first "key=value" line for `key`, if any.
std::optional<std::string> keyValue(std::string_view text, std::string_view key);

}
