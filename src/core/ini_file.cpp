#include "core/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/config.h"
#include "core/text_file.h"
#include "core/udp.h"

char* get_value(const char* key, const char* text, bool lower)
{
    std::size_t key_len = std::strlen(key);
    if (key_len == 0)
        return nullptr;
    for (const char* at = std::strstr(text, key); at != nullptr; at = std::strstr(at + 1, key)) {
        if (at != text && at[-1] != '\n' && at[-1] != '\r')
            continue;
        std::size_t len = 0;
        while (at[len] != 0 && at[len] != '\n' && at[len] != '\r' && len < console_string_buffer_size - 1)
            ++len;
        std::memcpy(console_string_buffer, at, len);
        console_string_buffer[len] = 0;
        char* value = std::strchr(console_string_buffer, '=');
        if (value == nullptr)
            continue;
        ++value;
        while (*value == ' ' || *value == '\t')
            ++value;
        if (*value == 0)
            continue;
        if (lower)
            string_to_lower(value);
        return value;
    }
    return nullptr;
}

u16 read_port(const char* text) { return static_cast<u16>(std::strtol(text, nullptr, 10)); }

namespace {

const char* ini_text = nullptr;

// The line a value was found in, as start-up names it.
std::string found_line() { return console_safe_text(console_string_buffer, 100); }

// A ';' behind a value starts a comment: it goes, with the blanks before
// it. Only for values that can never hold a ';' themselves.
void cut_comment(char* value)
{
    char* comment = std::strchr(value, ';');
    if (comment == nullptr)
        return;
    while (comment > value && (comment[-1] == ' ' || comment[-1] == '\t'))
        --comment;
    *comment = 0;
}

// True when the line found for key begins with key itself, not with a
// longer key it is a prefix of (QW_PROXY finds the line of QW_PROXYPORT
// when that comes first).
bool found_key_itself(const char* key)
{
    const char behind = console_string_buffer[std::strlen(key)];
    return behind == '=' || behind == ' ' || behind == '\t';
}

void read_yes_no(const char* key, u8& flag)
{
    char* v = get_value(key, ini_text, true);
    if (v == nullptr)
        return;
    const std::string line = found_line();
    cut_comment(v);
    if (std::strcmp(v, "yes") == 0)
        flag = 1;
    else if (*v != 0 && std::strcmp(v, "no") != 0 && found_key_itself(key))
        console_print(console_out, "Init - WARNING: %s left %s: '%s' is neither yes nor no\n", key, flag ? "on" : "off",
                      line.c_str());
}

void read_yes_no(const char* key, std::atomic<u8>& flag)
{
    u8 f = flag;
    read_yes_no(key, f);
    flag = f;
}

void read_text(const char* key, char*& target)
{
    const char* v = get_value(key, ini_text, false);
    if (v != nullptr) {
        own_free(&target);
        target = own_strdup(v);
        // A text may hold a ';' of its own (a password, a game parameter),
        // so what looks like a comment stays; the value itself is not shown.
        if (std::strstr(v, " ;") != nullptr || std::strstr(v, "\t;") != nullptr)
            console_print(console_out,
                          "Init - WARNING: the value of %s holds a ';' behind a blank: the text behind it belongs to "
                          "the value, it is no comment\n",
                          key);
    }
}

void read_directory(const char* key, char*& target)
{
    read_text(key, target);
    if (target != nullptr) {
        std::size_t n = std::strlen(target);
        if (n > 0 && (target[n - 1] == '\\' || target[n - 1] == '/'))
            target[n - 1] = 0;
    }
}

// The number of a key by its row of the settings table; false when the
// key is absent or its value is refused (start-up names the refusal).
bool read_number(const char* key, long long& number)
{
    const char* v = get_value(key, ini_text, false);
    if (v == nullptr)
        return false;
    const Number_Range* range = number_range(key);
    if (range == nullptr)
        return false;
    const std::string line = found_line();
    const std::string takes = range_text(*range);
    switch (read_setting_number(*range, v, number)) {
    case Number_Reading::taken:
        return true;
    case Number_Reading::clamped:
        console_print(console_out, "Init - WARNING: '%s' out of range: %s takes %s, %s taken\n", line.c_str(), key,
                      takes.c_str(), std::to_string(number).c_str());
        return true;
    case Number_Reading::out_of_range:
    case Number_Reading::not_a_number:
        break;
    }
    console_print(console_out, "Init - WARNING: '%s' refused: %s takes %s\n", line.c_str(), key, takes.c_str());
    return false;
}

void read_port_key(const char* key, u16& port)
{
    long long n = 0;
    if (read_number(key, n))
        port = static_cast<u16>(n);
}

bool read_address(const char* key, sockaddr_in& addr)
{
    char* v = get_value(key, ini_text, false);
    if (v == nullptr)
        return true;
    cut_comment(v);
    // The parser works on its own copy: the value buffer is reused by look-ups.
    char value[console_string_buffer_size];
    std::snprintf(value, sizeof value, "%s", v);
    return ip_port_to_addr(&addr, value, true);
}

bool read_all_keys()
{
    read_text("STARTER_CONFIG", PROXY_STARTER_CONFIG);
    read_directory("QW_LOCDIR", QW_PROXY_LOCATION_DIR);
    read_directory("Q2_LOCDIR", Q2_PROXY_LOCATION_DIR);
    read_directory("Q3_LOCDIR", Q3_PROXY_LOCATION_DIR);
    read_directory("QW_RECDIR", QW_PROXY_RECORD_DIR);
    read_directory("Q2_RECDIR", Q2_PROXY_RECORD_DIR);
    read_directory("Q3_RECDIR", Q3_PROXY_RECORD_DIR);
    read_directory("QW_GAMEDIR", QW_PROXY_GAME_DIR);
    read_directory("Q2_GAMEDIR", Q2_PROXY_GAME_DIR);
    read_directory("Q3_GAMEDIR", Q3_PROXY_GAME_DIR);
    read_text("QW_GAMEEXE", QW_PROXY_GAME_EXE);
    read_text("QW_GAMEPARAMETER", QW_PROXY_GAME_PARAMETER);
    read_port_key("QW_PROXYPORT", qw_port);
    read_yes_no("QW_PROXY", qw_proxy);
    read_text("Q2_GAMEEXE", Q2_PROXY_GAME_EXE);
    read_text("Q2_GAMEPARAMETER", Q2_PROXY_GAME_PARAMETER);
    read_port_key("Q2_PROXYPORT", q2_port);
    read_yes_no("Q2_PROXY", q2_proxy);
    read_yes_no("PUBLIC", proxy_public);
    read_text("Q3_GAMEEXE", Q3_PROXY_GAME_EXE);
    read_text("Q3_GAMEPARAMETER", Q3_PROXY_GAME_PARAMETER);
    read_port_key("Q3_PROXYPORT", q3_port);
    read_yes_no("Q3_PROXY", q3_proxy);
    static const char* const q2_hb[3] = {"Q2_HEARTBEATIP1", "Q2_HEARTBEATIP2", "Q2_HEARTBEATIP3"};
    static const char* const qw_hb[3] = {"QW_HEARTBEATIP1", "QW_HEARTBEATIP2", "QW_HEARTBEATIP3"};
    for (int i = 0; i < 3; ++i)
        if (!read_address(q2_hb[i], q2_hb_addr[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (!read_address(qw_hb[i], qw_hb_addr[i]))
            return false;
    read_yes_no("QW_MASTER", qw_master);
    read_yes_no("Q2_MASTER", q2_master);
    read_yes_no("KP_MASTER", kp_master);
    read_yes_no("Q3_MASTER", q3_master);
    read_yes_no("HL_MASTER", hl_master);
    read_yes_no("U_MASTER", u_master);
    read_port_key("QW_MASTERPORT", qw_master_port);
    read_port_key("Q2_MASTERPORT", q2_master_port);
    read_port_key("KP_MASTERPORT", kp_master_port);
    read_port_key("Q3_MASTERPORT", q3_master_port);
    read_port_key("HL_MASTERPORT", hl_master_port);
    read_port_key("U_MASTERPORT", u_master_port);
    read_yes_no("MASTERFIREWALL", master_firewalling);
    read_yes_no("EXIT", exit_proxy_with_game);
    long long n = 0;
    if (read_number("EXITAFTER", n))
        PROXY_TIME_TO_EXIT = static_cast<u32>(n) * 60u;
    read_text("ADMIN_PASSWORD", PROXY_ADMIN_PASSWORD);
    read_text("PUBLIC_IDENT", proxy_public_ident);
    read_text("PUBLIC_ADD", proxy_public_add);
    if (read_number("MASTERKEEPALIVE", n)) {
        u32 seconds = static_cast<u32>(n) * 60u;
        if (seconds == 0)
            seconds = 300;
        PROXY_MASTER_TIMEOUT = seconds + 5;
    }
    if (read_number("MAXCLIENTS", n))
        PROXY_MAX_CLIENTS = static_cast<u8>(n);
    read_yes_no("FW_PROXY", fw_proxy);
    if (read_number("FW_MAXCLIENTS", n))
        fw_maxclients = static_cast<u8>(n);
    read_port_key("FW_LISTENPORT", fw_client_port);
    if (!read_address("FW_IPADDRESS", fw_addr))
        return false;
    if (read_number("FW_TIMEOUT", n))
        fw_client_timeout = static_cast<u32>(n);
    return true;
}

} // namespace

bool read_ini_file()
{
    std::FILE* f = std::fopen(ini_file_name, "rb");
    if (f == nullptr) {
        console_print(console_out, "Init - WARNING: initialisation file '%s' not found!\n\n", ini_file_name);
        return true;
    }
    console_print(console_out, "Init - reading initialisation file '%s'\n", ini_file_name);
    std::fseek(f, 0, SEEK_END);
    long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    char* text = length >= 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1)) : nullptr;
    if (text == nullptr) {
        std::printf("ERROR: not enough memory for ini file!\n\n");
        wexal_shutdown = 1;
        std::fclose(f);
        return true;
    }
    std::size_t got = std::fread(text, 1, static_cast<std::size_t>(length), f);
    text[got] = 0;
    std::fclose(f);
    ini_text = text;
    bool ok = read_all_keys();
    ini_text = nullptr;
    own_free(&text);
    return ok;
}
