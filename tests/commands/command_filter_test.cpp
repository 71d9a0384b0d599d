// The client command filter: string commands given as text for clients put
// straight into the client table, and what goes on, what is run and what is
// queued.
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/command_fixture.h"
#include "commands/proxy_map.h"
#include "messaging/dididuvu.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

namespace {

std::string block_record(std::size_t row)
{
    return std::string(reinterpret_cast<const char*>(wexal_download_blocks[row].block), wexal_download_blocks[row].length);
}

} // namespace

// A command of a client in a state: what the filter gives back, the state
// after it and the proxy's messages it answers with.
struct Named_Command {
    Client_Profile* who;
    const char* text;
    u8 state;
    const char* result;
    u8 state_after;
    std::vector<std::string> shown = {};
};

struct Filter_Test : Command_Test {
    Client_Profile* quake2_client()
    {
        Client_Profile* p = add_test_client(27010, 1);
        p->menu_on = 0;
        serve(p);
        return p;
    }
    // A file asked for with the proxy alone gets the game's "not there".
    void expect_download_refused(Client_Profile* who, const char* text)
    {
        serve(who);
        set_state(who, CLIENT_CONNECTED);
        clear_queues(who);
        EXPECT_EQ(filter(text), "<null>") << text;
        const char* refusal = who->game == 1 ? "\x10\xFF\xFF\x00" : "\x29\xFF\xFF\x00";
        EXPECT_EQ(to_client(who), std::vector<std::string>{std::string(refusal, 4)}) << text;
    }
    void expect_filtered(const std::vector<Named_Command>& cases)
    {
        for (const Named_Command& c : cases) {
            serve(c.who);
            set_state(c.who, c.state);
            clear_queues(c.who);
            EXPECT_EQ(filter(c.text), c.result) << c.text;
            EXPECT_EQ(c.who->state, c.state_after) << c.text;
            EXPECT_EQ(proxy_messages(c.who), c.shown) << c.text;
        }
    }
};

