// The built program's Quake 3 port with a scripted client on a remote
// address (10.0.0.2, in a network namespace of the test's own) and a blind
// forger who floods that address's packets during the handshake; then the
// client's game started again on the same port. Skips where no namespace
// can be made.
#include <gtest/gtest.h>

#include <string>

#include "support/private_net.h"
#include "support/process.h"
#include "support/proxy_process.h"

namespace {

constexpr const char* client_address = "10.0.0.2";

std::string header(std::uint32_t sequence, std::uint16_t qport)
{
    std::string h(6, '\0');
    for (int i = 0; i < 4; ++i)
        h[static_cast<std::size_t>(i)] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    h[4] = static_cast<char>(qport & 0xFF);
    h[5] = static_cast<char>(qport >> 8);
    return h;
}

bool is_connectionless(const std::string& d) { return d.rfind(connectionless(""), 0) == 0; }

// The next connectionless answer that begins with the text, "" when none.
std::string answer_starting(Test_Udp& udp, const std::string& text)
{
    std::string got;
    while (udp.receive(got, 1000))
        if (got.rfind(connectionless(text), 0) == 0)
            return got.substr(4);
    return "";
}

// Sequenced answers that wait at the socket.
int sequenced_answers(Test_Udp& udp)
{
    int n = 0;
    std::string got;
    while (udp.receive(got, 300))
        n += is_connectionless(got) ? 0 : 1;
    return n;
}

// The handshake up to the proxy's "connectResponse", with the qport in the
// connect's userinfo.
::testing::AssertionResult shake_hands(Test_Udp& game, int port, int qport)
{
    game.send_to(port, connectionless("getchallenge"));
    const std::string challenge = answer_starting(game, "challengeResponse ");
    if (challenge.empty())
        return ::testing::AssertionFailure() << "no challenge";
    game.send_to(port, connectionless("connect \"\\challenge\\" + challenge.substr(18) + "\\qport\\" +
                                      std::to_string(qport) + "\\name\\Ivan\\rate\\25000\""));
    if (answer_starting(game, "connectResponse").empty())
        return ::testing::AssertionFailure() << "no connectResponse";
    return ::testing::AssertionSuccess();
}

} // namespace

// The client's qport is the one of its connect: a forger who floods its
// address with packets of another qport right behind the connect leaves
// every packet of the client answered. The same game started again on the
// same port is answered as a new one, with the qport of its new connect; a
// connect without the challenge changes nothing.
TEST(Q3StubEndToEnd, TheClientsQportIsThatOfItsConnectAndARestartIsAnswered)
{
    Private_Network net;
    if (!net.missing().empty())
        GTEST_SKIP() << net.missing();
    Udp_Forger forger;
    ASSERT_TRUE(forger.ready());
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q3_stub_spoof", Proxy_Game::quake3)) << proxy.process.output();
    Test_Udp game(0, client_address);
    ASSERT_TRUE(shake_hands(game, proxy.port, 4321));

    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_TRUE(forger.send(client_address, game.port(), "127.0.0.1", proxy.port,
                                header(1000 + i * 77, static_cast<std::uint16_t>(999 + i)) + "forged"));
    EXPECT_EQ(sequenced_answers(game), 0);
    for (std::uint32_t sequence = 1; sequence <= 5; ++sequence)
        game.send_to(proxy.port, header(sequence, 4321) + "move");
    EXPECT_EQ(sequenced_answers(game), 5);

    // Started again on the same port.
    forger.send(client_address, game.port(), "127.0.0.1", proxy.port,
                connectionless("connect \"\\challenge\\1\\qport\\7\\name\\Spoof\""));
    game.send_to(proxy.port, header(6, 4321) + "move");
    EXPECT_EQ(sequenced_answers(game), 1);
    ASSERT_TRUE(shake_hands(game, proxy.port, 5555));
    game.send_to(proxy.port, header(1, 4321) + "move");
    EXPECT_EQ(sequenced_answers(game), 0);
    game.send_to(proxy.port, header(1, 5555) + "move");
    game.send_to(proxy.port, header(2, 5555) + "move");
    EXPECT_EQ(sequenced_answers(game), 2);
}
