#include "core/userinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "messaging/dididuvu.h"
#include "quake2/game_data.h"

char info_variable[info_field_size];
char info_value[info_field_size];
char new_info_buffer[new_info_buffer_size];

namespace {

constexpr std::size_t info_field_max = info_field_size - 1;
// Room between the two double quotes of the stored userinfo.
constexpr std::size_t stored_userinfo_max = sizeof(Client_Profile::userinfo) - 3;

// An append-only text of "\\key\\value" pairs in a fixed buffer: a pair
// that would not fit is left out whole.
class Info_Builder {
public:
    Info_Builder(char* out, std::size_t limit) : out_(out), limit_(limit) { out_[0] = 0; }

    bool fits(std::string_view key, std::string_view value) const
    {
        return length_ + 2 + key.size() + value.size() <= limit_;
    }

    bool add(std::string_view key, std::string_view value)
    {
        if (!fits(key, value))
            return false;
        out_[length_++] = '\\';
        std::memcpy(out_ + length_, key.data(), key.size());
        length_ += key.size();
        out_[length_++] = '\\';
        std::memcpy(out_ + length_, value.data(), value.size());
        length_ += value.size();
        out_[length_] = 0;
        return true;
    }

    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t limit_;
    std::size_t length_ = 0;
};

// Copies text up to a stop character (or the end) into a 128-character
// field; the rest of a longer text is skipped. Returns the position of the
// character that ended it.
int copy_field(const char* info, int pos, char* field, bool stop_at_quote)
{
    std::size_t n = 0;
    while (info[pos] != 0 && info[pos] != '\\' && !(stop_at_quote && info[pos] == '"')) {
        if (n < info_field_max)
            field[n++] = info[pos];
        ++pos;
    }
    field[n] = 0;
    return pos;
}

// Whether a key or value may reach a game server: a double quote would end
// the userinfo argument of the connect, a line end the command. The game's
// own info functions drop every byte up to 13 (tab and line ends among
// them); the bytes from 14 to 31 are the game's gold digits and brackets,
// which players put into their names, and stay.
bool info_text_is_clean(const char* text)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
        if (*c == '"' || *c <= 13 || *c == 0x7F)
            return false;
    return true;
}

// The pair last read may go to the server.
bool info_pair_is_clean() { return info_text_is_clean(info_variable) && info_text_is_clean(info_value); }

// The marker pair of a peer proxy: the client counts as a proxy, is refused
// below the oldest version it can work with, and learns this host's name.
void check_marker_pair(bool& accepted)
{
    client->client_is_proxy = 1;
    // The commands a proxy below carries up are typed by its players: that
    // it connects from this host makes none of them administrator here.
    // They gain the rights with this proxy's password, as remote players.
    client->admin = 0;
    if (peer_version(info_value) < oldest_peer_version)
        accepted = false;
    const char* host = host_name != nullptr ? host_name : "";
    u8 record[max_client_record];
    std::size_t n = std::strlen(host);
    if (n + 2 > sizeof record)
        n = sizeof record - 2;
    record[0] = 0x7F;  // wexal_uplinked
    std::memcpy(record + 1, host, n);
    record[n + 1] = 0;
    add_to_client(client, record, static_cast<u16>(n + 2));
}

// The player's name: DidiDuvu's rewrite when it changed anything, cut to
// 128 characters, copied into the profile. Returns the value to send on.
const char* take_name(bool hash_without_high_bit)
{
    const char* value = info_value;
    char* rewritten = dididuvu(info_value, received_game, true, hash_without_high_bit, false);
    if (rewritten != nullptr) {
        if (std::strlen(rewritten) > info_field_max)
            rewritten[info_field_max] = 0;
        value = rewritten;
    }
    std::snprintf(client->name, sizeof client->name, "%s", value);
    return value;
}

} // namespace

bool get_next_userinfo(const char* info, int& cursor)
{
    int pos = cursor;
    for (int round = 0; round < 2; ++round) {
        if (info[pos] == '\\')
            ++pos;
        if (info[pos] == '"')
            ++pos;
        if (round == 0 && info[pos] == 0)
            return false;
    }
    pos = copy_field(info, pos, info_variable, false);
    if (info[pos] == 0)
        return false;
    ++pos;  // the backslash between key and value
    if (info[pos] == '\\' || info[pos] == '"')
        info_value[0] = 0;
    else
        pos = copy_field(info, pos, info_value, true);
    cursor = pos;
    return true;
}

const char* set_uservariable(const char* info, const char* key, const char* value)
{
    // info may be new_info_buffer itself: build aside, then copy.
    static char result[new_info_buffer_size];
    Info_Builder out(result, new_info_buffer_size - 1);
    bool found = false;
    int cursor = 0;
    while (get_next_userinfo(info, cursor)) {
        if (std::strcmp(info_variable, key) == 0) {
            found = true;
            if (value != nullptr)
                out.add(key, value);
        } else {
            out.add(info_variable, info_value);
        }
    }
    if (!found && value != nullptr)
        out.add(key, value);
    std::memcpy(new_info_buffer, result, out.length() + 1);
    return new_info_buffer;
}

