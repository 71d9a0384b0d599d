#include "commands/command_tables.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/common.h"

// The rows are searched in this order, short names before long names, and
// the first match wins; a name's place matters (see identify_command).

constexpr std::array<Console_Command, proxy_commands_count> proxy_commands = {{
    {22, "h", "help", 0, 0},
    {23, "hc", "helpconnect", 0, 0},
    {24, "hm", "helpmark", 0, 0},
    {25, "h%", "helpmessage", 0, 0},
    {26, "hmi", "helpmisc", 0, 0},
    {27, "ha", "helpadmin", 0, 0},
    {28, "hf", "helpfont", 0, 0},
    {29, "ht", "helpteam", 0, 0},
    {30, "hh", "helphud", 0, 0},
    {31, "hme", "helpmenu", 0, 0},
    {32, "hq2", "helpquake2", 0, 0},
    {33, "hqw", "helpquakeworld", 0, 0},
    {1, "m_u", "menu_up", 0, 0},
    {2, "m_d", "menu_down", 0, 0},
    {3, "m_l", "menu_left", 0, 0},
    {4, "m_r", "menu_right", 0, 0},
    {5, "m_s", "menu_select", 0, 0},
    {6, "m_pu", "menu_pgup", 0, 0},
    {7, "m_pd", "menu_pgdown", 0, 0},
    {8, "m_h", "menu_home", 0, 0},
    {9, "m_e", "menu_end", 0, 0},
    {10, "m_ins", "menu_ins", 0, 0},
    {11, "m_del", "menu_del", 0, 0},
    {0, "me", "menu", 0, 0},
    {16, "me_o", "menu_on", 0, 0},
    {12, "mp+", "menu_proxy+", 0, 0},
    {13, "mp-", "menu_proxy-", 0, 0},
    {19, "m_w", "menu_welcome", 0, 0},
    {20, "mi", "menuinfo", 0, 0},
    {21, "sme", "smartmenu", 1, 0},
    {14, "m_he", "menu_help", 0, 0},
    {15, "m_b", "menu_back", 0, 0},
    {17, "bm", "bindmenu", 0, 0},
    {18, "bmkp", "bindmenu_kp", 0, 0},
    {57, "s", "say", 1, 0},
    {58, "e", "echo", 1, 0},
    {59, "f", "follow", 1, 0},
    {60, "o", "observe", 1, 0},
    {61, "os", "observestop", 1, 0},
    {34, "m", "mark", 1, 1},
    {35, "sm", "showmark", 0, 0},
    {36, "dm", "deletemark", 0, 1},
    {37, "lip", "listips", 0, 0},
    {38, "aip", "allowip", 1, 1},
    {39, "bip", "banip", 1, 1},
    {40, "dip", "deleteip", 1, 1},
    {41, "cip", "clearips", 0, 1},
    {44, "a", "admin", 1, 0},
    {45, "ap", "adminpwd", 1, 1},
    {48, "fwip", "forwardingip", 1, 1},
    {49, "q2hb", "q2heartbeat", 1, 1},
    {50, "qwhb", "qwheartbeat", 1, 1},
    {51, "shb", "sendheartbeat", 0, 1},
    {52, "k", "kick", 1, 1},
    {53, "b", "ban", 1, 1},
    {54, "bc", "bancheck", 0, 1},
    {55, "fw", "firewall", 1, 1},
    {56, "p", "public", 1, 1},
    {46, "ps", "proxystate", 0, 0},
    {47, "lc", "listclients", 0, 0},
    {42, "sl", "scanlocal", 0, 0},
    {43, "ll", "listlocal", 0, 0},
    {62, "g", "groups", 1, 0},
    {63, "st", "soundtrigger", 1, 0},
    {64, "tt", "tooktrigger", 1, 0},
    {65, "mod", "modified", 1, 0},
    {66, "mc", "messagecommands", 1, 0},
    {67, "mct", "msgcmdtoken", 1, 0},
    {70, "cl", "clock", 1, 0},
    {71, "clp", "clockpos", 1, 0},
    {72, "clc", "clockcolor", 1, 0},
    {78, "cc", "cchat", 1, 0},
    {73, "ccp", "cchatpos", 1, 0},
    {74, "ccw", "cchatwrap", 1, 0},
    {76, "ccc", "cchatcentered", 1, 0},
    {77, "ccl", "cchatlines", 1, 0},
    {79, "cca", "cchatall", 1, 0},
    {75, "cct", "cchattime", 1, 0},
    {82, "ct", "chattime", 1, 0},
    {68, "cf", "chatflash", 1, 0},
    {69, "rp", "removeping", 1, 0},
    {83, "dtr", "deathtrigger", 1, 0},
    {84, "rtr", "respawntrigger", 1, 0},
    {85, "ftr", "flagtrigger", 1, 0},
    {86, "wa", "way", 0, 0},
    {80, "scfg", "saveconfig", 0, 0},
    {81, "lcfg", "loadconfig", 0, 0},
    {87, "fp", "floodprotection", 1, 0},
    {88, "lfh", "listfragshelp", 0, 0},
    {89, "alf", "autolistfrags", 1, 0},
    {90, "fcp", "filtercenterprint", 1, 0},
    {91, "sta", "statistics", 1, 0},
    {92, "itr", "intellitriggers", 1, 0},
}};

