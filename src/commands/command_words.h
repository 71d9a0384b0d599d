// The split of a command line into words, as the game servers read the
// string commands of their clients and as the game clients read the
// commands in their console: words stand between bytes up to the blank
// (tabs, carriage returns and other control bytes count as blanks); a
// word that opens with a double quote runs to the next one and is the text
// between them, separators and all; a line feed ends the command. Every
// place that judges a command by its words takes them from here, so that
// "say" and `"say"` are one command to the proxy as to the server.
#pragma once

#include <cstddef>
#include <string_view>

struct Command_Word {
    std::string_view text;   // the word without its quotes
    std::size_t begin = 0;   // where the word starts in the line, its quote included
    std::size_t end = 0;     // behind the word, its closing quote included
    bool quoted = false;
};

// The word at or after pos (its blanks skipped); pos moves behind it.
// False when the command holds no further word (the end of the line or a
// line feed comes first); pos then stands on that end.
bool next_command_word(std::string_view line, std::size_t& pos, Command_Word& word);

// The first word of the command: its name as the server looks it up ("" for
// a command without words).
std::string_view command_name(std::string_view line);

// The same compared without case, as the game client's console compares
// its commands.
bool same_command_name(std::string_view a, std::string_view b);