int peer_version(const char* marker_value)
{
    if (std::strlen(marker_value) <= 3)
        return 0;
    return std::atoi(marker_value + 3);
}

namespace {

// Walks the client's userinfo pairs into `out`: the marker pair of a peer
// proxy is checked (when check_peer is set) and passed on as it stands;
// every other pair goes to the game's own rule, which adds it as it should
// reach the server, or leaves it out.
template <typename Game_Rule>
void rebuild_userinfo(const char* info, bool check_peer, bool& accepted, Info_Builder& out, Game_Rule rule)
{
    accepted = true;
    if (check_peer)
        client->client_is_proxy = 0;
    int cursor = 0;
    while (get_next_userinfo(info, cursor)) {
        // A pair the game would refuse is dropped whole, whatever its key.
        if (!info_pair_is_clean())
            continue;
        if (check_peer && std::strcmp(info_variable, Proxy_Ident) == 0) {
            check_marker_pair(accepted);
            out.add(info_variable, info_value);
        } else {
            rule();
        }
    }
}

} // namespace

const char* qw_build_userinfo(const char* info, bool check_peer, bool& accepted)
{
    Info_Builder out(new_info_buffer, new_info_buffer_size - 1);
    rebuild_userinfo(info, check_peer, accepted, out, [&] {
        if (std::strcmp(info_variable, "name") == 0)
            out.add(info_variable, take_name(false));
        else if (std::strcmp(info_variable, qw_extensions_key) != 0)
            out.add(info_variable, info_value);
    });
    return new_info_buffer;
}

const char* q2_build_userinfo(const char* info, bool check_peer, bool& accepted)
{
    Q2_Game_Data* data = client->q2_data;
    bool password_sent = false;
    Info_Builder out(new_info_buffer, new_info_buffer_size - 1);
    rebuild_userinfo(info, check_peer, accepted, out, [&] {
        if (std::strcmp(info_variable, "fov") == 0) {
            if (data != nullptr)
                data->fov = static_cast<u8>(std::atoi(info_value));
            out.add(info_variable, info_value);
        } else if (std::strcmp(info_variable, "password") == 0) {
            password_sent = true;
            if (data != nullptr) {
                own_free(&data->password);
                data->password = own_strdup(info_value);
            }
            out.add(info_variable, info_value);
        } else if (std::strcmp(info_variable, "name") == 0) {
            // The typed name is kept when DidiDuvu changed it, so that a
            // server forcing a name can be answered with the player's own.
            char typed[info_field_size];
            std::memcpy(typed, info_value, sizeof typed);
            // Rocket Arena 2 shows a '#' name without the second colour.
            const char* value = take_name(data != nullptr && data->ra2 == 1);
            if (value != info_value) {
                own_free(&client->typed_name);
                client->typed_name = own_strdup(typed);
            }
            out.add(info_variable, value);
        } else {
            out.add(info_variable, info_value);
        }
    });
    if (!password_sent && client->client_is_proxy == 0 && data != nullptr && data->password != nullptr)
        out.add("password", data->password);
    return new_info_buffer;
}

const char* q3_build_userinfo(const char* info, bool check_peer, bool& accepted)
{
    Info_Builder out(new_info_buffer, new_info_buffer_size - 1);
    rebuild_userinfo(info, check_peer, accepted, out, [&] {
        if (std::strcmp(info_variable, "challenge") == 0) {
            // the server hands out its own challenge
        } else if (std::strcmp(info_variable, "name") == 0) {
            take_name(false);
        } else {
            out.add(info_variable, info_value);
        }
    });
    return new_info_buffer;
}

