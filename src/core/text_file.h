// Line reading for the proxy's table files (model names, death messages,
// address lists) and the escaping of their lines for the console.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Reads the file line by line: LF ends a line, CR is dropped, and a line
// ends after line_max characters (the rest is read as the next line). Each
// line, the last one also without a line end, goes to on_line, which
// returns false to stop reading. False when the file cannot be opened.
bool read_text_lines(const char* file_name, std::size_t line_max, const std::function<bool(const std::string&)>& on_line);

// As read_text_lines, and on_part learns whether the file's line goes on
// behind the part (it was cut after line_max characters): the parts of one
// long line can be told from lines of their own.
bool read_text_line_parts(const char* file_name, std::size_t line_max,
                          const std::function<bool(const std::string& part, bool cut)>& on_part);

// A line of a file as the console may show it: a tab as "\t", every other
// control character as "\xNN", never sent to the terminal as it is; at most
// max_shown characters of the line, then "...".
std::string console_safe_text(const char* text, std::size_t max_shown);
