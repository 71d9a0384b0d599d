// The scan's sweep against real servers: mvdsv and the q2pro server on
// free ports inside 27500-28000 of 127.0.0.1, with the scan's broadcast
// address set to 127.0.0.1 (nothing is broadcast on a real interface).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/startup.h"
#include "core/udp.h"
#include "services/local_scan.h"
#include "support/mvdsv.h"
#include "support/q2pro.h"

namespace {

// The row of the server at port in a game's list, "" for none.
std::string row_at(int game, int port)
{
    Local_Server row{};
    for (int i = 0; local_server_copy(game, i, &row); ++i)
        if (ntohs(row.addr.sin_port) == port && row.addr.sin_addr.s_addr == inet_addr("127.0.0.1"))
            return row.text;
    return "";
}

} // namespace

TEST(LocalScanEndToEnd, SweepListsMvdsvAndQ2proOnLoopback)
{
    REQUIRE_MVDSV();
    if (!q2test::Q2pro_Server::available())
        GTEST_SKIP() << "q2pro not built";
    Mvdsv_Options options;
    options.config_lines = {"hostname \"scanned qw box\""};
    options.first_port = local_scan_first_port;
    options.last_port = local_scan_last_port;
    Mvdsv_Server qw_server;
    ASSERT_TRUE(qw_server.start("scan_e2e_mvdsv", options)) << qw_server.output();
    q2test::Q2pro_Server q2_server;
    q2_server.use_ports(local_scan_first_port, local_scan_last_port);
    ASSERT_TRUE(q2_server.start({"+set", "hostname", "scanned q2 room"})) << q2_server.output();
    ASSERT_GE(q2_server.port(), local_scan_first_port);
    ASSERT_LE(q2_server.port(), local_scan_last_port);

    world_ip = inet_addr("127.0.0.1");
    broadcast_socket = get_and_bind_socket(0, &scan_local_addr, 16384);
    ASSERT_NE(broadcast_socket, no_socket);
    ASSERT_TRUE(socket_set_broadcast(broadcast_socket));
    broadcast_addr = sockaddr_in{};
    broadcast_addr.sin_family = AF_INET;
    broadcast_addr.sin_addr.s_addr = inet_addr("127.0.0.1");
    wexal_shutdown = 0;
    start_scan_local();
    sl_start_scan = 1;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((row_at(0, qw_server.port()).empty() || row_at(1, q2_server.port()).empty()) &&
           std::chrono::steady_clock::now() < end) {
        qw_server.pump();
        q2_server.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string qw_row = row_at(0, qw_server.port());
    const std::string q2_row = row_at(1, q2_server.port());
    EXPECT_EQ(qw_row.substr(0, 30), "scanned qw box" + std::string(14, ' ') + " 0");
    EXPECT_EQ(q2_row, "scanned q2 room" + std::string(13, ' ') + " 0/4 ");
    // Each server is listed in its own game's list only.
    EXPECT_EQ(row_at(1, qw_server.port()), "");
    EXPECT_EQ(row_at(0, q2_server.port()), "");

    wexal_shutdown = 1;
    join_scan_local();
    EXPECT_EQ(scan_local_down, 1);
    closesocket(broadcast_socket);
    broadcast_socket = no_socket;
    wexal_shutdown = 0;
    world_ip = 0;
}