namespace {

// Stores pairs in the client's profile between double quotes, at most 254
// characters: the marker pair (appended, or the one the text holds, kept
// wherever it stands) always whole, the client's own pairs cut at the first
// one that does not fit.
void store_userinfo_pairs(const char* rebuilt, bool add_marker)
{
    const std::size_t marker_length = 2 + std::strlen(Proxy_Ident) + std::strlen(Proxy_Version);
    // A peer proxy's own marker pair is kept wherever it stands.
    std::size_t reserved = add_marker ? marker_length : 0;
    int cursor = 0;
    if (!add_marker)
        while (get_next_userinfo(rebuilt, cursor))
            if (info_pair_is_clean() && std::strcmp(info_variable, Proxy_Ident) == 0) {
                reserved = 2 + std::strlen(info_variable) + std::strlen(info_value);
                break;
            }

    char text[sizeof(Client_Profile::userinfo)];
    Info_Builder out(text, stored_userinfo_max);
    // The client's own pairs share what the marker pair leaves.
    const std::size_t budget = stored_userinfo_max - reserved;
    std::size_t used = 0;
    bool cut = false;
    cursor = 0;
    while (get_next_userinfo(rebuilt, cursor)) {
        // What a command set goes to the server too: it must be as clean.
        if (!info_pair_is_clean())
            continue;
        // A key set to an empty value is gone, as the game's own info
        // functions remove it (a client's setinfo "chat" "" when its
        // console closes). A game server refuses a connect whose userinfo
        // has an empty value before further pairs.
        if (info_value[0] == 0)
            continue;
        if (!add_marker && std::strcmp(info_variable, Proxy_Ident) == 0) {
            out.add(info_variable, info_value);
            continue;
        }
        // Once one pair does not fit, the pairs behind it are dropped too,
        // so what the server sees is the client's text without its tail.
        const std::size_t pair = 2 + std::strlen(info_variable) + std::strlen(info_value);
        if (cut || used + pair > budget) {
            cut = true;
            continue;
        }
        used += pair;
        out.add(info_variable, info_value);
    }
    if (add_marker)
        out.add(Proxy_Ident, Proxy_Version);
    // out never passes stored_userinfo_max, so the quotes always fit.
    char* stored = client->userinfo;
    stored[0] = '"';
    std::memcpy(stored + 1, text, out.length());
    stored[out.length() + 1] = '"';
    stored[out.length() + 2] = 0;
}

} // namespace

void store_client_userinfo(const char* rebuilt)
{
    store_userinfo_pairs(rebuilt, client->client_is_proxy == 0);
}

void set_stored_userinfo_pair(const char* key, const char* value)
{
    store_userinfo_pairs(set_uservariable(client->userinfo, key, value), false);
}

void welcome_new_client()
{
    Client_Profile* p = client;
    char rule[38];
    rule[0] = static_cast<char>(0x87);
    std::memset(rule + 1, 0x88, 36);
    rule[37] = 0;
    char ident[64];
    std::snprintf(ident, sizeof ident, "%s", Proxy_Ident);
    std::size_t n = std::strlen(ident);
    if (n > 0) {
        ident[0] = static_cast<char>(ident[0] | 0x80);
        ident[n - 1] = static_cast<char>(ident[n - 1] | 0x80);
    }
    char banner[512];
    std::snprintf(banner, sizeof banner,
                  "\n%s\n   Welcome to %s\n%s\nconnected Clients: %d\nType: say .help\nor    say .connect ip:port\n\n",
                  rule, ident, rule, connected_clients);
    print_to_client(p, banner, 2);

    if (p->joins_announced == 0) {
        p->joins_announced = 1;
        char line[200];
        for (int i = 0; i < connected_clients; ++i) {
            Client_Profile* other = clients[i];
            if (other == p || other->state != CLIENT_CONNECTED)
                continue;
            if (other->client_is_proxy == 1 || other->server_is_proxy == 1)
                std::snprintf(line, sizeof line, "%d:%s joins\n", other->chain_position + 1, p->name);
            else
                std::snprintf(line, sizeof line, "%s joins\n", p->name);
            print_to_client(other, line, 2);
        }
    }

    if (p->client_is_proxy == 0) {
        if (p->game == 1) {
            for (const char* alias : {"alias p_took wait\n", "alias p_respawn wait\n", "alias p_death wait\n",
                                      "alias p_mapstart wait\n", "alias p_mapend wait\n", "alias p_status wait\n",
                                      "alias p_fullstatus wait\n", "alias p_flaglost wait\n"})
                print_to_client(p, alias, print_kind_stufftext);
            print_to_client(p, "exec Wexal2.cfg\n", print_kind_stufftext);
            add_to_client(p, nullptr, 0);
        } else {
            for (const char* alias :
                 {"alias f_team wait\n", "alias f_took wait\n", "alias f_respawn wait\n", "alias f_death wait\n",
                  "alias f_mapstart wait\n", "alias f_mapend wait\n", "alias f_status wait\n",
                  "alias f_fullstatus wait\n", "alias f_flaglost wait\n"})
                print_to_client(p, alias, print_kind_stufftext);
            add_to_client(p, nullptr, 0);
            print_to_client(p, "exec Wexal2.cfg\n", print_kind_stufftext);
            for (int i = 0; i < 5; ++i)
                add_to_client(p, nullptr, 0);
        }
    }

    if (p->menu_on == 1 && !(autoconnect == 1 && p->client_id == 1)) {
        add_to_client(p, nullptr, 0);
        // A Quake 2 client is still loading its world: it forwards a plain
        // "say" only once it is in a game (q2pro refuses it before), but a
        // "cmd" from the moment it is connected.
        const char* menu = p->client_is_proxy ? "say .menu_on;wait\n" : "say .menu_startup;wait\n";
        if (p->game == 1)
            menu = p->client_is_proxy ? "cmd say .menu_on;wait\n" : "cmd say .menu_startup;wait\n";
        print_to_client(p, menu, print_kind_stufftext);
    }
}
