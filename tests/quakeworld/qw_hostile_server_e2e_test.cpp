// A hostile QuakeWorld server, scripted, against the built proxy: what it
// stuffs to have the player's client send the proxy's commands back never
// reaches the client, the player's quoted commands reach it as the server
// reads them, a serverdata of a protocol the proxy cannot read takes the
// player back to the proxy, and a long print reaches him whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "commands/dot_e2e.h"
#include "support/qw_scripted_server.h"

namespace {

// svc_serverdata of protocol 28: server count 5, "qw", player 0, a level
// name and ten movement values.
std::string plain_serverdata()
{
    return std::string("\x0b\x1c\0\0\0\x05\0\0\0qw\0\0scripted\0", 22) + std::string(40, '\0');
}

std::string stufftext(const std::string& text)
{
    return "\x09" + text + std::string(1, '\0');
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The scripted server behind the proxy: after the client's "new" it sends
// the script's texts, one a packet, and it keeps the string commands it
// heard.
struct Scripted_Stay {
    Qw_Scripted_Server server;
    std::vector<std::string> script;
    std::vector<std::string> heard;
    bool new_seen = false;
    std::size_t next = 0;

    void serve()
    {
        server.serve([&](const std::string& d) {
            for (std::size_t at = d.find('\x04', 10); at != std::string::npos; at = d.find('\x04', at + 1)) {
                const std::size_t end = d.find('\0', at);
                if (end != std::string::npos && end > at + 1)
                    heard.push_back(d.substr(at + 1, end - at - 1));
            }
            new_seen = new_seen || d.find("\x04new\0") != std::string::npos;
            if (!new_seen || next >= script.size())
                return std::string();
            return script[next++];
        });
    }
    // A client of the proxy that keeps the server and the proxy going
    // while it waits.
    Qw_Client_Options client_options(Proxy_Process& proxy, const std::string& name)
    {
        Qw_Client_Options options;
        options.name = name;
        options.idle = [this, &proxy] {
            serve();
            proxy.drain();
        };
        return options;
    }
    bool heard_command(const std::string& text) const
    {
        return std::find(heard.begin(), heard.end(), text) != heard.end();
    }
};

int count_prints(const Qw_Client& c, const std::string& text)
{
    int n = 0;
    for (const Qw_Print& p : c.prints())
        n += p.text.find(text) != std::string::npos;
    return n;
}

} // namespace

// The forms a server stuffs to have ezquake send ".banip" back to the
// proxy, each in a packet of its own: none reaches the client, what stands
// beside them does, and the player is told once. The player's own quoted
// "pext" reaches the server as "pext" alone, and a print of 1,500
// characters comes whole.
TEST(QwHostileServerEndToEnd, StuffedProxyCommandsNeverReachTheClient)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_hostile_stuffs", Proxy_Game::quakeworld)) << proxy.process.output();
    Scripted_Stay stay;
    const std::string listing = std::string(1500, 'L') + "\n";
    stay.script = {
        plain_serverdata() + stufftext("echo before\n"),
        stufftext("cmd .banip 10.9.9.1\n"),
        stufftext("echo x;cmd .banip 10.9.9.2\n"),
        stufftext("\"say\" .banip 10.9.9.3\n"),
        stufftext("CMD .banip 10.9.9.4\n"),
        stufftext("alias go \"cmd .BANIP 10.9.9.5\";go\n"),
        stufftext("echo after\n") + "\x08\x02" + listing + std::string(1, '\0'),
    };
    Qw_Client client(proxy.port, stay.client_options(proxy, "target"));
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(stay.server.port()));
    ASSERT_TRUE(client.run_until(
        [&] {
            for (const std::string& s : client.stufftexts())
                if (s.find("echo after") != std::string::npos)
                    return true;
            return false;
        },
        10000))
        << all_prints(client);
    ASSERT_TRUE(client.wait_for_print(listing, 3000)) << all_prints(client);
    client.run_for(300);

    std::string stuffed;
    for (const std::string& s : client.stufftexts())
        stuffed += s;
    EXPECT_EQ(lower(stuffed).find("banip"), std::string::npos) << stuffed;
    EXPECT_NE(stuffed.find("echo before\n"), std::string::npos) << stuffed;
    EXPECT_NE(stuffed.find("echo x;"), std::string::npos) << stuffed;
    EXPECT_EQ(count_prints(client, coloured("the server tried to run a proxy command in your name: not run")), 1)
        << all_prints(client);

    // The player's quoted extension answer: the server hears "pext" alone.
    client.send_command("\"pext\" 0x58455446 0xffffffff");
    EXPECT_TRUE(client.run_until([&] { return stay.heard_command("pext"); }, 3000));
    for (const std::string& c : stay.heard)
        EXPECT_EQ(c.find("0x58455446"), std::string::npos) << c;
    EXPECT_EQ(read_file(std::string(WEXAL2_TEST_TMP) + "/qw_hostile_stuffs/banip.ini").find("10.9.9"),
              std::string::npos);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// A serverdata of an extended protocol (FTE's number and extension bits in
// front of 28): the proxy cannot follow the stream, so the player is told
// and is back in the proxy's world, and the console names the protocol.
TEST(QwHostileServerEndToEnd, ExtendedServerdataBringsThePlayerBack)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_hostile_serverdata", Proxy_Game::quakeworld)) << proxy.process.output();
    Scripted_Stay stay;
    const std::string extended = std::string("\x0b" "FTEX" "\x08\xf0\x40\x21", 9) + plain_serverdata().substr(1);
    stay.script = {extended + stufftext("echo after\n"), stufftext("echo after\n")};
    Qw_Client client(proxy.port, stay.client_options(proxy, "reader"));
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    const int before = begins(client);
    const std::size_t from = client.prints().size();
    client.send_command("say .connect 127.0.0.1:" + std::to_string(stay.server.port()));
    ASSERT_TRUE(client.wait_for_print(coloured("the server speaks a protocol this proxy cannot read\n"), 10000, from))
        << all_prints(client);
    ASSERT_TRUE(enters_world(client, before, 8000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_EQ(client.level_name(), "Wexal2");
    EXPECT_TRUE(proxy.process.wait_for_output("sent serverdata of protocol", 2000)) << proxy.process.output();
    EXPECT_TRUE(stay.heard_command("drop"));
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

