// The heartbeat commands of a public proxy's administrator.
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "commands/dispatcher.h"
#include "core/main_loop.h"

namespace {

void run(int id, const char* argument)
{
    std::string copy = argument != nullptr ? argument : "";
    execute_command(id, argument != nullptr ? copy.data() : nullptr);
}

} // namespace

TEST_F(Command_Test, HeartbeatTargetsAreListedSetAndSentAtOnce)
{
    struct Case {
        int id;
        const char* argument;
        std::vector<std::string> shown;
        bool resets_timer;
    };
    const std::vector<Case> cases = {
        {50, nullptr,
         {"QW Heartbeat IP 1 is set to 255.255.255.255:27000\nQW Heartbeat IP 2 is set to 255.255.255.255:27000\n"
          "QW Heartbeat IP 3 is set to 255.255.255.255:27000\n"},
         false},
        // Without a port a QuakeWorld target takes the QuakeWorld master port.
        {50, "2 10.0.0.2", {"Heartbeat IP 2 set to 10.0.0.2:27000\n"}, true},
        {50, "1 10.0.0.1:27001", {"Heartbeat IP 1 set to 10.0.0.1:27001\n"}, true},
        {49, "3 10.0.0.3", {"Heartbeat IP 3 set to 10.0.0.3:27900\n"}, true},
        {49, "4 10.0.0.4", {"illegal heartbeat ip number : 4\n"}, false},
        {49, "0 10.0.0.4", {"illegal heartbeat ip number : 0\n"}, false},
        {49, "1 no.such", {"illegal IP Address\n"}, true},
        {49, nullptr,
         {"Q2 Heartbeat IP 1 is set to 255.255.255.255:27900\nQ2 Heartbeat IP 2 is set to 255.255.255.255:27900\n"
          "Q2 Heartbeat IP 3 is set to 10.0.0.3:27900\n"},
         false},
        {51, nullptr, {"Heartbeat ...\n"}, true},
    };
    first->settings.echo = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument != nullptr ? c.argument : "none");
        clear_queues(first);
        last_heartbeat = 777;
        run(c.id, c.argument);
        EXPECT_EQ(proxy_messages(first), c.shown);
        EXPECT_EQ(last_heartbeat, c.resets_timer ? 0u : 777u);
    }
    EXPECT_EQ(qw_hb_addr[0].sin_addr.s_addr, inet_addr("10.0.0.1"));
    EXPECT_EQ(ntohs(qw_hb_addr[1].sin_port), 27000);
    EXPECT_EQ(q2_hb_addr[0].sin_addr.s_addr, 0xFFFFFFFFu);
    // Their answers show with echo on only.
    first->settings.echo = 0;
    clear_queues(first);
    run(49, "7 1.2.3.4");
    run(50, nullptr);
    EXPECT_TRUE(proxy_messages(first).empty());
    last_heartbeat = 0;
}
