// The link between chained proxies, in process: one profile in each place
// of a chain (bottom: a game client below, a proxy above; middle: proxies
// on both sides; top: a proxy below, a game server above), fed link messages
// through the real QuakeWorld and Quake 2 analysers, and what each passes
// on, queues and keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/command_fixture.h"
#include "core/queues.h"
#include "menu/hud.h"
#include "menu/menu_send.h"
#include "menu/proxy_link.h"
#include "quake2/client_messages.h"
#include "quake2/server_messages.h"
#include "quakeworld/client_messages.h"
#include "quakeworld/game_data.h"
#include "quakeworld/server_messages.h"

namespace {

using Strings = std::vector<std::string>;

enum class Place { bottom, middle, top };

std::string bytes(const char* text, std::size_t n) { return std::string(text, n); }

struct Link_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        quake2 = add_test_client(27002, 1);
        for (Client_Profile* p : {first, quake2}) {
            p->menu_on = 0;
            p->state = CLIENT_CONNECTED_TO_SERVER;
        }
        qw_init_game_data(first);
        serve(first);
    }

    Client_Profile* profile(int game) { return game == 0 ? first : quake2; }

    // Puts the profile in its place of a chain of three.
    void place(Client_Profile* p, Place where)
    {
        p->client_is_proxy = where != Place::bottom;
        p->server_is_proxy = where != Place::top;
        p->chain_length = 3;
        p->chain_position = where == Place::bottom ? 0 : where == Place::middle ? 1 : 2;
        p->menu_proxy = 0;
        p->menu_key_sent = 0;
        p->input_proxy = 0;
        p->awaiting_input = 0;
        clear_queues(p);
    }

    // One packet from the game client or proxy below: what goes on up.
    std::string from_client(Client_Profile* p, const std::string& messages)
    {
        serve(p);
        std::string datagram = bytes("\x05\0\0\0\x01\0\0\0\x39\x69", 10) + messages;
        std::vector<u8> data(datagram.begin(), datagram.end());
        std::memcpy(p->packet, data.data(), 10);
        p->packet_length = 10;
        if (p->game == 0)
            qw_analyse_client_data(data.data(), data.size());
        else
            q2_analyse_client_data(data.data(), static_cast<int>(data.size()));
        return std::string(reinterpret_cast<const char*>(p->packet) + 10, p->packet_length - 10u);
    }

    // One packet from the server or proxy above: what goes on down.
    std::string from_server(Client_Profile* p, const std::string& messages)
    {
        serve(p);
        std::string datagram = bytes("\x07\0\0\0\x01\0\0\0", 8) + messages;
        std::vector<u8> data(datagram.begin(), datagram.end());
        std::memcpy(p->packet, data.data(), 8);
        p->packet_length = 8;
        if (p->game == 0)
            qw_analyse_server_data(data.data(), data.size());
        else
            q2_analyse_server_data(data.data(), static_cast<int>(data.size()));
        return std::string(reinterpret_cast<const char*>(p->packet) + 8, p->packet_length - 8u);
    }

    // The records queued to the client, a menu text as "menudata" and a
    // proxy message as its plain text.
    static Strings down(const Client_Profile* p)
    {
        Strings out;
        for (const std::string& r : to_client(p)) {
            if (!r.empty() && static_cast<u8>(r[0]) == wexal_menudata)
                out.push_back("menudata");
            else if (r.size() >= 3 && static_cast<u8>(r[0]) == p->print_code && r[1] == 2)
                out.push_back(plain(r.substr(2, r.size() - 3)));
            else
                out.push_back(r);
        }
        return out;
    }

    static std::string nop(int game, bool from_server) { return from_server && game == 1 ? "\x06" : "\x01"; }

    Client_Profile* quake2 = nullptr;
};