TEST_F(Filter_Test, DotCommandsAndWhatGoesOn)
{
    struct Case {
        u8 state;
        const char* text;
        const char* result;
        std::vector<std::string> shown;
        u8 proxy_above = 0;  // the server is a proxy of this kind
    };
    const std::vector<Case> cases = {
        // Run here and swallowed, typed as chat or on the console.
        {CLIENT_CONNECTED, "say .connect 10.1.2.3:27501", "<null>", {}},
        {CLIENT_CONNECTED, "say \".connect 10.1.2.3:27501\"", "<null>", {}},
        {CLIENT_CONNECTED, ".connect\t10.1.2.3:27501 \r", "<null>", {}},
        {CLIENT_CONNECTED_TO_SERVER, ",connect 10.1.2.3:27501", "<null>", {"disconnecting ...\n"}},
        // One dot less for the next proxy up; from chat only the chat text.
        {CLIENT_CONNECTED_TO_SERVER, "..connect 10.1.2.3", ".connect 10.1.2.3", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say \"..clock on\"", ".clock on", {}, 1},
        {CLIENT_CONNECTED_TO_SERVER, "say_team ..clock on", ".clock on", {}, 1},
        // With no proxy above, chat of two dots stays chat.
        {CLIENT_CONNECTED_TO_SERVER, "say ..dots", "say \"..dots\"", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say_team \"..clock on\"", "say_team \"..clock on\"", {}},
        // Unknown: answered; a console or say_team command goes on as it came.
        {CLIENT_CONNECTED_TO_SERVER, ".xyz", ".xyz", {"unknown command '.xyz'\n"}},
        {CLIENT_CONNECTED_TO_SERVER, "say .xyz", "<null>", {"unknown command '.xyz'\n"}},
        {CLIENT_CONNECTED_TO_SERVER, "say_team \".xyz \"", "say_team \".xyz \"", {"unknown command '.xyz'\n"}},
        {CLIENT_CONNECTED_TO_SERVER, ". connect 1.2.3.4", ". connect 1.2.3.4", {"unknown command '. connect 1.2.3.4'\n"}},
        {CLIENT_CONNECTED_TO_SERVER, "say .ZBxyz", "<null>", {}},
        {CLIENT_CONNECTED_TO_SERVER, ".ZBxyz", ".ZBxyz", {}},
        // Reserved to the administrator.
        {CLIENT_CONNECTED, "say .mark 1", "<null>", {"admin status is required for this operation!\n"}},
        // Not the proxy's: by the state.
        {CLIENT_CONNECTED_TO_SERVER, "kill", "kill", {}},
        {CLIENT_CONNECTED, "kill", "<null>", {}},
        {CLIENT_CONNECTING_SERVER, "say hello", "<null>", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say hello", "say \"hello\"", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say \"hello\"", "say \"hello\"", {}},
        // The player's own quotes reach the server as typed: it shows the
        // text between the first and the last character.
        {CLIENT_CONNECTED_TO_SERVER, "say hello\"", "say \"hello\"\"", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say he said \"hi\"", "say \"he said \"hi\"\"", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say \"he said \"hi\"\"", "say \"he said \"hi\"\"", {}},
        {CLIENT_CONNECTED_TO_SERVER, "say_team \"go\"", "say_team \"go\"", {}},
        {CLIENT_CONNECTED_TO_SERVER, "sayfoo", "sayfoo", {}},
        // The player tracking rebuilds the client's own setinfo.
        {CLIENT_CONNECTED_TO_SERVER, "setinfo \"rate\" \"2500\"", "setinfo \"rate\" \"2500\"\n", {}},
        {CLIENT_CONNECTED_TO_SERVER, "disconnect", "disconnect", {}},  // only Quake 2's leave
    };
    for (const Case& c : cases) {
        clear_queues(first);
        first->admin = 0;
        first->settings.echo = 1;
        first->connect_pending = 0;
        first->server_is_proxy = c.proxy_above;
        set_state(first, c.state);
        EXPECT_EQ(filter(c.text), c.result) << c.text;
        EXPECT_EQ(proxy_messages(first), c.shown) << c.text;
        if (std::strstr(c.text, ".connect 10.1.2.3:27501") != nullptr) {
            EXPECT_EQ(first->connect_pending, 1) << c.text;
            EXPECT_EQ(ntohs(first->connect_addr.sin_port), 27501) << c.text;
        }
    }

    // A comma is the command mark only with no proxy of this kind above.
    clear_queues(first);
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    first->server_is_proxy = 1;
    EXPECT_EQ(filter(",lc"), ",lc");
    EXPECT_TRUE(to_client(first).empty());
    first->server_is_proxy = 0;
    EXPECT_EQ(filter(",lc"), "<null>");
    EXPECT_EQ(to_client(first).size(), 2u);

    // A client that is a proxy further down has done all of this already.
    first->client_is_proxy = 1;
    EXPECT_EQ(filter("say \"hello\""), "say \"hello\"");
}

TEST_F(Filter_Test, ProxyChatWhileConnectedToTheProxyAlone)
{
    Client_Profile* other = add_test_client(27011, 0);
    serve(first);
    std::snprintf(first->name, sizeof first->name, "%s", "Alice");
    other->state = CLIENT_CONNECTED;
    set_state(first, CLIENT_CONNECTED);
    first->settings.echo = 0;
    EXPECT_EQ(filter("say \"hello all\""), "<null>");
    EXPECT_EQ(prints(other, 3), std::vector<std::string>{"{Alice}: hello all\n"});
    clear_queues(other);
    EXPECT_EQ(filter("say_team \"team only\""), "<null>");
    EXPECT_TRUE(to_client(other).empty());
}