constexpr std::array<Console_Command, q2_proxy_commands_count> q2_proxy_commands = {{
    {101, "ms", "menu_startup", 0, 0},
    {94, "c", "connect", 1, 0},
    {95, "dc", "disconnect", 0, 0},
    {96, "sc", "stopconnect", 0, 0},
    {97, "rc", "reconnect", 0, 0},
    {98, "sr", "stopresolve", 0, 0},
    {100, "es", "enemyskin", 1, 0},
    {99, "ts", "teamskin", 1, 0},
    {93, "pw", "password", 1, 0},
    {105, "se", "setexplosion", 1, 0},
    {106, "gt", "grenadetrail", 1, 0},
    {108, "mo", "modulate", 1, 0},
    {109, "rt", "rockettrail", 1, 0},
    {121, "r2g", "rocket2grenade", 1, 0},
    {110, "bt", "blastertrail", 1, 0},
    {107, "bf", "bloodfilter", 1, 0},
    {111, "gf", "gibfilter", 1, 0},
    {112, "dbf", "deadbodyfilter", 1, 0},
    {113, "wf", "wavesfilter", 1, 0},
    {102, "ff", "fovfilter", 1, 0},
    {104, "blf", "blendfilter", 1, 0},
    {103, "kf", "kickfilter", 1, 0},
    {114, "r", "record", 1, 1},
    {115, "stp", "stop", 0, 1},
    {116, "er", "easyrecord", 0, 1},
    {117, "vr", "vidrestart", 0, 0},
    {118, "vred", "vidrestarted", 0, 0},
    {119, "sn", "setneed", 1, 0},
    {120, "lf", "listfrags", 0, 0},
}};

constexpr std::array<Console_Command, qw_proxy_commands_count> qw_proxy_commands = {{
    {129, "ms", "menu_startup", 0, 0},
    {130, "ms1", "menu_startup1", 0, 0},
    {122, "c", "connect", 1, 0},
    {123, "dc", "disconnect", 0, 0},
    {124, "sc", "stopconnect", 0, 0},
    {125, "rc", "reconnect", 0, 0},
    {126, "sr", "stopresolve", 0, 0},
    {128, "es", "enemyskin", 1, 0},
    {127, "ts", "teamskin", 1, 0},
    {132, "ec", "enemycolor", 1, 0},
    {131, "tc", "teamcolor", 1, 0},
    {133, "bf", "blendfilter", 1, 0},
    {134, "ff", "fovfilter", 1, 0},
    {139, "wmf", "weaponmodelfilter", 1, 0},
    {140, "gll", "gllego", 1, 0},
    {141, "bw", "bestweapon", 1, 0},
    {135, "df", "damagefilter", 1, 0},
    {136, "cdt", "cdtracks", 1, 0},
    {137, "mf", "muzzleflash", 1, 0},
    {138, "ss", "staticsound", 1, 0},
    {142, "se", "setexplosion", 1, 0},
    {143, "dbf", "deadbodyfilter", 1, 0},
    {144, "swp", "setweaponpriority", 1, 0},
    {145, "sn", "setneed", 1, 0},
    {146, "ar", "autoreport", 1, 0},
    {147, "pbf", "polyblendfilter", 1, 0},
    {148, "lf", "listfrags", 0, 0},
    {149, "fs", "filterswitches", 1, 0},
    {150, "r2g", "rocket2grenade", 1, 0},
}};
int identify_command(const Console_Command* table, int count, int length, char* text, char** args)
{
    if (table == nullptr || text == nullptr || count <= 0)
        return count > 0 ? 2 * count : 0;
    const std::size_t text_length = length < 0 ? 0 : static_cast<std::size_t>(length);
    const std::string_view typed(text, text_length);
    for (int step = 0; step < 2 * count; ++step) {
        const Console_Command& row = table[step < count ? step : step - count];
        const std::string_view name(step < count ? row.short_name : row.long_name);
        if (!typed.starts_with(name))
            continue;
        *args = nullptr;
        if (row.takes_args == 0) {
            if (typed.size() == name.size())
                return step < count ? step : step - count;
            continue;
        }
        std::size_t pos = name.size();
        if (pos < typed.size() && typed[pos] != ' ')
            continue;
        while (pos < typed.size() && typed[pos] == ' ')
            ++pos;
        if (pos < typed.size())
            *args = text + pos;
        return step < count ? step : step - count;
    }
    return 2 * count;
}

