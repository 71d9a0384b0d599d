// The built program's admission against hosts elsewhere, in the private
// namespace (addresses of 10.0.0.0/8 on its loopback): one /24 network
// that reads its own challenges takes no more than its share of the slots,
// and a refused sender's address, forged by a flood of requests from a raw
// socket, gets a few refusals, not one for each request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/private_net.h"
#include "support/real_clients.h"

namespace {

using namespace realclients;

class AdmissionHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing_private_network(); !why.empty())
            GTEST_SKIP() << why;
        if (std::string why = add_test_net(); !why.empty())
            GTEST_SKIP() << why;
    }
};

// The handshake of a QuakeWorld client from host: the proxy's answer to
// its connect ("j" when admitted), or its refusal of the challenge
// request; "" when nothing came.
std::string handshake(Private_Udp& host, int port, int qport)
{
    std::string reply;
    for (int attempt = 0; attempt < 3; ++attempt) {
        host.send_to(port, connectionless("getchallenge\n"));
        if (host.receive(reply, 1000))
            break;
        reply.clear();
    }
    if (reply.size() < 6 || reply[4] != 'c')
        return reply;
    host.send_to(port, connectionless("connect 28 " + std::to_string(qport) + " " + reply.substr(5) +
                                      " \"\\name\\n" + std::to_string(qport) + "\"\n"));
    std::string answer;
    return host.receive(answer, 2000) ? answer : "";
}

} // namespace

// Ten hosts of 10.3.0.0/24, eight ports each, read their challenges and
// connect: the net holds a quarter of the 255 slots, the rest are refused
// with the network's refusal, and a host of another net is admitted.
TEST_F(AdmissionHostile, OneNetworkTakesAQuarterOfTheSlots)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("admission_network_share", Proxy_Game::quakeworld)) << proxy.process.output();
    const std::string admitted = connectionless(std::string("j\0", 2));
    const std::string refused = connectionless("n\nWexal2: Sorry, no more Clients allowed from your network!\n");
    std::vector<std::unique_ptr<Private_Udp>> hosts;
    int in = 0, out = 0;
    for (int host = 1; host <= 10; ++host)
        for (int port = 0; port < 8; ++port) {
            hosts.push_back(std::make_unique<Private_Udp>("10.3.0." + std::to_string(host)));
            ASSERT_TRUE(hosts.back()->open());
            const std::string answer = handshake(*hosts.back(), proxy.port, host * 100 + port);
            if (answer == admitted)
                ++in;
            else if (answer == refused)
                ++out;
            else
                ADD_FAILURE() << host << ":" << port << " " << answer;
            proxy.drain();
        }
    EXPECT_EQ(in, 63);
    EXPECT_EQ(out, 80 - 63);
    Private_Udp elsewhere("10.4.0.1");
    EXPECT_EQ(handshake(elsewhere, proxy.port, 4242), admitted);
}

// A full proxy and a flood of challenge requests forged from a victim's
// address: the victim gets the few refusals of its budget.
TEST_F(AdmissionHostile, AFloodForgedFromOneAddressGetsBoundedRefusals)
{
    Proxy_Process proxy;
    proxy.extra_ini = "MAXCLIENTS=1\r\n";
    ASSERT_TRUE(proxy.start("admission_refusal_flood", Proxy_Game::quakeworld)) << proxy.process.output();
    Private_Udp first("10.5.1.1");
    ASSERT_EQ(handshake(first, proxy.port, 1), connectionless(std::string("j\0", 2)));
    Private_Udp victim("10.5.2.1");
    ASSERT_TRUE(victim.open());
    Udp_Forger raw;
    ASSERT_TRUE(raw.ready());
    const std::string request = connectionless("getchallenge\n");
    for (int i = 0; i < 500; ++i)
        raw.send("10.5.2.1", victim.port(), proxy.port, request);
    const std::string refusal = connectionless("n\nWexal2: Sorry, no more Clients allowed!\n");
    int refusals = 0;
    std::string got;
    while (victim.receive(got, 1000)) {
        EXPECT_EQ(got, refusal);
        ++refusals;
    }
    proxy.drain();
    // The address's burst and what refills while the flood lasts.
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, 20);
}