TEST_F(Filter_Test, FloodGuard)
{
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    first->settings.floodprotection = 1;
    const u32 t = received_packet_time;
    struct Line {
        u32 second;
        const char* text;
        bool passes;
    };
    const std::vector<Line> lines = {
        {t, "say one", true},          {t, "say_team two", true}, {t + 1, "say three", true},
        {t + 2, "say four", true},     {t + 4, "say five", false}, {t + 5, "say six", true},
        {t + 5, "say seven", true},    {t + 5, "say eight", false}, {t + 6, "kill", true},  // not chat: never counted
    };
    for (const Line& l : lines) {
        clear_queues(first);
        received_packet_time = l.second;
        const u32 before[4] = {first->say_times[0], first->say_times[1], first->say_times[2], first->say_times[3]};
        const std::string r = filter(l.text);
        EXPECT_EQ(r != "<null>", l.passes) << l.text;
        EXPECT_EQ(proxy_messages(first),
                  l.passes ? std::vector<std::string>{} : std::vector<std::string>{"Wexal2 flood protection ...\n"})
            << l.text;
        if (!l.passes) {
            EXPECT_EQ(std::memcmp(before, first->say_times, sizeof before), 0) << l.text;
        }
    }
    // Without the setting every line passes.
    first->settings.floodprotection = 0;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(filter("say again"), "say \"again\"");
}

TEST_F(Filter_Test, MenuPromptAnswers)
{
    first->settings.echo = 1;
    set_state(first, CLIENT_CONNECTED);
    struct Case {
        const char* input_command;
        const char* answer;
        u8 menu_proxy;
        const char* built;  // execute_command_buffer, null: not built
        std::vector<std::string> shown;
        std::vector<std::string> level3;
    };
    const std::vector<Case> cases = {
        {"connect", "say \"10.1.2.3:27600\"", 0, ".connect 10.1.2.3:27600", {}, {}},
        {"cchatlines", "say 5", 0, ".cchatlines 5", {"Number of Centerprint Chat Lines: 5\n"}, {}},
        // Cancelled; the lone quote then goes on as chat to the proxy's clients.
        {"connect", "say \"\"\"", 0, nullptr, {"->all(0): \"\n"}, {"cancelled ...\n"}},
        {"connect", "say .stopconnect", 0, nullptr, {"not connecting a server!\n"}, {}},
        {"connect", "say \"1.2.3.4\"", 2, ".connect 1.2.3.4", {}, {}},
    };
    for (const Case& c : cases) {
        clear_queues(first);
        execute_command_buffer[0] = 0;
        first->awaiting_input = 1;
        first->menu_redraw = 0;
        first->menu_proxy = c.menu_proxy;
        // A prompt of the proxy shown, linked to two proxies above.
        first->input_proxy = c.menu_proxy;
        first->server_is_proxy = 1;
        first->chain_length = 3;
        first->connect_pending = 0;
        std::snprintf(first->input_command, sizeof first->input_command, "%s", c.input_command);
        EXPECT_EQ(filter(c.answer), "<null>") << c.answer;
        EXPECT_EQ(first->awaiting_input, 0);
        EXPECT_STREQ(execute_command_buffer, c.built != nullptr ? c.built : "") << c.answer;
        EXPECT_EQ(proxy_messages(first), c.shown) << c.answer;
        EXPECT_EQ(prints(first, 3), c.level3) << c.answer;
        if (c.menu_proxy != 0) {
            // The menu belongs to a proxy further up: the command goes there.
            EXPECT_EQ(to_server(first), std::vector<std::string>{std::string("\x79\x02.connect 1.2.3.4\0", 19)});
            EXPECT_EQ(first->connect_pending, 0);
        } else if (c.built != nullptr) {
            EXPECT_EQ(first->menu_redraw, 1) << c.answer;
        }
    }
    EXPECT_EQ(ntohs(first->connect_addr.sin_port), 27600);

    // An answer too long for the built command is cut to 255 characters.
    first->awaiting_input = 1;
    first->menu_proxy = 0;
    std::snprintf(first->input_command, sizeof first->input_command, "%s", "groups");
    filter("say " + std::string(1000, 'g'));
    EXPECT_EQ(std::strlen(execute_command_buffer), 255u);
    EXPECT_EQ(std::string(execute_command_buffer, 8), ".groups ");
}

