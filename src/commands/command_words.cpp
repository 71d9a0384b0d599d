#include "commands/command_words.h"

#include <cctype>

#include "core/common.h"

bool next_command_word(std::string_view line, std::size_t& pos, Command_Word& word)
{
    while (pos < line.size() && line[pos] != '\n' && command_word_separator(line[pos]))
        ++pos;
    if (pos >= line.size() || line[pos] == '\n' || line[pos] == 0)
        return false;
    word.begin = pos;
    if (line[pos] == '"') {
        word.quoted = true;
        const std::size_t open = ++pos;
        while (pos < line.size() && line[pos] != '"' && line[pos] != 0)
            ++pos;
        word.text = line.substr(open, pos - open);
        if (pos < line.size() && line[pos] == '"')
            ++pos;
    } else {
        word.quoted = false;
        const std::size_t open = pos;
        while (pos < line.size() && line[pos] != 0 && !command_word_separator(line[pos]))
            ++pos;
        word.text = line.substr(open, pos - open);
    }
    word.end = pos;
    return true;
}

std::string_view command_name(std::string_view line)
{
    std::size_t pos = 0;
    Command_Word word;
    return next_command_word(line, pos, word) ? word.text : std::string_view();
}

bool same_command_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
