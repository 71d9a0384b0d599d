// The analyser against a real QuakeWorld server (mvdsv with ktx): the
// server's own stream rebuilt by the analyser parses cleanly in a stock
// client's parser with the same kinds of messages, and moves checksummed by
// the proxy's table are accepted past the table's wrap.
#include "quakeworld/qw_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "quakeworld/client_messages.h"
#include "support/mvdsv.h"
#include "support/qw_client.h"

namespace {

TEST_F(Qw_Analyser_Test, RebuiltServerStreamParsesLikeTheOriginal)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_analyser_stream", {{"hostname analysed"}})) << server.output();

    // A second parser, fed with what the analyser makes of every datagram.
    Qw_Client rebuilt_parser(server.port());
    std::vector<Bytes> captured;
    std::size_t rebuilt_failures = 0;
    Qw_Client_Options options;
    options.name = "analysed";
    options.idle = [&] { server.pump(); };
    options.on_datagram = [&](const std::vector<std::uint8_t>& d) {
        captured.push_back(d);
        std::memcpy(p->packet, d.data(), 8);
        p->packet_length = 8;
        qw_analyse_server_data(d.data(), d.size());
        Bytes out(p->packet, p->packet + p->packet_length);
        p->client_queue_length = 0;
        p->server_queue_length = 0;
        if (!rebuilt_parser.parse_packet(out.data(), out.size()))
            ++rebuilt_failures;
    };
    Qw_Client direct(server.port(), options);
    ASSERT_TRUE(direct.join(8000)) << direct.rejection() << direct.failure();
    std::size_t from = direct.prints().size();
    direct.send_command("say through the analyser");
    EXPECT_TRUE(direct.wait_for_print("through the analyser", 3000, from));
    direct.run_for(300);
    direct.disconnect();

    EXPECT_FALSE(direct.parse_failed()) << direct.failure();
    EXPECT_EQ(rebuilt_failures, 0u) << rebuilt_parser.failure();
    EXPECT_FALSE(rebuilt_parser.parse_failed()) << rebuilt_parser.failure();
    // Every kind of message the server sent reaches the client, and as
    // often (the default settings filter nothing; a centerprint would be
    // kept for the HUD). Prints that the server splits arrive joined, with
    // the same text.
    EXPECT_GT(rebuilt_parser.code_count(8), 0);
    EXPECT_LE(rebuilt_parser.code_count(8), direct.code_count(8));
    auto all_text = [](const Qw_Client& c) {
        std::string s;
        for (const Qw_Print& p : c.prints())
            if (p.level >= 0)
                s += p.text;
        return s;
    };
    EXPECT_EQ(all_text(rebuilt_parser), all_text(direct));
    int kinds = 0;
    for (int code = 1; code < 128; ++code) {
        if (code == 8 || code == 26 || direct.code_count(code) == 0)
            continue;
        ++kinds;
        EXPECT_EQ(rebuilt_parser.code_count(code), direct.code_count(code)) << "message code " << code;
    }
    EXPECT_GE(kinds, 10);
    EXPECT_EQ(rebuilt_parser.model_list(), direct.model_list());
    EXPECT_EQ(rebuilt_parser.userinfos(), direct.userinfos());
    EXPECT_STREQ(qw->hostname, "analysed");
    ASSERT_NE(qw->model_names[0], nullptr);
    EXPECT_STREQ(qw->model_names[0], "maps/box.bsp");
    EXPECT_NE(qw->internal_models[qw_model_player], 255);
    EXPECT_EQ(p->player_num, direct.player_number());

    // WEXAL2_CAPTURE=dir keeps the stream (for the fuzz corpus and the
    // benchmark).
    if (const char* dir = std::getenv("WEXAL2_CAPTURE")) {
        for (std::size_t i = 0; i < captured.size(); ++i) {
            std::ofstream f(std::string(dir) + "/server_" + std::to_string(i), std::ios::binary);
            f.write(reinterpret_cast<const char*>(captured[i].data()), static_cast<std::streamsize>(captured[i].size()));
        }
    }
}

TEST(QwAnalyserMvdsv, ProxyChecksumsAreAcceptedPastTheTableWrap)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    // developer 1: the server reports every move whose checksum it rejects.
    ASSERT_TRUE(server.start("qw_analyser_checksum", {{"developer 1"}})) << server.output();
    Qw_Client_Options options;
    options.idle = [&] { server.pump(); };
    options.frame_ms = 4;
    // The impulse the best-weapon rule puts in, as the proxy sends it.
    options.move_impulse = 8;
    // Five moves with a wrong checksum show that the server checks.
    options.move_checksum = [](const std::uint8_t* block, std::size_t length, std::uint32_t sequence) {
        u8 c = qw_sequence_checksum(block, length, sequence);
        return sequence >= 600 && sequence < 605 ? static_cast<u8>(c ^ 0xFF) : c;
    };
    Qw_Client c(server.port(), options);
    ASSERT_TRUE(c.join(8000)) << c.rejection() << c.failure();
    EXPECT_TRUE(c.run_until([&] { return c.outgoing_sequence() > 1100; }, 30000));
    c.run_for(200);
    server.pump();
    EXPECT_EQ(count_of(server.output(), "Failed command checksum"), 5u) << server.output();
    for (int s = 600; s < 605; ++s)
        EXPECT_NE(server.output().find("(" + std::to_string(s) + ")"), std::string::npos) << s;
}

} // namespace