TEST_F(Filter_Test, LeavingTheGame)
{
    Client_Profile* p = quake2_client();
    struct Case {
        u8 game;
        const char* text;
        u8 state;
        const char* result;
        u8 state_after;
        bool reconnect;
    };
    const std::vector<Case> cases = {
        {1, "disconnect", CLIENT_CONNECTED, "<null>", CLIENT_NEW, true},
        {1, "disconnect", CLIENT_CONNECTING_SERVER, "<null>", CLIENT_NEW, true},
        {1, "disconnect", CLIENT_OBSERVING, "<null>", CLIENT_NEW, true},
        {1, "disconnect", CLIENT_CONNECTED_TO_SERVER, "disconnect", CLIENT_DISCONNECTING_PROXY, false},
        {1, "disconnect", CLIENT_DISCONNECTING_SERVER, "disconnect", CLIENT_DISCONNECTING_PROXY, false},
        {1, "disconnect", CLIENT_DISCONNECTING_PROXY, "disconnect", CLIENT_DISCONNECTING_PROXY, false},
        {0, "drop", CLIENT_CONNECTED, "<null>", CLIENT_NEW, false},
        {0, "drop", CLIENT_CONNECTED_TO_SERVER, "drop", CLIENT_DISCONNECTING_PROXY, false},
    };
    for (const Case& c : cases) {
        Client_Profile* who = c.game == 1 ? p : first;
        serve(who);
        clear_queues(who);
        who->drop_count = 9;
        set_state(who, c.state);
        EXPECT_EQ(filter(c.text), c.result) << c.text << int(c.state);
        EXPECT_EQ(who->state, c.state_after) << c.text << int(c.state);
        if (c.state_after == CLIENT_DISCONNECTING_PROXY && c.state != CLIENT_DISCONNECTING_PROXY) {
            EXPECT_EQ(who->drop_count, 2);
        }
        // The Quake 2 client still listening is told to reconnect: protocol
        // 34's svc_reconnect is 8 (7 is svc_disconnect).
        EXPECT_EQ(to_client(who),
                  c.reconnect ? std::vector<std::string>{std::string("\x08", 1)} : std::vector<std::string>{})
            << c.text << int(c.state);
    }
}

// The proxy's own QuakeWorld world serves no files: a download asked of the
// proxy alone is answered at once with svc_download of size -1 (the file
// is not there), so that the client goes on; relayed, it reaches the server.
TEST_F(Filter_Test, QuakeWorldDownloadWithTheProxyAlone)
{
    const std::string not_there("\x29\xFF\xFF\x00", 4);
    struct Case {
        const char* text;
        u8 state;
        const char* result;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"download skins/base.pcx", CLIENT_CONNECTED, "<null>", true},
        {"download sound/misc/talk.wav", CLIENT_CONNECTING_SERVER, "<null>", true},
        {"download", CLIENT_CONNECTED, "<null>", true},
        {"download skins/base.pcx", CLIENT_CONNECTED_TO_SERVER, "download skins/base.pcx", false},
        {"downloadx skins/base.pcx", CLIENT_CONNECTED, "<null>", false},
    };
    for (const Case& c : cases) {
        serve(first);
        clear_queues(first);
        first->qw_guarded = 0;
        set_state(first, c.state);
        EXPECT_EQ(filter(c.text), c.result) << c.text;
        EXPECT_EQ(to_client(first), c.answered ? std::vector<std::string>{not_there} : std::vector<std::string>{})
            << c.text;
        // The client asks once: the answer is one the proxy makes sure of.
        EXPECT_EQ(first->qw_guarded, c.answered ? first->client_queue_length : 0) << c.text;
    }
}