// Every message from below, in each place of the chain and with the hop
// counts 0, 1 and 2; a nop behind it shows whether the packet was read on.
TEST_F(Link_Test, MessagesFromBelow)
{
    struct Case {
        const char* what;
        Place where;
        std::string message;
        std::string passed;  // what goes on up; "" when the packet ends at the message
        Strings queued_down;
        int position_after;  // -1: unchanged
    };
    const std::string unknown = "unknown command '.xyz'\n";
    const std::vector<Case> cases = {
        {"count from a game client", Place::bottom, "\x7E", "", {}, -1},
        {"count in the middle goes up", Place::middle, "\x7E", "\x7E+", {}, -1},
        {"count at the top is answered", Place::top, "\x7E", "+", {bytes("\x7E\x01", 2)}, -1},
        {"info from a game client", Place::bottom, bytes("\x7D\x03\x01", 3), "", {}, -1},
        {"info in the middle", Place::middle, bytes("\x7D\x03\x01", 3), bytes("\x7D\x03\x02", 3) + "+", {}, 1},
        {"info at the top", Place::top, bytes("\x7D\x03\x02", 3), "+", {"Linked to 3 Wexal's\n"}, 2},
        {"info placing the receiver outside the chain", Place::middle, bytes("\x7D\x03\x03", 3), "+", {}, -1},
        {"info that would wrap", Place::middle, bytes("\x7D\xFF\xFF", 3), "+", {}, -1},
        {"info of a chain of one", Place::middle, bytes("\x7D\x01\x00", 3), "+", {}, -1},
        {"menu key from a game client", Place::bottom, bytes("\x7C\x01\xFF", 3), "", {}, -1},
        {"menu with hop 0", Place::middle, bytes("\x7C\x00\x24", 3), "+", {}, -1},
        {"menu with hop 1 here", Place::middle, bytes("\x7C\x01\xFF", 3), "+", {"menudata"}, -1},
        {"menu with hop 2 goes up", Place::middle, bytes("\x7C\x02\x24", 3), bytes("\x7C\x01\x24", 3) + "+", {}, -1},
        {"menu at the top", Place::top, bytes("\x7C\x01\xFF", 3), "+", {"menudata"}, -1},
        {"menu past the top", Place::top, bytes("\x7C\x02\x24", 3), "+", {}, -1},
        {"menu cut short", Place::middle, "\x7C", "", {}, -1},
        {"execute with hop 0", Place::middle, bytes("\x79\x00.xyz\0", 7), "+", {}, -1},
        {"execute here", Place::middle, bytes("\x79\x01.xyz\0", 7), "+", {unknown, "menudata"}, -1},
        {"execute goes up", Place::middle, bytes("\x79\x02.xyz\0", 7), bytes("\x79\x01.xyz\0", 7) + "+", {}, -1},
        {"execute past the top", Place::top, bytes("\x79\x02.xyz\0", 7), "+", {}, -1},
        {"execute from a game client", Place::bottom, bytes("\x79\x01.xyz\0", 7), "", {}, -1},
        {"execute without its end", Place::middle, bytes("\x79\x01.xyz", 6), "", {}, -1},
    };
    for (int game = 0; game < 2; ++game) {
        Client_Profile* p = profile(game);
        for (const Case& c : cases) {
            place(p, c.where);
            const u8 position = p->chain_position;
            std::string expected = c.passed;
            if (!expected.empty() && expected.back() == '+')
                expected.back() = '\x01';  // the nop read on behind it
            EXPECT_EQ(from_client(p, c.message + "\x01"), expected) << c.what << ", game " << game;
            EXPECT_EQ(down(p), c.queued_down) << c.what << ", game " << game;
            EXPECT_EQ(p->chain_position, c.position_after < 0 ? position : c.position_after) << c.what;
            EXPECT_TRUE(to_server(p).empty()) << c.what;
        }
    }
}

// A client about to watch another one has no menu here: its menu key is
// dropped without answer.
TEST_F(Link_Test, MenuKeyOfAClientStartingToObserve)
{
    place(quake2, Place::top);
    quake2->state = CLIENT_START_OBSERVING;
    EXPECT_EQ(from_client(quake2, bytes("\x7C\x01\xFF\x01", 4)), "\x01");
    EXPECT_TRUE(down(quake2).empty());
}

