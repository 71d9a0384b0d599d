#include "commands/config_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/settings_commands.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "platform/platform.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

const char* bool_2_text(bool value)
{
    return value ? "on\n" : "off\n";
}

namespace {

// The script being assembled.
struct Script {
    std::string text;

    template <typename... Args>
    void add(const char* format, Args... args)
    {
        const int n = std::snprintf(nullptr, 0, format, args...);
        if (n <= 0)
            return;
        const std::size_t at = text.size();
        text.resize(at + static_cast<std::size_t>(n) + 1);
        std::snprintf(text.data() + at, static_cast<std::size_t>(n) + 1, format, args...);
        text.resize(at + static_cast<std::size_t>(n));
    }
    void on_off(const char* format, u8 value) { add(format, bool_2_text(value != 0)); }
};

// The name at a stored choice, bounded by the list.
const char* choice_text(const char* const* names, u8 value)
{
    for (int i = 0; names[i] != nullptr; ++i)
        if (i == value)
            return names[i];
    return names[0];
}

// ",%d" for each entry after the first up to the last of count, until an
// entry is 0.
void add_list_tail(Script& s, const u8* entries, int count)
{
    for (int i = 1; i < count && entries[i] != 0; ++i)
        s.add(",%d", entries[i]);
}

void add_common_block(Script& s, const Client_Profile& p)
{
    const Client_Settings& c = p.settings;
    s.add("//Wexal2 generated configuration file\n//use the Wexal2_alias.cfg for alias declarations\n\nsay .echo off\n\n");
    s.on_off("say .modified\t\t\t%s", c.modified);
    s.on_off("say .smartmenu\t\t\t%s", c.smartmenu);
    s.on_off("say .messagecommands\t\t%s", c.messagecommands);
    s.add("say .msgcmdtoken\t\t%c\n\n", p.msgcmdtoken);
    s.on_off("say .statistics\t\t\t%s\n", c.statistics);
    s.on_off("say .floodprotection\t\t%s\n", c.floodprotection);
    s.on_off("say .clock\t\t\t%s", c.clock);
    s.add("say .clockpos\t\t\t%d,%d\n", c.clockpos_row, c.clockpos_column);
    s.add("say .clockcolor\t\t\t%s\n\n", choice_text(clock_color_choices, c.clockcolor));
    s.on_off("say .removeping\t\t\t%s", c.removeping);
    s.on_off("say .filtercenterprint\t\t%s\n", c.filtercenterprint);
    s.add("say .chattime\t\t\t%d\n", c.chattime);
    s.on_off("say .chatflash\t\t\t%s\n", c.chatflash);
    s.on_off("say .cchat\t\t\t%s", c.cchat);
    s.add("say .cchatpos\t\t\t%d\n", c.cchatpos);
    s.add("say .cchatlines\t\t\t%d\n", c.cchatlines);
    s.add("say .cchattime\t\t\t%d\n", c.cchattime);
    s.add("say .cchatwrap\t\t\t%d\n", c.cchatwrap);
    s.on_off("say .cchatcentered\t\t%s", c.cchatcentered);
    s.on_off("say .cchatall\t\t\t%s\n", c.cchatall);
    s.on_off("say .soundtrigger\t\t%s", c.soundtrigger);
    s.on_off("say .tooktrigger\t\t%s", c.tooktrigger);
    s.on_off("say .flagtrigger\t\t%s", c.flagtrigger);
    s.on_off("say .deathtrigger\t\t%s", c.deathtrigger);
    s.on_off("say .respawntrigger\t\t%s\n", c.respawntrigger);
    s.on_off("say .intellitriggers\t\t%s\n", c.intellitriggers);
    s.add("say .groups\t\t\t%s\n\n", c.groups != nullptr ? c.groups : "off");
}

void add_skins(Script& s, const char* team, const char* enemy)
{
    s.add("say .teamskin\t\t\t%s\n", team != nullptr ? team : "off");
    s.add("say .enemyskin\t\t\t%s\n\n", enemy != nullptr ? enemy : "off");
}

void add_colors(Script& s, const char* name, const u8 pair[2], const char* end)
{
    if (pair[0] == 255 && pair[1] == 255) {
        s.add("say .%s\t\t\toff%s", name, end);
        return;
    }
    s.add("say .%s\t\t\t%s,", name, color_number_text(pair[0]).c_str());
    s.add("%s%s", color_number_text(pair[1]).c_str(), end);
}

void add_qw_block(Script& s, const QW_Settings& q)
{
    s.on_off("say .autoreport\t\t\t%s\n", q.autoreport);
    add_skins(s, q.teamskin, q.enemyskin);
    add_colors(s, "teamcolor", q.teamcolor, "\n");
    add_colors(s, "enemycolor", q.enemycolor, "\n\n");
    s.on_off("say .deadbodyfilter\t\t%s", q.deadbodyfilter);
    s.on_off("say .blendfilter\t\t%s", q.blendfilter);
    s.on_off("say .polyblendfilter\t\t%s", q.polyblendfilter);
    s.on_off("say .damagefilter\t\t%s", q.damagefilter);
    s.on_off("say .fovfilter\t\t\t%s", q.fovfilter);
    s.on_off("say .weaponmodelfilter\t\t%s", q.weaponmodelfilter);
    s.on_off("say .filterswitches\t\t%s\n", q.filterswitches);
    s.on_off("say .cdtracks\t\t\t%s", q.cdtracks);
    s.on_off("say .muzzleflash\t\t%s", q.muzzleflash);
    s.on_off("say .staticsound\t\t%s\n", q.staticsound);
    const u8* n = q.needed_limits;
    s.add("say .setneed\t\t\t%d,%d,%d,%d,%d,%d\n\n", n[0], n[1], n[2], n[3], n[4], n[5]);
    s.on_off("say .rocket2grenade\t\t%s", q.rocket2grenade);
    s.add("say .setexplosion\t\t%s\n\n", choice_text(qw_explosion_choices, q.explosion_style));
    if (q.gllego == 0)
        s.add("say .gllego\t\t\toff\n\n");
    else
        s.add("say .gllego\t\t\t%d\n\n", q.gllego);
    s.add("say .setweaponpriority\t\t%d", q.weapon_priority[0]);
    add_list_tail(s, q.weapon_priority, 10);
    s.add("\n\n");
    if (q.bestweapon == 0) {
        s.add("say .bestweapon\t\t\toff\n\n");
        return;
    }
    for (int k = 1; k <= 5; ++k) {
        const u8* slot = q.bestweapon_slots[k - 1];
        if (slot[0] == 0)
            continue;
        s.add("say .bestweapon\t\t\t%d,%d", k, slot[0]);
        add_list_tail(s, slot, 10);
        s.add("\n");
    }
    s.add("\n");
}

void add_q2_block(Script& s, const Q2_Settings& q)
{
    add_skins(s, q.teamskin, q.enemyskin);
    s.on_off("say .rockettrail\t\t%s", q.rockettrail);
    s.on_off("say .grenadetrail\t\t%s", q.grenadetrail);
    s.on_off("say .blastertrail\t\t%s", q.blastertrail);
    s.on_off("say .rocket2grenade\t\t%s\n", q.rocket2grenade);
    s.on_off("say .fovfilter\t\t\t%s", q.fovfilter);
    s.on_off("say .kickfilter\t\t\t%s", q.kickfilter);
    s.on_off("say .blendfilter\t\t%s\n", q.blendfilter);
    s.on_off("say .gibfilter\t\t\t%s", q.gibfilter);
    s.on_off("say .deadbodyfilter\t\t%s", q.deadbodyfilter);
    s.on_off("say .bloodfilter\t\t%s\n", q.bloodfilter);
    s.on_off("say .wavesfilter\t\t%s\n", q.wavesfilter);
    s.add("say .setneed\t\t\t%d,%d\n\n", q.needed_limits[0], q.needed_limits[1]);
    s.add("say .setexplosion\t\t%s\n", choice_text(q2_explosion_choices, q.explosion_style));
    s.add("say .modulate\t\t\t%.2f,%.2f\n\n", static_cast<double>(q.modulate_init), static_cast<double>(q.modulate_play));
}

// The client is the game the proxy started: on this host, from the port
// of the first client.
bool started_game_is_client(const Client_Profile& p)
{
    return p.client_addr.sin_addr.s_addr == local_host_ip && ntohs(p.client_addr.sin_port) == first_client_port;
}

void set_answer(const char* format, const char* path = "")
{
    std::snprintf(buffer, buffer_size, format, path);
}

// Writes bytes to path whole; false when any part failed, the close
// included.
bool write_whole_file(const char* path, const char* data, std::size_t size)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

// The old file's bytes into old (malloc'd), or null when there is none.
// False when it exists but memory runs out.
bool read_old_file(const char* path, char** old, std::size_t* size)
{
    *old = nullptr;
    *size = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return true;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    std::rewind(f);
    if (length < 0) {
        // Not a plain file (a directory by that name): nothing to keep.
        std::fclose(f);
        return true;
    }
    char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (data == nullptr) {
        std::fclose(f);
        return false;
    }
    *size = std::fread(data, 1, static_cast<std::size_t>(length), f);
    std::fclose(f);
    *old = data;
    return true;
}

// The script runs at the welcome, before a Quake 2 client has a world of
// the proxy's; clients such as q2pro refuse "say" then but forward "cmd",
// and the original client takes both. So each say line of a Quake 2
// script is a "cmd say" line.
std::string with_cmd_prefix(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 512);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 4, "say ") == 0)
            out += "cmd ";
        out.append(text, at, end - at);
        at = end;
    }
    return out;
}

} // namespace