// A QuakeWorld client's answer to the server's "cmd pext" lists the
// protocol extensions it has; the relay reads protocol 28 only, so the
// server hears "pext" alone, the answer of a client that has none.
TEST_F(Filter_Test, QuakeWorldExtensionAnswerGoesOnWithoutExtensions)
{
    Client_Profile* q2c = quake2_client();
    struct Case {
        Client_Profile* who;
        const char* text;
        u8 state;
        const char* result;
    };
    const std::vector<Case> cases = {
        {first, "pext 0x58455446 0x2140f008 0x32455446 0x2 0x3144564d 0x1", CLIENT_CONNECTED_TO_SERVER, "pext"},
        {first, "pext", CLIENT_CONNECTED_TO_SERVER, "pext"},
        {first, "pext 0x58455446 0x2140f008", CLIENT_CONNECTED, "<null>"},
        {first, "pextra 1", CLIENT_CONNECTED_TO_SERVER, "pextra 1"},
        {q2c, "pext 1 2", CLIENT_CONNECTED_TO_SERVER, "pext 1 2"},
    };
    for (const Case& c : cases) {
        serve(c.who);
        set_state(c.who, c.state);
        EXPECT_EQ(filter(c.text), c.result) << c.text;
    }
    // A proxy of this kind below has answered for its client already.
    serve(first);
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    first->client_is_proxy = 1;
    EXPECT_EQ(filter("pext 0x58455446 0x2140f008"), "pext");
}

// The server splits a command into words at every byte up to the blank,
// and reads a word in double quotes as the word without them: a command
// name behind such bytes, followed by a tab, a carriage return or another
// of them, or in quotes, is the same command to it, and so to the filter. Each command the filter knows by its name, with the variants.
TEST_F(Filter_Test, CommandNamesAreJudgedAsTheServerSplitsThem)
{
    Client_Profile* q2c = quake2_client();
    constexpr u8 relayed = CLIENT_CONNECTED_TO_SERVER;
    constexpr u8 alone = CLIENT_CONNECTED;
    const std::vector<Named_Command> cases = {
        // A client's extensions never reach the server.
        {first, "pext\t0x58455446\t0xffffffff", relayed, "pext", relayed},
        {first, " pext 0x58455446 0xffffffff", relayed, "pext", relayed},
        {first, "\tpext bits", relayed, "pext", relayed},
        {first, "pext\r0x58455446 0x1", relayed, "pext", relayed},
        {first, "pext\x01" "0x58455446", relayed, "pext", relayed},
        {first, "pext \n\t", relayed, "pext", relayed},
        {first, "pext\t0x58455446", alone, "<null>", alone},
        {first, "pextra\t1", relayed, "pextra 1", relayed},
        {q2c, "pext\t1", relayed, "pext 1", relayed},
        // Leaving: the server drops the client whatever follows the name.
        {first, "drop\n", relayed, "drop", CLIENT_DISCONNECTING_PROXY},
        {first, " drop", relayed, "drop", CLIENT_DISCONNECTING_PROXY},
        {first, "\tdrop now", relayed, "drop now", CLIENT_DISCONNECTING_PROXY},
        {first, "dropped", relayed, "dropped", relayed},
        {q2c, " disconnect\r", relayed, "disconnect", CLIENT_DISCONNECTING_PROXY},
        {q2c, "disconnect\t", alone, "<null>", CLIENT_NEW},
        // Chat and dot commands behind any blank.
        {first, "say\thello", relayed, "say \"hello\"", relayed},
        {first, " say \t hello", relayed, "say \"hello\"", relayed},
        {first, "\tsay .xyz", relayed, "<null>", relayed, {"unknown command '.xyz'\n"}},
        {first, "say_team\t.xyz", relayed, "say_team .xyz", relayed, {"unknown command '.xyz'\n"}},
        {first, " .xyz\targ", relayed, ".xyz arg", relayed, {"unknown command '.xyz arg'\n"}},
        // The player's own setinfo is followed.
        {first, "setinfo\t\"rate\"\t\"2500\"", relayed, "setinfo \"rate\" \"2500\"\n", relayed},
        {first, "setinfox 1", relayed, "setinfox 1", relayed},
        // A word in double quotes is the word without them.
        {first, "\"pext\" 0x58455446 0xffffffff", relayed, "pext", relayed},
        {first, "\"pext\"\t0x58455446", relayed, "pext", relayed},
        {first, "\"pext\"0x58455446 0xffffffff", relayed, "pext", relayed},
        {first, " \"pext\"", relayed, "pext", relayed},
        {first, "\"pext", relayed, "pext", relayed},
        {first, "\"pext\" 0x58455446", alone, "<null>", alone},
        {first, "\"drop\"", relayed, "drop", CLIENT_DISCONNECTING_PROXY},
        {first, "\"drop\" now", relayed, "drop now", CLIENT_DISCONNECTING_PROXY},
        {q2c, "\"disconnect\"", relayed, "disconnect", CLIENT_DISCONNECTING_PROXY},
        {first, "\"say\" .xyz", relayed, "<null>", relayed, {"unknown command '.xyz'\n"}},
        {first, "\"say\"\".xyz\"", relayed, "<null>", relayed, {"unknown command '.xyz'\n"}},
        {first, "\"say\" hello", relayed, "say \"hello\"", relayed},
        {first, "\"say_team\" .xyz", relayed, "say_team .xyz", relayed, {"unknown command '.xyz'\n"}},
        {first, "\".xyz\" arg", relayed, ".xyz arg", relayed, {"unknown command '.xyz arg'\n"}},
        {first, "\"setinfo\" \"rate\" \"2500\"", relayed, "setinfo \"rate\" \"2500\"\n", relayed},
        // Quotes that hold more than a name: no command the server knows.
        {first, "\"drop now\"", relayed, "\"drop now\"", relayed},
        {first, "\"pext 1\" 2", relayed, "\"pext 1\" 2", relayed},
        {first, "\"\"drop", relayed, "\"\"drop", relayed},
        {first, "\"\" drop", relayed, "\"\" drop", relayed},
        {first, "\"pe\"xt", relayed, "pe xt", relayed},
    };
    expect_filtered(cases);

    // Entering the world: "begin" behind blanks is followed.
    serve(first);
    set_state(first, relayed);
    for (const char* text : {"\tbegin 3", "begin\r3", " begin", "\"begin\" 3"}) {
        first->in_game = 0;
        EXPECT_NE(filter(text), "<null>") << text;
        EXPECT_EQ(first->in_game, 1) << text;
    }
    first->in_game = 0;
    EXPECT_EQ(filter("beginner 3"), "beginner 3");
    EXPECT_EQ(first->in_game, 0);

    expect_download_refused(first, "\tdownload\tskins/x.pcx");
    expect_download_refused(q2c, " download\tmaps/q2dm1.bsp");
    expect_download_refused(first, "\"download\" skins/x.pcx");
    expect_download_refused(q2c, "\"download\" \"maps/q2dm1.bsp\"");
}

