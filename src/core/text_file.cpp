#include "core/text_file.h"

#include <cstdio>

bool read_text_line_parts(const char* file_name, std::size_t line_max,
                          const std::function<bool(const std::string& part, bool cut)>& on_part)
{
    std::FILE* f = std::fopen(file_name, "rb");
    if (f == nullptr)
        return false;
    std::string line;
    bool at_end = false;
    bool wanted = true;
    while (!at_end && wanted) {
        const int c = std::fgetc(f);
        at_end = c == EOF;
        if (c == '\r')
            continue;
        if (at_end || c == '\n') {
            wanted = on_part(line, false);
            line.clear();
            continue;
        }
        // A full part is handed over once the line is seen to go on, so a
        // line of exactly line_max characters is one line and not two.
        if (line.size() >= line_max) {
            wanted = on_part(line, true);
            line.clear();
        }
        line.push_back(static_cast<char>(c));
    }
    std::fclose(f);
    return true;
}

bool read_text_lines(const char* file_name, std::size_t line_max, const std::function<bool(const std::string&)>& on_line)
{
    return read_text_line_parts(file_name, line_max, [&](const std::string& part, bool) { return on_line(part); });
}

std::string console_safe_text(const char* text, std::size_t max_shown)
{
    std::string shown;
    std::size_t count = 0;
    for (const char* p = text; *p != 0; ++p, ++count) {
        if (count == max_shown) {
            shown += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\t')
            shown += "\\t";
        else if (c < 32 || c == 127) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else
            shown += static_cast<char>(c);
    }
    return shown;
}
