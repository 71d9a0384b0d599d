#include "quakeworld/prints.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/stuffed_commands.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/userinfo.h"
#include "quakeworld/game_data.h"
#include "messaging/chat.h"
#include "messaging/statistics.h"

char message_buffer[qw_text_buffer_size];
char new_message_buffer[qw_text_buffer_size];
char actual_cmd_buffer[qw_text_buffer_size];

namespace {

// A text buffer that keeps at most 1023 characters and drops the rest.
struct Text_Buffer {
    char* data;
    std::size_t length = 0;
    bool cut = false;  // characters were dropped

    explicit Text_Buffer(char* d) : data(d) { data[0] = 0; }
    void append(std::string_view s)
    {
        std::size_t room = qw_text_buffer_size - 1 - length;
        std::size_t n = s.size() < room ? s.size() : room;
        if (n < s.size())
            cut = true;
        std::memcpy(data + length, s.data(), n);
        length += n;
        data[length] = 0;
    }
    void append(char c) { append(std::string_view(&c, 1)); }
};

bool starts_with(const char* text, std::string_view prefix)
{
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// The decimal number at the start of a text, as the game's atoi reads it.
long decimal(std::string_view value)
{
    char digits[32];
    std::size_t n = value.size() < sizeof digits - 1 ? value.size() : sizeof digits - 1;
    std::memcpy(digits, value.data(), n);
    digits[n] = 0;
    return std::strtol(digits, nullptr, 10);
}

struct Fpd_Line {
    u32 bit;
    const char* text;
};
constexpr Fpd_Line fpd_lines[] = {
    {0x02, "Clock Seconds : disabled\n"},
    {0x20, "Vicinity (%e) : disabled\n"},
    {0x04, "SoundTrigger  : less than 15 seconds\n"},
    {0x80, "Pointing      : disabled\n"},
    {0x200, "Color Forcing : disabled\n"},
};

} // namespace

bool join_print_run(Message_Reader& r, int& level)
{
    Text_Buffer joined(message_buffer);
    // The first message decides the level; a broken one leaves the reader bad.
    Message_Reader probe = r;
    probe.read_byte();
    level = probe.read_byte();
    std::string_view text = probe.read_string();
    r = probe;
    if (probe.bad())
        return true;
    joined.append(text);
    while (text.empty() || text.back() != '\n') {
        if (r.peek_byte() != client->print_code)
            break;
        probe = r;
        probe.read_byte();
        if (probe.read_byte() != level)
            break;
        text = probe.read_string();
        if (probe.bad())
            break;  // the main loop meets the broken message next and stops
        r = probe;
        joined.append(text);
    }
    return !joined.cut;
}

const char* analyse_joined_print(int& level)
{
    if (client->client_is_proxy == 1)
        return message_buffer;
    if (level == 1)
        return parse_death_message(message_buffer);
    if (level == 3) {
        const char* changed = analyse_chat_message(message_buffer);
        if (changed == nullptr)
            return message_buffer;
        level = 2;
        return changed;
    }
    return check_for_trigger(message_buffer, level);
}

const char* analyse_print_message(Message_Reader& r, int& level)
{
    join_print_run(r, level);
    if (r.bad())
        return nullptr;
    return analyse_joined_print(level);
}

namespace {

// A stuffed "fullserverinfo" as the client is to see it: without the
// server's extension key, so that the client expects none of them in the
// plain stream the proxy passes on. A text without the key stays as it is.
const char* fullserverinfo_for_client(const char* cmd)
{
    static char rebuilt[qw_text_buffer_size];
    const char* info = cmd + 15;
    bool offered = false;
    int cursor = 0;
    while (!offered && get_next_userinfo(info, cursor))
        offered = std::strcmp(info_variable, qw_extensions_key) == 0;
    if (!offered)
        return cmd;
    const char* without = set_uservariable(info, qw_extensions_key, nullptr);
    std::snprintf(rebuilt, sizeof rebuilt, "fullserverinfo \"%s\"", without);
    return rebuilt;
}

} // namespace

bool get_next_stuffed_value(const char* text, std::size_t& position, char& separator)
{
    while (text[position] == ' ')
        ++position;
    Text_Buffer cmd(actual_cmd_buffer);
    std::size_t end = position;
    while (text[end] != 0 && text[end] != ';' && text[end] != '\n' && text[end] != '\r')
        ++end;
    cmd.append(std::string_view(text + position, end - position));
    separator = text[end];
    if (separator == 0) {
        position = end;
        return false;
    }
    position = end + 1;
    return true;
}

const char* qw_analyse_stuffed(Message_Reader& r)
{
    Text_Buffer joined(message_buffer);
    bool first = true;
    while (first || r.peek_byte() == client->stufftext_code) {
        Message_Reader probe = r;
        probe.read_byte();
        std::string_view text = probe.read_string();
        if (probe.bad()) {
            if (first)
                r = probe;
            if (first)
                return nullptr;
            break;
        }
        r = probe;
        first = false;
        joined.append(text);
        if (!text.empty() && text.back() == '\n')
            break;
    }

    const QW_Settings& s = qw->settings;
    Text_Buffer rebuilt(new_message_buffer);
    std::size_t position = 0;
    char separator = 0;
    while (get_next_stuffed_value(message_buffer, position, separator)) {
        const char* cmd = actual_cmd_buffer;
        if (starts_with(cmd, "fullserverinfo ")) {
            qw_analyse_serverinfos(cmd + 15);
            cmd = fullserverinfo_for_client(cmd);
        } else if (drop_stuffed_dot_command(cmd)) {
            continue;
        } else if (s.blendfilter && starts_with(cmd, "bf")) {
            continue;
        } else if (s.weaponmodelfilter && starts_with(cmd, "r_drawviewmodel")) {
            continue;
        } else if (s.gllego != 0 && starts_with(cmd, "skins")) {
            cmd = "gl_max_size 256;skins";
        } else if (s.fovfilter && starts_with(cmd, "fov ")) {
            continue;
        }
        // Only whole commands: the client's console would run a cut one.
        if (rebuilt.length + std::strlen(cmd) + 1 > qw_text_buffer_size - 1)
            break;
        rebuilt.append(cmd);
        rebuilt.append(separator);
    }
    return rebuilt.length > 0 ? new_message_buffer : nullptr;
}

void qw_analyse_serverinfo(std::string_view key, std::string_view value, bool quiet)
{
    if (key == "deathmatch") {
        qw->deathmatch = static_cast<u8>(decimal(value));
    } else if (key == "fpd") {
        qw->fpd = static_cast<u32>(decimal(value));
        // A proxy below reads the same serverinfo and reports to its player.
        if (!quiet && client->client_is_proxy == 0)
            qw_analyse_fpd(true);
    } else if (key == "hostname") {
        own_free(&qw->hostname);
        qw->hostname = own_strdup(std::string(value).c_str());
    } else if (key == "status") {
        if (value.starts_with("Standby"))
            qw->kombat_mode = 1;
        else if (value.starts_with("Countdown"))
            qw->kombat_mode = 2;
        else
            qw->kombat_mode = 3;
    } else if (key == "teamplay") {
        qw->teamplay = static_cast<u8>(decimal(value));
    }
}

void qw_analyse_serverinfos(const char* info)
{
    qw->fpd = 0;
    qw->teamplay = 0;
    qw->deathmatch = 0;
    qw->kombat_mode = 0;
    int cursor = 0;
    while (get_next_userinfo(info, cursor))
        qw_analyse_serverinfo(info_variable, info_value, true);
    // A proxy below reads the same serverinfo and tells its player itself:
    // told here as well, the player would read it once per proxy.
    if (qw->kombat_mode != 0 && qw->kombat_mode < 4 && client->client_is_proxy == 0) {
        char line[80];
        std::snprintf(line, sizeof line, "Kombat Teams mod in mode %s detected\n", qw_kombat_team_modes[qw->kombat_mode]);
        print_to_client(client, line, 2);
    }
}

void qw_analyse_fpd(bool changed)
{
    print_to_client(client, changed ? "fpd changed - checking:\n" : "fpd check:\n", print_kind_proxy);
    bool any = false;
    for (const Fpd_Line& l : fpd_lines) {
        if (qw->fpd & l.bit) {
            print_to_client(client, l.text, print_kind_proxy);
            any = true;
        }
    }
    if (!any)
        print_to_client(client, "nothing disabled!\n", print_kind_proxy);
}