TEST_F(Filter_Test, ProxyMapDownload)
{
    // svc_download with the length -1: the file is not there.
    const std::string not_available("\x10\xFF\xFF\x00", 4);
    Client_Profile* p = quake2_client();
    set_state(p, CLIENT_CONNECTED);
    struct Step {
        const char* text;
        std::vector<std::string> queued;
        u8 downloading;
        u8 next_block;
    };
    const std::vector<Step> steps = {
        {"download maps/_wexal2_.bsp", {block_record(0)}, 1, 1},
        {"nextdl", {block_record(1)}, 1, 2},
        {"nextdl", {block_record(2)}, 1, 3},
        {"nextdl", {block_record(3)}, 1, 4},
        {"nextdl", {block_record(4)}, 1, 5},
        {"nextdl", {block_record(5)}, 0, 0},  // the last block ends the download
        {"nextdl", {}, 0, 0},
        {"download maps/_wexal2_.bsp 2048", {block_record(2)}, 1, 3},
        {"download maps/_wexal2_.bsp 5295", {block_record(5)}, 0, 0},
        {"download maps/_wexal2_.bsp 7000", {}, 0, 0},
        // An offset whose block number wraps in 8 bits is still refused.
        {"download maps/_wexal2_.bsp 262144", {}, 0, 0},
        {"download maps/_wexal2_.bsp -1024", {}, 0, 0},
        {"nextdl", {}, 0, 0},
        // Division rounds toward zero: a small negative offset is block 0.
        {"download maps/_wexal2_.bsp -1023", {block_record(0)}, 1, 1},
        // Another file ends the proxy's download: its "nextdl" is not ours.
        {"download maps/_wexal2_.bsp 0", {block_record(0)}, 1, 1},
        {"download maps/q2dm1.bsp", {not_available}, 0, 0},
        {"nextdl", {}, 0, 0},
        {"download maps/_wexal2_.bsp", {block_record(0)}, 1, 1},
        {"begin 3", {}, 0, 0},
        {"nextdl", {}, 0, 0},
        {"download maps/_wexal2_.bspx", {not_available}, 0, 0},
        // q2pro puts the name in double quotes, the offset after them.
        {"download \"maps/_wexal2_.bsp\"", {block_record(0)}, 1, 1},
        {"nextdl", {block_record(1)}, 1, 2},
        {"download \"maps/_wexal2_.bsp\" 3072", {block_record(3)}, 1, 4},
        {"download \"maps/_wexal2_.bsp\" 7000", {}, 0, 0},
        {"download \"maps/_wexal2_.bsp", {block_record(0)}, 1, 1},
        {"download \"maps/_wexal2_.bspx\"", {not_available}, 0, 0},
        {"download \"maps/base1.bsp\"", {not_available}, 0, 0},
        {"download \"\"", {not_available}, 0, 0},
        {"download", {not_available}, 0, 0},
    };
    for (const Step& s : steps) {
        clear_queues(p);
        p->in_menu_map = 1;
        const std::string r = filter(s.text);
        std::vector<std::string> queued = to_client(p);
        if (std::strncmp(s.text, "begin", 5) == 0)
            queued.clear();  // its own texts are checked elsewhere
        EXPECT_EQ(queued, s.queued) << s.text;
        EXPECT_EQ(current_map_download().downloading, s.downloading) << s.text;
        EXPECT_EQ(current_map_download().download_block, s.next_block) << s.text;
        // With the proxy alone no download goes anywhere.
        if (std::strncmp(s.text, "download", 8) == 0) {
            EXPECT_EQ(r, "<null>") << s.text;
        }
    }
    // While the proxy connects to a server the client is still with the
    // proxy alone: told at once too.
    clear_queues(p);
    set_state(p, CLIENT_CONNECTING_SERVER);
    EXPECT_EQ(filter("download \"maps/base1.bsp\""), "<null>");
    EXPECT_EQ(to_client(p), std::vector<std::string>{not_available});
    // Relayed, other downloads and "nextdl" reach the server as they came.
    clear_queues(p);
    set_state(p, CLIENT_CONNECTED_TO_SERVER);
    EXPECT_EQ(filter("download maps/q2dm1.bsp"), "download maps/q2dm1.bsp");
    EXPECT_EQ(filter("download \"maps/q2dm1.bsp\" 2048"), "download \"maps/q2dm1.bsp\" 2048");
    EXPECT_EQ(filter("nextdl"), "nextdl");
    EXPECT_TRUE(to_client(p).empty());
    // An observer loads nothing.
    clear_queues(p);
    set_state(p, CLIENT_OBSERVING);
    EXPECT_EQ(filter("download maps/q2dm1.bsp"), "<null>");
    EXPECT_EQ(to_client(p), std::vector<std::string>{std::string("\x10\xFF\xFF\x00", 4)});
    // Each client has its own download.
    serve(first);
    EXPECT_EQ(current_map_download().downloading, 0);
}

