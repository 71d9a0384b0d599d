#include "core/text_file.h"

#include <cstdio>

bool read_text_lines(const char* file_name, std::size_t line_max, const std::function<bool(const std::string&)>& on_line)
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
        if (!at_end && c != '\n') {
            line.push_back(static_cast<char>(c));
            if (line.size() < line_max)
                continue;
        }
        wanted = on_line(line);
        line.clear();
    }
    std::fclose(f);
    return true;
}