// Every message from above, in each place; a nop behind it shows whether
// the packet was read on.
TEST_F(Link_Test, MessagesFromAbove)
{
    struct Case {
        const char* what;
        Place where;
        std::string message;
        std::string passed;  // what goes on down, "+" the nop behind; "" the packet ends
        Strings queued_up;
        int length_after;  // -1: unchanged
    };
    const std::string menudata = bytes("\x7B\x00\x00menu\0", 8);
    const std::string getvalue = bytes("\x7A\0say 3\0", 8);
    const std::vector<Case> cases = {
        {"uplinked from a game server", Place::top, bytes("\x7FhostB\0", 7), "+", {"\x7E"}, -1},
        {"uplinked without its end", Place::top, "\x7FhostB", "", {}, -1},
        {"count from a game server", Place::top, bytes("\x7E\x01", 2), "", {}, -1},
        {"count at the bottom", Place::bottom, bytes("\x7E\x01", 2), "+", {bytes("\x7D\x02\x01", 3)}, 2},
        {"count in the middle goes down", Place::middle, bytes("\x7E\x01", 2), bytes("\x7E\x02", 2) + "+", {}, -1},
        {"count of nobody", Place::bottom, bytes("\x7E\x00", 2), "+", {}, -1},
        {"count that would wrap", Place::middle, bytes("\x7E\xFF", 2), "+", {}, -1},
        {"longest count", Place::bottom, bytes("\x7E\xFE", 2), "+", {bytes("\x7D\xFF\x01", 3)}, 255},
        {"menu text from a game server", Place::top, menudata, "", {}, -1},
        {"menu text in the middle goes down", Place::middle, menudata, menudata + "+", {}, -1},
        {"menu text at the bottom", Place::bottom, menudata, "+", {}, -1},
        {"prompt from a game server", Place::top, getvalue, "", {}, -1},
        {"prompt in the middle goes down", Place::middle, getvalue, getvalue + "+", {}, -1},
        {"prompt without its command", Place::middle, bytes("\x7A\0say 3", 7), "", {}, -1},
    };
    for (int game = 0; game < 2; ++game) {
        Client_Profile* p = profile(game);
        for (const Case& c : cases) {
            place(p, c.where);
            std::snprintf(p->menu_text, sizeof p->menu_text, "%s", "own");
            std::string expected = c.passed;
            if (!expected.empty() && expected.back() == '+') {
                expected.pop_back();
                expected += nop(game, true);
            }
            EXPECT_EQ(from_server(p, c.message + nop(game, true)), expected) << c.what << ", game " << game;
            EXPECT_EQ(to_server(p), c.queued_up) << c.what << ", game " << game;
            EXPECT_EQ(p->chain_length, c.length_after < 0 ? 3 : c.length_after) << c.what << ", game " << game;
            // Only the bottom keeps a menu text from above.
            const bool kept = c.where == Place::bottom && c.message == menudata;
            EXPECT_STREQ(p->menu_text, kept ? "menu" : "own") << c.what << ", game " << game;
            // No prompt opens without a menu key sent up.
            EXPECT_EQ(p->awaiting_input, 0) << c.what;
        }
        // The announcement itself.
        place(p, Place::top);
        from_server(p, bytes("\x7FhostB\0", 7));
        EXPECT_EQ(p->server_is_proxy, 1);
        EXPECT_EQ(down(p), Strings{"uplink to hostB detected\n"});
    }
}

// A menu text from above: its clock offset is taken only where the whole
// clock lies inside the text; the clock is shown there at once.
TEST_F(Link_Test, MenuTextClock)
{
    std::memcpy(time_buffer, "12:34:56", 9);
    struct Case {
        int offset;
        std::string text;
        std::string stored;
        u16 clock_pos;
    };
    const std::vector<Case> cases = {
        {0, "menu", "menu", 0},
        {2, "abcdefghijkl", "ab12:34:56", 2},
        {4, "abcdefghijkl", "abcd12:34:56", 4},
        {5, "abcdefghijkl", "abcdefghijkl", 0},
        {0xFFFF, "abc", "abc", 0},
    };
    for (const Case& c : cases) {
        place(first, Place::bottom);
        const std::string message = std::string("\x7B") + static_cast<char>(c.offset & 0xFF) +
                                    static_cast<char>(c.offset >> 8) + c.text + '\0';
        from_server(first, message);
        EXPECT_STREQ(first->menu_text, c.stored.c_str()) << c.offset;
        EXPECT_EQ(first->menu_clock_pos, c.clock_pos) << c.offset;
        EXPECT_EQ(first->menu_redraw, 1);
    }
}