TEST_F(Filter_Test, BeginStartsTheMap)
{
    // QuakeWorld on a server's map.
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    first->in_menu_map = 0;
    first->menu_on = 1;
    EXPECT_EQ(filter("begin 1"), "begin 1");
    EXPECT_EQ(stufftexts(first), (std::vector<std::string>{"f_mapstart\n", "con_notifytime 4\n"}));
    EXPECT_EQ(first->map_started, 1);
    EXPECT_EQ(first->in_game, 1);
    EXPECT_EQ(first->menu_on, 0);
    EXPECT_EQ(to_client(first).back(), std::string("\x1A\0", 2));  // empty centerprint
    // The map start trigger fires once per map.
    clear_queues(first);
    filter("begin 1");
    EXPECT_EQ(stufftexts(first), std::vector<std::string>{"con_notifytime 4\n"});

    // QuakeWorld in the proxy's menu map: the proxy's own player in slot 0.
    clear_queues(first);
    first->in_menu_map = 1;
    first->menu_on = 1;
    set_state(first, CLIENT_CONNECTED);
    EXPECT_EQ(filter("begin 1"), "begin 1");
    const std::vector<std::string> r = to_client(first);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(static_cast<u8>(r[0][0]), 14);  // frags of slot 0: 666
    EXPECT_EQ(r[0].substr(1, 3), std::string("\x00\x9A\x02", 3));
    EXPECT_EQ(r[1], std::string("\x28\x00\x01\x00\x00\x00", 6) +
                        "\\topcolor\\13\\bottomcolor\\2\\name\\Wexal2\\team\\zq\\skin\\base" + std::string(1, '\0'));
    EXPECT_TRUE(r[2].empty());  // packet break
    EXPECT_EQ(first->menu_on, 1);

    // Quake 2 with a brightness for play.
    Client_Profile* p = quake2_client();
    set_state(p, CLIENT_CONNECTED_TO_SERVER);
    p->q2_data->settings.modulate_init = 1.0f;
    p->q2_data->settings.modulate_play = 1.5f;
    EXPECT_EQ(filter("begin 7"), "begin 7");
    EXPECT_EQ(stufftexts(p), (std::vector<std::string>{"p_mapstart\n", "con_notifytime 4\n", "gl_modulate 1.50\n"}));
    // A starting observer at the end of its sign-on is observing now,
    // without the brightness.
    clear_queues(p);
    set_state(p, CLIENT_START_OBSERVING);
    std::snprintf(p->q2_data->observer_command, sizeof p->q2_data->observer_command, "precache 42\n");
    filter("begin 7");
    EXPECT_EQ(p->state, CLIENT_OBSERVING);
    EXPECT_EQ(stufftexts(p), std::vector<std::string>{"con_notifytime 4\n"});
}

