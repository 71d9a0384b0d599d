// Helpers of the dot-command tests against the built proxy and a real
// mvdsv: scripted QuakeWorld clients that type commands and wait for the
// proxy's answers.
#pragma once

#include <cstdio>
#include <string>

#include "support/mvdsv.h"
#include "support/proxy_process.h"
#include "support/qw_client.h"

// The proxy's own messages reach the client in the game's second character
// set (bit 7 set on everything but the line end).
inline std::string coloured(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c != '\n' && c != '\r')
            c = static_cast<char>(c | 0x80);
    return out;
}

// How many "begin" commands the client has sent: one more for every world
// it entered.
inline int begins(const Qw_Client& c)
{
    int n = 0;
    for (const std::string& s : c.commands_sent())
        n += s.rfind("begin", 0) == 0;
    return n;
}

// Runs the client until it has entered a new world (another "begin") and a
// frame of it has arrived.
inline bool enters_world(Qw_Client& c, int begins_before, int timeout_ms)
{
    return c.run_until([&] { return c.parse_failed() || (begins(c) > begins_before && c.in_game()); }, timeout_ms) &&
           !c.parse_failed();
}

// Whether the server lists a player of that name (quoted, as in its status
// reply). A busy machine may keep the reply past a second: the query is
// asked again then, up to three times.
inline bool server_has_player(const Mvdsv_Server& server, const std::string& name)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string status = server.query_status(1000);
        if (!status.empty())
            return status.find("\"" + name + "\"") != std::string::npos;
    }
    return false;
}

// The player's chat text reaches the game server within the time (the
// server's console shows it).
inline bool chat_reaches_server(Qw_Client& c, const Mvdsv_Server& server, const std::string& text,
                                int timeout_ms = 5000)
{
    const std::size_t mark = server.output().size();
    c.send_command("say " + text);
    return c.run_until([&] { return server.output().find(text, mark) != std::string::npos; }, timeout_ms);
}

// The handshake with the proxy and its welcome. The packet that completes
// the handshake carries the client's first commands but is not read for
// them, so nothing is typed before the welcome has come. With its menu on
// the proxy then loads its own menu map, which the client enters.
inline bool joins_proxy(Qw_Client& c, bool menu_map = true)
{
    if (!c.connect(5000) || !c.wait_for_print("connected Clients", 3000))
        return false;
    return !menu_map || (c.run_until([&] { return c.parse_failed() || c.in_game(); }, 5000) && !c.parse_failed());
}

// Types a command and waits for the proxy's answer holding the text.
inline bool answered(Qw_Client& c, const std::string& command, const std::string& text, int timeout_ms = 3000)
{
    const std::size_t from = c.prints().size();
    c.send_command(command);
    return c.wait_for_print(coloured(text), timeout_ms, from);
}

// The .listclients row of a client: its name padded to 12 characters, then
// the id and the state label; the minutes column is left out.
inline std::string list_row(const std::string& name, int id, const std::string& state)
{
    std::string padded = name;
    padded.resize(12, ' ');
    char id_text[8];
    std::snprintf(id_text, sizeof id_text, "% 5d", id);
    return padded + id_text + " " + state + " ";
}

// Lists the clients and waits until the rows hold the text.
inline bool listed(Qw_Client& c, const std::string& row, int timeout_ms = 3000)
{
    const std::size_t from = c.prints().size();
    c.send_command("say .listclients");
    return c.wait_for_print(row, timeout_ms, from);
}

inline std::string all_prints(const Qw_Client& c)
{
    std::string out;
    for (const Qw_Print& p : c.prints())
        out += std::to_string(p.level) + ": " + p.text + (p.text.empty() || p.text.back() != '\n' ? "\n" : "");
    return out;
}

// Whether a print from print `from` on holds the text.
inline bool has_print(const Qw_Client& c, const std::string& text, std::size_t from)
{
    for (std::size_t i = from; i < c.prints().size(); ++i)
        if (c.prints()[i].text.find(text) != std::string::npos)
            return true;
    return false;
}

// The player kills himself until the watcher sees the obituary (within
// 15 s): ktx allows one suicide a second, so "kill" goes once a second.
inline bool suicide_seen(Qw_Client& player, Qw_Client& watcher, const std::string& obituary)
{
    const std::size_t from = watcher.prints().size();
    return watcher.run_until(
        [&] {
            if (has_print(watcher, obituary, from))
                return true;
            player.send_command("kill");
            watcher.run_until([&] { return has_print(watcher, obituary, from); }, 1000);
            return false;
        },
        15000);
}