// The bottom proxy's count as the chain above grows and shrinks; the
// upstream menu shown stays inside it.
TEST_F(Link_Test, CountAsTheChainGrowsAndShrinks)
{
    for (int game = 0; game < 2; ++game) {
        Client_Profile* p = profile(game);
        place(p, Place::top);  // a game client below, nothing known above
        p->client_is_proxy = 0;
        p->chain_length = 1;
        p->chain_position = 0;
        p->menu_on = 1;
        serve(p);
        from_server(p, bytes("\x7Fup\0", 4));
        EXPECT_EQ(to_server(p), Strings{"\x7E"});
        clear_queues(p);

        struct Step {
            int above;
            u8 length;
            u8 menu_proxy;
        };
        // One proxy above; a second joins above it; it leaves again.
        for (const Step& s : {Step{1, 2, 1}, Step{2, 3, 2}, Step{1, 2, 1}}) {
            from_server(p, std::string("\x7E") + static_cast<char>(s.above));
            EXPECT_EQ(p->chain_length, s.length) << s.above;
            EXPECT_EQ(p->chain_position, 0);
            EXPECT_EQ(p->menu_proxy, s.menu_proxy) << s.above;
            const std::string info = std::string("\x7D") + static_cast<char>(s.length) + '\x01';
            const std::string ask = std::string("\x7C") + static_cast<char>(s.menu_proxy) + '\xFF';
            EXPECT_EQ(to_server(p), (Strings{info, ask})) << s.above;
            clear_queues(p);
        }
        // With the menu closed a shorter chain still pulls the shown menu in.
        p->menu_on = 0;
        p->menu_proxy = 1;
        from_server(p, std::string("\x7E\x02", 2));
        from_server(p, std::string("\x7E\x01", 2));
        EXPECT_EQ(p->menu_proxy, 1);
        p->chain_length = 3;
        p->menu_proxy = 2;
        from_server(p, std::string("\x7E\x01", 2));
        EXPECT_EQ(p->menu_proxy, 1);
        clear_queues(p);

        // The server side drops the client: the chain is this proxy alone.
        from_server(p, game == 0 ? "\x02" : "\x07");
        EXPECT_EQ(p->chain_length, 1);
        EXPECT_EQ(p->menu_proxy, 0);
        EXPECT_EQ(p->server_is_proxy, 0);
        const Strings shown = proxy_messages(p);
        EXPECT_NE(std::find(shown.begin(), shown.end(), "Linked to 1 Wexal\n"), shown.end()) << game;
        // Later link messages of that server are not taken.
        clear_queues(p);
        p->state = CLIENT_CONNECTED_TO_SERVER;
        EXPECT_EQ(from_server(p, std::string("\x7E\x01", 2) + nop(game, true)), "");
        EXPECT_EQ(p->chain_length, 1);
    }
}

// A proxy in the middle whose server side goes tells the chain below to
// count again; at the bottom a new server clears what the old chain left.
TEST_F(Link_Test, ChainEnds)
{
    place(first, Place::middle);
    from_server(first, "\x02");  // the server drops the client
    EXPECT_EQ(to_client(first).back(), bytes("\x7E\x01", 2));
    EXPECT_EQ(first->server_is_proxy, 0);

    place(first, Place::bottom);
    first->menu_proxy = 2;
    first->awaiting_input = 1;
    first->input_proxy = 2;
    first->menu_key_sent = 2;
    serve(first);
    link_new_server();
    EXPECT_EQ(first->server_is_proxy, 0);
    EXPECT_EQ(first->chain_length, 1);
    EXPECT_EQ(first->menu_proxy, 0);
    EXPECT_EQ(first->menu_redraw, 1);
    EXPECT_EQ(first->awaiting_input, 0);  // the proxy that asked is gone
    EXPECT_EQ(first->input_proxy, 0);
    EXPECT_EQ(first->menu_key_sent, 0);
    EXPECT_EQ(proxy_messages(first), Strings{"Linked to 1 Wexal\n"});

    // A new server after a plain one: nothing to say.
    clear_queues(first);
    link_new_server();
    EXPECT_TRUE(to_client(first).empty());
}

