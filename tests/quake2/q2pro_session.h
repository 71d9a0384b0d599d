// What the end-to-end tests against the q2pro server share: the skip when
// the server is not built, a relay that taps the server's datagrams, the
// session that pumps every peer, and the look-ups of what a scripted client
// was told.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"

namespace q2test {

#define SKIP_WITHOUT_Q2PRO()                                                                              \
    if (!Q2pro_Server::available())                                                                       \
    GTEST_SKIP() << "the q2pro server is not built in '" << Q2pro_Server::build_dir()                     \
                 << "' (scripts/build_q2pro.sh DIR builds it; WEXAL2_Q2PRO_DIR points at it)"

// A UDP relay between the proxy and the server that keeps every datagram
// the server sends to the proxy's socket of the first client, as the proxy
// receives it. Each socket of the proxy gets a socket of its own towards
// the server, so the server tells the proxy's clients apart.
class Server_Tap {
public:
    explicit Server_Tap(int server_port) : server_port_(server_port) {}
    int port() const { return listen_.port(); }
    void pump()
    {
        Bytes data;
        int from = 0;
        while (listen_.receive(data, 0, &from)) {
            Link* link = nullptr;
            for (Link& l : links_)
                if (l.proxy_port == from)
                    link = &l;
            if (link == nullptr) {
                links_.push_back({from, std::make_unique<Test_Udp>()});
                link = &links_.back();
            }
            link->upstream->send_to(server_port_, data.data(), data.size());
        }
        for (std::size_t i = 0; i < links_.size(); ++i) {
            Link& l = links_[i];
            while (l.upstream->receive(data, 0, &from)) {
                if (from != server_port_)
                    continue;
                if (i == 0)
                    received.push_back(data);
                listen_.send_to(l.proxy_port, data.data(), data.size());
            }
        }
    }
    std::vector<Bytes> received;

private:
    struct Link {
        int proxy_port;
        std::unique_ptr<Test_Udp> upstream;
    };
    int server_port_;
    Test_Udp listen_;
    std::vector<Link> links_;
};

struct Session {
    Q2pro_Server& server;
    Proxy_Process& proxy;
    std::vector<Client*> clients;
    Server_Tap* tap = nullptr;

    bool run_until(const std::function<bool()>& done, int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            for (Client* c : clients)
                c->step(1);
            if (tap != nullptr)
                tap->pump();
            server.pump();
            proxy.drain();
        }
        return done();
    }
    void run_for(int ms) { run_until([] { return false; }, ms); }
};

inline Client_Options named(const std::string& name, int qport)
{
    Client_Options o;
    o.userinfo = "\\name\\" + name + "\\skin\\male/grunt\\rate\\25000\\msg\\1\\hand\\2\\fov\\90";
    o.qport = qport;
    o.forward = 0;  // each stays on its spawn point, facing the other
    return o;
}

// Has the game client ask for the proxy's settings: the layout and HUD
// forcing and every view filter off, the death trigger on.
inline void plain_settings(Client& c)
{
    for (const char* command : {".cchat off", ".clock off", ".deathtrigger on"})
        c.say(command);
}

inline bool has_stufftext(const Client& c, const std::string& text)
{
    for (const std::string& s : c.stufftexts)
        if (s == text)
            return true;
    return false;
}

// Every print, each on a line behind its level, read without the coloured
// set's bit 7 (for a test's failure output).
inline std::string plain_prints(const Client& c)
{
    std::string t;
    for (const Print& p : c.prints) {
        std::string plain = p.text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        t += std::to_string(p.level) + ": " + plain + (plain.empty() || plain.back() != '\n' ? "\n" : "");
    }
    return t;
}

// Whether a print holds the text, read without the coloured set's bit 7.
inline bool has_print(const Client& c, std::string_view text)
{
    for (const Print& p : c.prints) {
        std::string plain = p.text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        if (plain.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The number .listclients shows for the client of that name. With the menu
// on, the list shows as the menu's last four chat lines: the last rows.
inline int listed_id(const Client& c, const std::string& name)
{
    for (const Print& p : c.prints) {
        std::string plain = p.text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        if (plain.rfind(name, 0) == 0 && plain.size() > 18)
            return std::atoi(plain.substr(12, 6).c_str());
    }
    return -1;
}

inline void expect_clean_session(const Client& c, const char* who)
{
    EXPECT_TRUE(c.parse_failures.empty()) << who << ": " << (c.parse_failures.empty() ? "" : c.parse_failures[0].reason);
    EXPECT_EQ(c.unknown_delta_frames, 0) << who;
    EXPECT_EQ(c.bad_removals, 0) << who;
}

// A client with the proxy asks for the server with ".connect" and plays
// there: the server's room and some frames of it.
inline bool connects_through_menu(Session& s, Client& c, int server_port)
{
    c.say(".connect 127.0.0.1:" + std::to_string(server_port));
    const std::size_t frames = c.frames.size();
    return s.run_until([&] { return c.in_game() && c.configstrings[33] == "maps/room.bsp" && c.frames.size() > frames + 5; },
                       20000);
}

// The proxy connects only its first client by itself: a later one signs on
// at the proxy and asks for the server with ".connect".
inline bool join_through_menu(Session& s, Client& c, int server_port)
{
    c.connect();
    if (!s.run_until([&] { return c.netchan() != nullptr && c.netchan()->incoming_sequence() >= 3; }, 10000))
        return false;
    return connects_through_menu(s, c, server_port);
}

// The first client is connected by the proxy itself, the second joins
// through the menu: both in the server's game.
inline bool both_in_game(Session& s, Client& a, Client& b, int server_port)
{
    a.connect();
    return s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000) &&
           join_through_menu(s, b, server_port);
}

}  // namespace q2test
