// How the command-line programs write names and messages: a path's text,
// and the escapes that keep a terminal line, a JSON string or a CSV field
// intact whatever bytes a file name holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brevolt::cli {

// A path's text: UTF-8 where the name is valid UTF-8, its own bytes where not.
std::string PathText(const std::filesystem::path& path);

// Text for a terminal line: control characters, which would break the
// line or the terminal, are shown as \xNN.
std::string TerminalSafe(std::string_view text);

// A JSON string literal. Bytes that are not valid UTF-8 become the escapes
// \udc80 to \udcff (the surrogateescape convention), so the line stays valid
// UTF-8 and the original bytes can be restored.
std::string JsonString(std::string_view utf8);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace brevolt::cli
