// The qport of each connection the proxy opens to a game server: every
// relayed player comes from the proxy's address, so the server tells them
// apart by qport alone, and two of them must never share one there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clients.h"
#include "core/core_fixture.h"

namespace {

struct Other_Connection {
    const char* server;  // "ip:port"
    u16 server_qport;
};

sockaddr_in address_of(const char* text)
{
    const std::string t(text);
    const std::size_t colon = t.find(':');
    return ipv4_address(t.substr(0, colon).c_str(), std::stoi(t.substr(colon + 1)));
}

} // namespace

TEST(ServerQport, NoTwoConnectionsToOneServerShareAQport)
{
    struct Case {
        const char* name;
        u16 own_qport;
        std::vector<Other_Connection> others;
        u16 expected;
    };
    const std::vector<Case> cases = {
        {"alone: the client's own", 35626, {}, 35626},
        {"another player took it on that server", 35626, {{"10.0.0.5:27500", 35626}}, 35627},
        {"the same qport on another port of that host", 35626, {{"10.0.0.5:27501", 35626}}, 35626},
        {"the same qport on another host", 35626, {{"10.0.0.6:27500", 35626}}, 35626},
        {"the next one taken too", 35626, {{"10.0.0.5:27500", 35626}, {"10.0.0.5:27500", 35627}}, 35628},
        {"taken in another order", 35626, {{"10.0.0.5:27500", 35627}, {"10.0.0.5:27500", 35626}}, 35628},
        {"the top of the range wraps past 0", 65535, {{"10.0.0.5:27500", 65535}}, 1},
        {"a qport below 256 stays below 256", 255, {{"10.0.0.5:27500", 255}}, 1},
        {"a Quake 2 qport of 0", 0, {{"10.0.0.5:27500", 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 41001;
        for (const Other_Connection& o : c.others) {
            Client_Profile* other = add_test_client(port++);
            other->server_addr = address_of(o.server);
            other->server_qport = o.server_qport;
            other->state = CLIENT_CONNECTED_TO_SERVER;
        }
        Client_Profile* p = add_test_client(port++);
        p->qport = c.own_qport;
        p->server_addr = address_of("10.0.0.5:27500");
        // What it went by on an earlier connection does not stand in its way.
        p->server_qport = c.own_qport;
        EXPECT_EQ(choose_server_qport(p), c.expected);
        remove_all_clients();
    }
}