std::string client_config_text()
{
    Script s;
    const Client_Profile& p = *client;
    add_common_block(s, p);
    if (p.game == 0 && p.qw_data != nullptr)
        add_qw_block(s, p.qw_data->settings);
    else if (p.game == 1 && p.q2_data != nullptr)
        add_q2_block(s, p.q2_data->settings);
    s.add("say .echo on\n\n");
    s.add("exec Wexal2_alias.cfg\n");
    if (p.game == 1)
        return with_cmd_prefix(s.text);
    return s.text;
}

void save_client_config()
{
    const Client_Profile& p = *clients[current_client];
    if (!game_started_by_proxy) {
        set_answer("game has to be started by the proxy to save the configuration!\n");
        return;
    }
    if (!started_game_is_client(p)) {
        set_answer("client is not local or your client has not been started by the proxy!\n");
        return;
    }
    const char* game_dir = PROXY_GAME_DIR != nullptr ? PROXY_GAME_DIR : ".";
    char base[client_config_path_max + 1];
    const int n = std::snprintf(base, sizeof base, "%s/%s/Wexal2", game_dir, PROXY_CONFIG_DIR);
    // ".cfg" and ".bak" follow; a path that does not fit is refused whole.
    if (n < 0 || static_cast<std::size_t>(n) + 4 > client_config_path_max) {
        set_answer("path of the config file is too long!\n");
        return;
    }
    const std::string cfg = std::string(base) + ".cfg";
    const std::string bak = std::string(base) + ".bak";
    const std::string tmp = std::string(base) + ".tmp";

    char* old = nullptr;
    std::size_t old_size = 0;
    if (!read_old_file(cfg.c_str(), &old, &old_size)) {
        set_answer("not enough memory for config file '%s'!\n", cfg.c_str());
        return;
    }
    const bool backed_up = old != nullptr;
    if (backed_up) {
        const bool kept = write_whole_file(bak.c_str(), old, old_size);
        own_free(&old);
        if (!kept) {
            set_answer("can't write '%s' - config not saved!\n", bak.c_str());
            return;
        }
    }
    const std::string text = client_config_text();
    if (!write_whole_file(tmp.c_str(), text.data(), text.size()) ||
        !platform_replace_file(tmp.c_str(), cfg.c_str())) {
        std::remove(tmp.c_str());
        set_answer("can't write config file '%s'!\n", cfg.c_str());
        return;
    }
    set_answer(backed_up ? "config saved to Wexal2.cfg\nold config backuped to Wexal2.bak!\n"
                         : "config saved to Wexal2.cfg\n");
}

Command_End saveconfig_command(Command_Call& call, char*)
{
    save_client_config();
    call.reply = buffer;
    return Command_End::reply_step;
}

Command_End loadconfig_command(Command_Call& call, char*)
{
    print_to_client(client, "exec Wexal2.cfg\n", print_kind_stufftext);
    call.reply = "executing Wexal2.cfg\n";
    return Command_End::reply_step;
}
