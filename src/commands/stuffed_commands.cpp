#include "commands/stuffed_commands.h"

#include <cctype>
#include <string>

#include "core/clients.h"
#include "core/common.h"
#include "menu/menu_prompt.h"

namespace {

std::string_view skip_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// The first word (up to a blank), and s moved behind it and its blanks.
std::string_view take_word(std::string_view& s)
{
    std::size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t')
        ++n;
    std::string_view word = s.substr(0, n);
    s = skip_blanks(s.substr(n));
    return word;
}

// The game consoles compare command names without case.
bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_proxy_mark(char c)
{
    return c == '.' || c == ',';
}

bool reaches_proxy(std::string_view command, int depth);

// Every command of a text that the console splits at ';' and line breaks.
bool any_reaches_proxy(std::string_view text, int depth)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ';' || text[i] == '\n' || text[i] == '\r') {
            if (reaches_proxy(text.substr(start, i - start), depth))
                return true;
            start = i + 1;
        }
    return false;
}

bool reaches_proxy(std::string_view command, int depth)
{
    std::string_view s = skip_blanks(command);
    if (!s.empty() && s.front() == '"')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    // A bare dot command: the game client forwards it as it stands.
    if (is_proxy_mark(s.front()))
        return true;
    std::string_view word = take_word(s);
    if (same_word(word, "cmd"))
        word = take_word(s);
    if (same_word(word, "say") || same_word(word, "say_team")) {
        if (!s.empty() && s.front() == '"')
            s = skip_blanks(s.substr(1));
        return !s.empty() && is_proxy_mark(s.front());
    }
    // An alias or a key binding runs its text later.
    if (depth < 4 && (same_word(word, "alias") || same_word(word, "bind"))) {
        take_word(s);
        return any_reaches_proxy(s, depth + 1);
    }
    return false;
}

// A "say" (or "cmd say") that the game client will send back as if typed.
bool is_say(std::string_view command)
{
    std::string_view s = skip_blanks(command);
    if (!s.empty() && s.front() == '"')
        s.remove_prefix(1);
    std::string_view word = take_word(s);
    if (same_word(word, "cmd"))
        word = take_word(s);
    return same_word(word, "say");
}

// A stuffed say that reaches the client is no answer to a menu prompt.
void note_says(std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ';' || text[i] == '\n' || text[i] == '\r') {
            if (is_say(text.substr(start, i - start)))
                prompt_note_stuffed_say();
            start = i + 1;
        }
}

} // namespace

bool stuffed_command_reaches_proxy(std::string_view command)
{
    if (client != nullptr && client->server_is_proxy)
        return false;
    return reaches_proxy(command, 0);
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
    return true;
}

bool write_stufftext_without_dot_commands(Message_Writer& w, u8 code, const char* text)
{
    const std::string_view all(text);
    if ((client != nullptr && client->server_is_proxy) || !any_reaches_proxy(all, 0)) {
        note_says(all);
        return false;
    }
    std::string kept;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] != ';' && all[i] != '\n' && all[i] != '\r')
            continue;
        const std::string_view command = all.substr(start, i - start);
        if (!drop_stuffed_dot_command(command)) {
            kept += command;
            kept += all[i];
        }
        start = i + 1;
    }
    const std::string_view rest = all.substr(start);
    if (!rest.empty() && !drop_stuffed_dot_command(rest))
        kept += rest;
    if (!kept.empty()) {
        w.write_byte(code);
        w.write_string(kept);
    }
    return true;
}