namespace {

// Appends to a text of fixed room, cutting what does not fit; the text
// always stays NUL-terminated.
struct Bounded_Text {
    char* data;
    std::size_t room;
    std::size_t used = 0;

    void append(std::string_view s)
    {
        if (room == 0)
            return;
        std::size_t n = s.size();
        if (n > room - 1 - used)
            n = room - 1 - used;
        std::memcpy(data + used, s.data(), n);
        used += n;
        data[used] = 0;
    }
};

// Formats a usage text with the typed word into buffer. The word may itself
// lie in buffer, so the text is built apart and then copied.
void usage_into_buffer(const char* word, std::string_view head, std::string_view tail)
{
    static char built[buffer_size];
    Bounded_Text t{built, sizeof built};
    t.append(head);
    t.append(word != nullptr ? word : "");
    t.append(tail);
    std::memcpy(buffer, built, t.used + 1);
}

int choice_count(const char* const* choices)
{
    int n = 0;
    if (choices != nullptr)
        while (n < 256 && choices[n] != nullptr)
            ++n;
    return n;
}

} // namespace

const char* parse_parameter(const char* text, u8* setting, bool* accepted, bool* changed)
{
    const std::string_view word(text != nullptr ? text : "");
    if (word == "on") {
        *changed = *setting != 1;
        *setting = 1;
        *accepted = true;
        return " enabled\n";
    }
    if (word == "off") {
        *changed = *setting != 0;
        *setting = 0;
        *accepted = true;
        return " disabled\n";
    }
    if (word == "toggle") {
        *accepted = true;
        *changed = true;
        if (*setting == 1) {
            *setting = 0;
            return " disabled\n";
        }
        *setting = 1;
        return " enabled\n";
    }
    *accepted = false;
    *changed = false;
    usage_into_buffer(text, "unknown parameter (", ")!\ntry on, off or toggle...\n");
    return buffer;
}

const char* choice_name(const char* const* choices, u8 value)
{
    return value < choice_count(choices) ? choices[value] : "";
}

const char* parse_parameter_choice(const char* text, u8* value, const char* const* choices, bool* accepted,
                                   bool* changed)
{
    const int count = choice_count(choices);
    const std::string_view word(text != nullptr ? text : "");
    if (word == "toggle") {
        // A stored value outside the list moves to the first name as well.
        const int next = *value + 1;
        *value = next < count ? static_cast<u8>(next) : 0;
        *accepted = true;
        *changed = true;
        return choice_name(choices, *value);
    }
    for (int k = 0; k < count; ++k) {
        if (word == choices[k]) {
            *accepted = true;
            *changed = *value != k;
            *value = static_cast<u8>(k);
            return choices[k];
        }
    }
    *accepted = false;
    static char built[buffer_size];
    Bounded_Text t{built, sizeof built};
    if (word != "choice") {
        t.append("unknown parameter (");
        t.append(word);
        t.append(")!\n");
    }
    t.append("try: toggle or ");
    for (int k = 0; k < count; ++k) {
        t.append(choices[k]);
        t.append(" ");
    }
    t.append("\n");
    std::memcpy(buffer, built, t.used + 1);
    return buffer;
}

const char* bool2text(u8 value)
{
    return value == 1 ? " enabled\n" : " disabled\n";
}

void read_colors_parameter(u8 pair[2], const char* text)
{
    if (text == nullptr)
        text = "";
    if (std::strcmp(text, "off") == 0) {
        pair[0] = pair[1] = 255;
        return;
    }
    // chartolong leaves its cursor on the last character when the number
    // runs to the end; it never leaves it before the text.
    auto read_number = [text](int* pos) {
        long v = chartolong(text, pos);
        if (*pos < 0)
            *pos = 0;
        return static_cast<u8>(static_cast<unsigned long>(v) & 15);
    };
    const int length = static_cast<int>(std::strlen(text));
    int pos = 0;
    if (text[0] == '*') {
        pair[0] = 255;
        const char* comma = std::strchr(text + 1, ',');
        pos = comma != nullptr ? static_cast<int>(comma - text) : length;
    } else {
        pair[0] = read_number(&pos);
        if (pos < length)
            ++pos;
    }
    if (pos < length && text[pos] == ',')
        ++pos;
    if (pos < length && text[pos] == '*')
        pair[1] = 255;
    else if (pos < length)
        pair[1] = read_number(&pos);
    else
        pair[1] = 0;
}
