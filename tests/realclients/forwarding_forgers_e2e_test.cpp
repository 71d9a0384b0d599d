// The forwarding proxy against blind forgers on other hosts: datagrams
// forged from addresses of 10.0.0.0/8 (a raw socket in the private
// namespace; what the forwarder sends back to them is never read) hold
// every row, and a player's client whose handshake goes through the
// forwarder to a real mvdsv signs on and keeps its row while they go on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/dot_e2e.h"
#include "support/forwarder.h"
#include "support/private_net.h"
#include "support/real_clients.h"

namespace {

using namespace realclients;

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Forgers at 10.1.0.1 and on, each sending a "getchallenge" every period,
// spread over it, and a stream of new forged senders (10.2.x.y), so many
// a second.
struct Raw_Forgers {
    Udp_Forger raw;
    int port = 0;
    int count = 0;
    int period_ms = 0;
    int new_per_second = 0;
    std::int64_t start = 0;
    std::vector<std::int64_t> next;
    std::int64_t streamed = 0;

    void begin(int port_, int forgers, int period, int per_second)
    {
        port = port_;
        count = forgers;
        period_ms = period;
        new_per_second = per_second;
        start = now_ms();
        for (int i = 0; i < forgers; ++i)
            next.push_back(start + static_cast<std::int64_t>(i) * period / forgers);
    }
    void step()
    {
        const std::int64_t now = now_ms();
        for (int i = 0; i < count; ++i) {
            if (now < next[static_cast<std::size_t>(i)])
                continue;
            raw.send("10.1.0." + std::to_string(i + 1), 27001, port, connectionless("getchallenge\n"));
            next[static_cast<std::size_t>(i)] += period_ms;
        }
        const std::int64_t due = (now - start) * new_per_second / 1000;
        for (; streamed < due; ++streamed) {
            const std::string source = "10.2." + std::to_string(streamed / 250 % 250 + 1) + "." +
                                       std::to_string(streamed % 250 + 1);
            raw.send(source, 1024 + static_cast<int>(streamed % 60000), port, connectionless("getchallenge\n"));
        }
    }
};

// The forgers send from a thread of their own, whatever the test waits for.
class Forger_Thread {
public:
    explicit Forger_Thread(Raw_Forgers& forgers)
        : thread_([this, &forgers] {
              while (running_) {
                  forgers.step();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~Forger_Thread()
    {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class ForwardingForgers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing_private_network(); !why.empty())
            GTEST_SKIP() << why;
        if (!Mvdsv_Server::available())
            GTEST_SKIP() << "mvdsv or ktx not installed";
        if (std::string why = add_test_net(); !why.empty())
            GTEST_SKIP() << why;
    }
};

} // namespace

// 32 forgers that each send once every 1.2 s hold all 32 rows; a client
// that retries its handshake once a second, as game clients do, signs on
// through them, plays, and still holds its row after they have tried for
// some seconds more, with forged senders ever new coming besides.
TEST_F(ForwardingForgers, APlayerSignsOnThroughForgersHoldingEveryRow)
{
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("fw_raw_forgers_server")) << server.output();
    struct Pattern {
        const char* what;
        int new_per_second;
    };
    const std::vector<Pattern> patterns = {
        {"32 forgers every 1.2 s", 0},
        {"32 forgers every 1.2 s and 200 new forged senders a second", 200},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.what);
        Forwarder fw;
        ASSERT_TRUE(fw.start("fw_raw_forgers_proxy", forwarder_ini(0, server.port()))) << fw.process.output();
        Raw_Forgers forgers;
        ASSERT_TRUE(forgers.raw.ready()) << "no raw socket";
        forgers.begin(fw.port, 32, 1200, pattern.new_per_second);
        Forger_Thread forging(forgers);
        // The forgers alone until each holds its row and has come again.
        const std::int64_t fill_end = now_ms() + 3000;
        while (now_ms() < fill_end) {
            server.pump();
            fw.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(fw.status().find("]connected Clients  : 32\n"), std::string::npos) << fw.process.output();

        Qw_Client player(fw.port, forwarded_player("real", server, fw));
        if (!player.join(15000)) {
            ADD_FAILURE() << "not signed on: " << player.rejection() << player.failure();
            continue;
        }
        EXPECT_TRUE(server_has_player(server, "real")) << server.output();
        // The forgers try on: the player keeps his row.
        player.run_for(8000);
        EXPECT_TRUE(chat_reaches_server(player, server, "still here")) << server.output();
        EXPECT_FALSE(player.parse_failed()) << player.failure();
        EXPECT_NE(fw.status().find("]connected Clients  : 32\n"), std::string::npos) << fw.process.output();
        player.disconnect();
    }
}
