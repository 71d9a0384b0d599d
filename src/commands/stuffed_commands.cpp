#include "commands/stuffed_commands.h"

#include <cctype>
#include <cstring>
#include <string>

#include "commands/command_tables.h"
#include "commands/command_words.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/menu_prompt.h"

namespace {

bool is_proxy_mark(char c)
{
    return c == '.' || c == ',';
}

bool is_name_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The end of the word behind a command mark, as the proxy reads a dot
// command's name: a blank, a quote or the end of a command ends it.
bool ends_dot_word(char c)
{
    return command_word_separator(c) || c == 0 || c == '"' || c == '\'' || c == ';';
}

// The menu commands a proxy of this kind above stuffs into the client of a
// proxy below: its menu start-up and its menu keys, and the answer of a
// video restart. None is an administrator's.
constexpr std::string_view chain_commands[] = {
    "menu",          "menu_on",       "menu_startup", "menu_startup1", "menu_welcome", "menu_up",
    "menu_down",     "menu_left",     "menu_right",   "menu_select",   "menu_pgup",    "menu_pgdown",
    "menu_home",     "menu_end",      "menu_ins",     "menu_del",      "menu_help",    "menu_proxy-",
    "menu_proxy+",   "menu_back",     "vidrestarted",
};

bool is_chain_command(std::string_view word)
{
    for (std::string_view name : chain_commands)
        if (word == name)
            return true;
    return false;
}

bool names_command_of(const Console_Command* table, int count, std::string_view word)
{
    for (int i = 0; i < count; ++i)
        if (same_command_name(word, table[i].short_name) || same_command_name(word, table[i].long_name))
            return true;
    return false;
}

bool names_proxy_command(std::string_view word)
{
    return names_command_of(proxy_commands.data(), proxy_commands_count, word)
           || names_command_of(q2_proxy_commands.data(), q2_proxy_commands_count, word)
           || names_command_of(qw_proxy_commands.data(), qw_proxy_commands_count, word);
}

// Whether the mark at i can begin a command the client sends: it stands
// at the start of a word (behind a blank, a quote, a separator, another
// mark), or behind a console variable ("$x.banip" with x empty) whose text
// the client puts in front of it. A mark inside a name ("maps/dm4.bsp",
// "quake.net") begins none.
bool mark_opens_word(std::string_view text, std::size_t i)
{
    std::size_t j = i;
    while (j > 0 && is_name_character(text[j - 1]))
        --j;
    return j == i || (j > 0 && text[j - 1] == '$');
}

// Whether the text holds a proxy command behind its mark that the
// client's player must not send unasked: every such command, or, from a
// proxy above, every one but its menu commands.
bool names_forbidden_command(std::string_view text, bool from_proxy_above)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_proxy_mark(text[i]) || !mark_opens_word(text, i))
            continue;
        std::size_t from = i + 1;
        while (from < text.size() && is_proxy_mark(text[from]))
            ++from;
        std::size_t to = from;
        while (to < text.size() && !ends_dot_word(text[to]))
            ++to;
        const std::string_view word = text.substr(from, to - from);
        // A console variable behind the mark can hold any name.
        const bool variable = word.find('$') != std::string_view::npos;
        if (!variable && !names_proxy_command(word))
            continue;
        // A proxy above runs its menu through the client of this one: one
        // mark, the name as it writes it.
        if (from_proxy_above && !variable && from == i + 1 && (i == 0 || !is_proxy_mark(text[i - 1]))
            && is_chain_command(word))
            continue;
        return true;
    }
    return false;
}

bool from_proxy_above()
{
    return client != nullptr && client->server_is_proxy == 1;
}

// Whether the command opens with "say" (or "cmd say"): the game client
// sends it back as if typed.
bool is_say(std::string_view command)
{
    std::size_t pos = 0;
    Command_Word word;
    if (!next_command_word(command, pos, word))
        return false;
    if (same_command_name(word.text, "cmd") && !next_command_word(command, pos, word))
        return false;
    return same_command_name(word.text, "say");
}

bool is_stuffed_separator(char c)
{
    return c == ';' || c == '\n' || c == '\r';
}

// A stuffed say that reaches the client is no answer to a menu prompt.
void note_says(std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || is_stuffed_separator(text[i])) {
            if (is_say(text.substr(start, i - start)))
                prompt_note_stuffed_say();
            start = i + 1;
        }
}

void tell_player_once()
{
    if (client == nullptr || client->stuffed_command_told == 1)
        return;
    client->stuffed_command_told = 1;
    print_to_client(client, "the server tried to run a proxy command in your name: not run\n", print_kind_proxy);
}

} // namespace

bool stuffed_command_reaches_proxy(std::string_view command)
{
    return names_forbidden_command(command, from_proxy_above());
}

bool drop_stuffed_dot_command(std::string_view command)
{
    if (!stuffed_command_reaches_proxy(command)) {
        note_says(command);
        return false;
    }
    const std::string shown(command);
    verbose_print(console_out, "%s Proxy - dot command stuffed by the server not run: %s\n",
                  client != nullptr && client->game == 1 ? "Q2" : "QW", shown.c_str());
    tell_player_once();
    return true;
}

bool write_stufftext_without_dot_commands(Message_Writer& w, u8 code, const char* text)
{
    const std::string_view all(text);
    if (!stuffed_command_reaches_proxy(all)) {
        note_says(all);
        return false;
    }
    // The kept commands with their separators: never longer than the text.
    static char kept[max_datagram + 1];
    std::size_t length = 0;
    auto keep = [&](std::string_view part) {
        const std::size_t n = part.size() < sizeof kept - 1 - length ? part.size() : sizeof kept - 1 - length;
        std::memcpy(kept + length, part.data(), n);
        length += n;
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!is_stuffed_separator(all[i]))
            continue;
        const std::string_view command = all.substr(start, i - start);
        if (!drop_stuffed_dot_command(command))
            keep(all.substr(start, i + 1 - start));
        start = i + 1;
    }
    const std::string_view rest = all.substr(start);
    if (!rest.empty() && !drop_stuffed_dot_command(rest))
        keep(rest);
    kept[length] = 0;
    if (length > 0) {
        w.write_byte(code);
        w.write_string(std::string_view(kept, length));
    }
    return true;
}