// A QuakeWorld client that begins a server's map is told what the server's
// fpd flags switch off, once per map; the proxy's menu map tells nothing.
TEST_F(Filter_Test, BeginReportsTheFpdFlags)
{
    struct Case {
        u32 fpd;
        u8 in_menu_map;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {0, 0, {"fpd check:\n", "nothing disabled!\n"}},
        {0x100, 0, {"fpd check:\n", "nothing disabled!\n"}},
        {0x2A6, 0,
         {"fpd check:\n", "Clock Seconds : disabled\n", "Vicinity (%e) : disabled\n",
          "SoundTrigger  : less than 15 seconds\n", "Pointing      : disabled\n", "Color Forcing : disabled\n"}},
        {0x2A6, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fpd);
        clear_queues(first);
        set_state(first, CLIENT_CONNECTED_TO_SERVER);
        first->map_started = 0;
        first->in_menu_map = c.in_menu_map;
        first->qw_data->fpd = c.fpd;
        filter("begin 1");
        EXPECT_EQ(proxy_messages(first), c.shown);
        // The second begin of the map reports nothing.
        clear_queues(first);
        filter("begin 1");
        EXPECT_TRUE(proxy_messages(first).empty());
    }
}

TEST_F(Filter_Test, ChatGoesThroughDidiDuvu)
{
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    const std::string r = filter("say \"$R hello\"");
    ASSERT_NE(r, "<null>");
    EXPECT_EQ(r.substr(0, 5), "say \"");
    EXPECT_EQ(r.back(), '"');
    // The escape was replaced, so the text is not the typed one.
    EXPECT_NE(r, "say \"$R hello\"");
    // A chat line longer than the buffer keeps its command within it.
    const std::string long_line = filter("say " + std::string(4090, 'a'));
    EXPECT_LT(long_line.size(), static_cast<std::size_t>(console_string_buffer_size));
    EXPECT_EQ(long_line.back(), '"');
}