// With no proxy of this kind above, nothing of the link goes to the server:
// a game server drops a client that sends a code it does not know.
TEST_F(Link_Test, NothingGoesUpWithoutAProxyAbove)
{
    place(first, Place::bottom);
    first->server_is_proxy = 0;
    first->menu_proxy = 1;
    first->menu_on = 1;
    first->in_game = 1;
    serve(first);
    link_menu_key_up(1, 36);
    link_execute_up(1, ".way");
    first->menu_time = received_packet_time - 1;
    menu_send_step(true);
    EXPECT_TRUE(to_server(first).empty());
    EXPECT_EQ(first->menu_key_sent, 0);

    // Above: a hop count outside the chain is not sent either.
    first->server_is_proxy = 1;
    link_menu_key_up(3, 36);
    link_menu_key_up(0, 36);
    link_execute_up(3, ".way");
    EXPECT_TRUE(to_server(first).empty());
    link_menu_key_up(2, 36);
    link_execute_up(2, ".way");
    EXPECT_EQ(to_server(first), (Strings{bytes("\x7C\x02\x24", 3), bytes("\x79\x02.way\0", 7)}));
    EXPECT_EQ(first->menu_key_sent, 2);
}

// An upstream menu that arrived is shown once, and again with each new
// second, not with every packet in between.
TEST_F(Link_Test, UpstreamMenuIsShownOncePerArrival)
{
    place(first, Place::bottom);
    first->menu_on = 1;
    first->in_game = 1;
    first->menu_proxy = 2;
    first->menu_time = received_packet_time;
    serve(first);
    auto centerprints = [&] {
        int n = 0;
        for (const std::string& r : to_client(first))
            n += !r.empty() && static_cast<u8>(r[0]) == first->centerprint_code;
        clear_queues(first);
        return n;
    };
    from_server(first, bytes("\x7B\x00\x00upper menu\0", 14));
    EXPECT_TRUE(menu_send_step(true));
    EXPECT_EQ(centerprints(), 1);
    EXPECT_FALSE(menu_send_step(true));
    EXPECT_FALSE(menu_send_step(true));
    EXPECT_EQ(centerprints(), 0);
    EXPECT_STREQ(first->menu_text, "upper menu");
    // A new second: asked for again, the stored text shown again.
    ++received_packet_time;
    EXPECT_TRUE(menu_send_step(true));
    EXPECT_EQ(to_server(first), Strings{bytes("\x7C\x02\xFF", 3)});
    EXPECT_EQ(centerprints(), 1);
    EXPECT_FALSE(menu_send_step(true));
}

// A prompt from above is taken only as the answer to a menu key the player
// just sent to the upstream menu on the screen.
TEST_F(Link_Test, RemotePromptGate)
{
    const std::string prompt = bytes("\x7A" "Server\0connect\0", 16);
    struct Case {
        const char* what;
        u8 key_sent;  // the proxy a key went up to, 0 none
        u32 key_age;
        u8 menu_on, menu_proxy;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"no key sent", 0, 0, 1, 1, false},
        {"key just sent", 1, 0, 1, 1, true},
        {"key sent a moment ago", 1, remote_prompt_seconds, 1, 1, true},
        {"key sent long ago", 1, remote_prompt_seconds + 1, 1, 1, false},
        {"menu closed since", 1, 0, 0, 1, false},
        {"own menu shown since", 1, 0, 1, 0, false},
        {"key went to another proxy", 2, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        place(first, Place::bottom);
        first->menu_on = c.menu_on;
        first->menu_proxy = c.menu_proxy;
        first->menu_key_sent = c.key_sent;
        first->menu_key_time = received_packet_time - c.key_age;
        from_server(first, prompt);
        EXPECT_EQ(first->awaiting_input, c.taken ? 1 : 0) << c.what;
        if (c.taken) {
            EXPECT_STREQ(first->input_command, "connect") << c.what;
            EXPECT_EQ(first->input_proxy, 1) << c.what;
            EXPECT_EQ(stufftexts(first), Strings{"messagemode\n"}) << c.what;
            EXPECT_EQ(prints(first, 7), Strings{"\n\n\nServer:\n"}) << c.what;
            // One prompt for one key.
            first->awaiting_input = 0;
            from_server(first, prompt);
            EXPECT_EQ(first->awaiting_input, 0) << c.what;
        } else {
            EXPECT_TRUE(to_client(first).empty()) << c.what;
        }
    }
    // An empty prompt prints four line ends.
    place(first, Place::bottom);
    first->menu_on = 1;
    first->menu_proxy = 1;
    first->menu_key_sent = 1;
    first->menu_key_time = received_packet_time;
    from_server(first, bytes("\x7A\0say 3\0", 8));
    EXPECT_EQ(prints(first, 7), Strings{"\n\n\n\n"});
}

