// Line reading for the proxy's table files (model names, death messages).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Reads the file line by line: LF ends a line, CR is dropped, and a line
// ends after line_max characters (the rest is read as the next line). Each
// line, the last one also without a line end, goes to on_line, which
// returns false to stop reading. False when the file cannot be opened.
bool read_text_lines(const char* file_name, std::size_t line_max, const std::function<bool(const std::string&)>& on_line);