// The answer to a prompt from above goes back to the proxy that asked,
// whatever menu is shown meanwhile, and never runs here; a stuffed say does
// not answer it.
TEST_F(Link_Test, RemotePromptAnswer)
{
    auto open_prompt = [&](u8 hops) {
        place(first, Place::bottom);
        first->menu_on = 1;
        first->menu_proxy = hops;
        first->menu_key_sent = hops;
        first->menu_key_time = received_packet_time;
        first->connect_pending = 0;
        from_server(first, bytes("\x7A" "Server\0connect\0", 16));
        ASSERT_EQ(first->awaiting_input, 1);
        clear_queues(first);
    };
    auto answer = [&](const char* text) {
        char command[64];
        std::snprintf(command, sizeof command, "%s", text);
        return analyse_console_command(command);
    };

    open_prompt(2);
    EXPECT_EQ(answer("say 10.1.2.3"), nullptr);
    EXPECT_EQ(to_server(first), Strings{bytes("\x79\x02.connect 10.1.2.3\0", 20)});
    EXPECT_EQ(first->connect_pending, 0);
    EXPECT_EQ(first->awaiting_input, 0);

    // The player went back to the own menu before answering.
    open_prompt(1);
    first->menu_proxy = 0;
    answer("say 10.1.2.3");
    EXPECT_EQ(to_server(first), Strings{bytes("\x79\x01.connect 10.1.2.3\0", 20)});
    EXPECT_EQ(first->connect_pending, 0);

    // The chain ended before the answer: it goes nowhere.
    open_prompt(1);
    link_chain_ends(false);
    clear_queues(first);
    answer("say 10.1.2.3");
    for (const std::string& r : to_server(first))
        EXPECT_NE(static_cast<u8>(r[0]), wexal_execute);
    EXPECT_EQ(first->connect_pending, 0);

    // A say the server stuffed while the prompt waits is no answer.
    open_prompt(1);
    from_server(first, bytes("\x09say hi\n\0", 9));
    answer("say hi");
    EXPECT_TRUE(to_server(first).empty());
    EXPECT_EQ(first->awaiting_input, 1);
    clear_queues(first);
    answer("say 10.1.2.3");
    EXPECT_EQ(to_server(first), Strings{bytes("\x79\x01.connect 10.1.2.3\0", 20)});
}

// A command carried up runs from a buffer of its own: the filter builds a
// prompt's answer in execute_command_buffer, which must not be its source.
TEST_F(Link_Test, CarriedSayAnswersPromptIntact)
{
    place(first, Place::top);
    first->state = CLIENT_CONNECTED;
    first->settings.cchatlines = 2;
    first->awaiting_input = 1;
    first->input_proxy = 0;
    std::snprintf(first->input_command, sizeof first->input_command, "%s", "cchatlines");
    from_client(first, bytes("\x79\x01say 5\0", 8));
    EXPECT_EQ(first->settings.cchatlines, 5);
    EXPECT_STREQ(execute_command_buffer, ".cchatlines 5");
}

} // namespace
