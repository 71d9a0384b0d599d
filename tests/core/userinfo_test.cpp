// The info-string parser and editor, the userinfo rebuilders with the
// marker pair, the stored userinfo under its 254-character limit, and the
// records of the welcome.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core/userinfo.h"
#include "core_fixture.h"
#include "quake2/game_data.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs all_pairs(const char* info)
{
    Pairs out;
    int cursor = 0;
    while (get_next_userinfo(info, cursor))
        out.emplace_back(info_variable, info_value);
    return out;
}

// The records of a queue: each a length and that many bytes; a break is "".
std::vector<std::string> records(const u8* queue, u16 length)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos + 2 <= length) {
        std::size_t n = queue[pos] | (queue[pos + 1] << 8);
        out.emplace_back(reinterpret_cast<const char*>(queue + pos + 2), n);
        pos += 2 + n;
    }
    return out;
}

struct Userinfo_Fixture : ::testing::Test {
    void SetUp() override
    {
        received_packet_time = 1000;
        own_free(&host_name);
        host_name = own_strdup("proxyhost");
        client = add_test_client(40100, 0);
        received_game = 0;
    }
    void TearDown() override
    {
        remove_all_clients();
        own_free(&host_name);
    }
};

} // namespace

TEST(Userinfo, ReadsPairs)
{
    const std::string long_value(200, 'v');
    struct Case {
        const char* name;
        std::string info;
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {"two pairs", "\\name\\player\\team\\red", {{"name", "player"}, {"team", "red"}}},
        {"in double quotes", "\"\\name\\player\\team\\red\"\n", {{"name", "player"}, {"team", "red"}}},
        {"last key without a value", "\\name\\player\\team", {{"name", "player"}}},
        {"empty value", "\\name\\\\team\\red", {{"name", ""}, {"team", "red"}}},
        {"empty value before the closing quote", "\"\\name\\\"", {{"name", ""}}},
        {"no pairs", "", {}},
        {"a lone backslash", "\\", {}},
        {"value cut at 128", "\\k\\" + long_value + "\\x\\y", {{"k", std::string(128, 'v')}, {"x", "y"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(all_pairs(c.info.c_str()), c.pairs) << c.name;

    // A failed read leaves the cursor where it was.
    int cursor = 0;
    const char* info = "\\name\\p\\team";
    ASSERT_TRUE(get_next_userinfo(info, cursor));
    int before = cursor;
    EXPECT_FALSE(get_next_userinfo(info, cursor));
    EXPECT_EQ(cursor, before);
}

TEST(Userinfo, SetsAndDeletesVariables)
{
    struct Case {
        const char* info;
        const char* key;
        const char* value;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"\\name\\a\\skin\\b\\team\\c", "skin", nullptr, "\\name\\a\\team\\c"},
        {"\\name\\a\\team\\c", "skin", "x", "\\name\\a\\team\\c\\skin\\x"},
        {"\\name\\a\\skin\\b\\skin\\d", "skin", "x", "\\name\\a\\skin\\x\\skin\\x"},
        {"\\name\\a", "skin", nullptr, "\\name\\a"},
        {"\"\\name\\a\"", "name", "b", "\\name\\b"},
        {"", "rate", "2500", "\\rate\\2500"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(set_uservariable(c.info, c.key, c.value), c.result) << c.info << " " << c.key;
    // Editing the result of the last call in place.
    set_uservariable("\\a\\1", "b", "2");
    EXPECT_STREQ(set_uservariable(new_info_buffer, "a", nullptr), "\\b\\2");
    // The result never grows past 4096 characters: a pair that would is left out.
    std::string big;
    for (int i = 0; i < 40; ++i)
        big += "\\k" + std::to_string(i) + "\\" + std::string(100, 'x');
    const std::string last(20, 'z');
    const char* r = set_uservariable(big.c_str(), "last", last.c_str());
    EXPECT_EQ(std::strlen(r), 4085u);
    EXPECT_EQ(std::string(r).find("\\last\\"), std::string::npos);
}

TEST_F(Userinfo_Fixture, PeerProxiesByVersion)
{
    struct Case {
        const char* marker_value;
        bool accepted;
    };
    const std::vector<Case> cases = {{"V0.43", false}, {"V0.44", true}, {"V0.50", true}, {"V0", false}};
    const std::string uplinked = std::string("\x7Fproxyhost", 10) + '\0';
    for (const Case& c : cases) {
        client->client_queue_length = 0;
        std::string info = std::string("\\name\\peer\\Wexal2\\") + c.marker_value;
        bool accepted = !c.accepted;
        std::string rebuilt = qw_build_userinfo(info.c_str(), true, accepted);
        EXPECT_EQ(accepted, c.accepted) << c.marker_value;
        EXPECT_EQ(client->client_is_proxy, 1);
        EXPECT_EQ(rebuilt, info);  // the marker pair stays
        EXPECT_EQ(records(client->client_queue, client->client_queue_length), std::vector<std::string>{uplinked});
    }
    // An ordinary client; and a userinfo update that does not look for peers.
    bool accepted = false;
    EXPECT_STREQ(qw_build_userinfo("\\name\\plain", true, accepted), "\\name\\plain");
    EXPECT_TRUE(accepted);
    EXPECT_EQ(client->client_is_proxy, 0);
    client->client_queue_length = 0;
    qw_build_userinfo("\\Wexal2\\V0.10", false, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(client->client_queue_length, 0);
    EXPECT_EQ(peer_version("V0.50"), 50);
    EXPECT_EQ(peer_version("V0."), 0);
}

TEST_F(Userinfo_Fixture, NameGoesThroughDidiDuvu)
{
    bool accepted = false;
    // "#a" puts the a into the second colour.
    std::string rebuilt = qw_build_userinfo("\\name\\#ab\\team\\red", true, accepted);
    EXPECT_EQ(rebuilt, std::string("\\name\\\xE1") + "b\\team\\red");
    EXPECT_STREQ(client->name, "\xE1" "b");
    qw_build_userinfo("\\name\\plain", true, accepted);
    EXPECT_STREQ(client->name, "plain");
}

TEST_F(Userinfo_Fixture, StoredUserinfoKeepsTheMarkerPairWhole)
{
    const std::string marker = "\\Wexal2\\V0.50";
    struct Case {
        const char* name;
        std::string rebuilt;
        bool client_is_proxy;
        std::string stored;  // between the quotes
    };
    // Values are at most 128 characters, so long texts are made of pairs.
    const std::string pads = "\\p1\\" + std::string(110, 'p') + "\\p2\\" + std::string(100, 'q');
    const std::string long_pads = "\\p1\\" + std::string(110, 'p') + "\\p2\\" + std::string(110, 'q');
    const std::string fits = "\\name\\x\\k\\" + std::string(128, 'f') + "\\j\\" + std::string(100, 'g');
    const std::vector<Case> cases = {
        {"short", "\\name\\a", false, "\\name\\a" + marker},
        {"exactly 254 with the marker", fits, false, fits + marker},
        {"trailing pairs dropped", "\\name\\a" + pads + "\\team\\red\\skin\\base\\x\\y", false,
         "\\name\\a" + pads + "\\team\\red" + marker},
        {"no pairs", "", false, marker},
        {"a peer proxy's own marker kept", "\\name\\a" + long_pads + "\\team\\red\\Wexal2\\V0.50", true,
         "\\name\\a" + long_pads + "\\Wexal2\\V0.50"},
    };
    for (const Case& c : cases) {
        client->client_is_proxy = c.client_is_proxy ? 1 : 0;
        store_client_userinfo(c.rebuilt.c_str());
        std::string stored = client->userinfo;
        EXPECT_EQ(stored, "\"" + c.stored + "\"") << c.name;
        EXPECT_LE(stored.size(), 256u) << c.name;
    }
}

// A key set to an empty value leaves the stored userinfo, as the game's own
// info functions remove it: ezquake sends setinfo "chat" "" whenever its
// console closes, and mvdsv refuses a connect whose userinfo holds an empty
// value before further pairs.
TEST_F(Userinfo_Fixture, StoredUserinfoDropsKeysSetEmpty)
{
    const std::string marker = "\\Wexal2\\V0.50";
    struct Case {
        const char* name;
        std::string stored;  // between the quotes, before
        const char* key;     // null: the whole text is stored afresh
        const char* value;
        std::string after;   // between the quotes
    };
    const std::string ezquake = "\\name\\p\\chat\\2\\pmodel\\49762\\emodel\\48641";
    const std::vector<Case> cases = {
        {"chat emptied in the middle", ezquake + marker, "chat", "",
         "\\name\\p\\pmodel\\49762\\emodel\\48641" + marker},
        {"an empty key not held", "\\name\\p" + marker, "chat", "", "\\name\\p" + marker},
        {"a value set again", "\\name\\p" + marker, "chat", "1", "\\name\\p" + marker + "\\chat\\1"},
        {"a connect with empty values", "\\name\\p\\chat\\\\pmodel\\49762\\skin\\", nullptr, nullptr,
         "\\name\\p\\pmodel\\49762" + marker},
    };
    for (const Case& c : cases) {
        if (c.key == nullptr) {
            client->client_is_proxy = 0;
            store_client_userinfo(c.stored.c_str());
        } else {
            std::snprintf(client->userinfo, sizeof client->userinfo, "\"%s\"", c.stored.c_str());
            set_stored_userinfo_pair(c.key, c.value);
        }
        EXPECT_EQ(std::string(client->userinfo), "\"" + c.after + "\"") << c.name;
    }
}

TEST_F(Userinfo_Fixture, Quake2KeepsAnEarlierPassword)
{
    Client_Profile* q2c = add_test_client(40101, 1);
    client = q2c;
    received_game = 1;
    bool accepted = false;
    EXPECT_STREQ(q2_build_userinfo("\\name\\a\\password\\secret", true, accepted), "\\name\\a\\password\\secret");
    EXPECT_STREQ(q2c->q2_data->password, "secret");
    // Reconnecting without a password pair: the earlier one goes on.
    EXPECT_STREQ(q2_build_userinfo("\\name\\a", true, accepted), "\\name\\a\\password\\secret");
    // Any password pair, even an empty one, replaces it.
    EXPECT_STREQ(q2_build_userinfo("\\name\\a\\password\\", true, accepted), "\\name\\a\\password\\");
    EXPECT_STREQ(q2_build_userinfo("\\name\\a", true, accepted), "\\name\\a\\password\\");
    // A peer proxy gets nothing added.
    own_free(&q2c->q2_data->password);
    q2c->q2_data->password = own_strdup("x");
    EXPECT_STREQ(q2_build_userinfo("\\name\\a\\Wexal2\\V0.50", true, accepted), "\\name\\a\\Wexal2\\V0.50");
    // A name that DidiDuvu changes is kept as typed.
    q2_build_userinfo("\\name\\#a", true, accepted);
    ASSERT_NE(q2c->typed_name, nullptr);
    EXPECT_STREQ(q2c->typed_name, "#a");
}

// A Quake 2 userinfo: the fov is recorded, and in Rocket Arena 2 a '#' in
// the name only drops out instead of colouring the next character.
TEST_F(Userinfo_Fixture, Quake2FovAndRocketArenaNames)
{
    Client_Profile* q2c = add_test_client(40101, 1);
    client = q2c;
    received_game = 1;
    struct Case {
        u8 ra2;
        const char* info;
        const char* rebuilt;
        u8 fov;
    };
    const std::vector<Case> cases = {
        {0, "\\name\\#ab\\fov\\110", "\\name\\\xE1" "b\\fov\\110", 110},
        {1, "\\name\\#ab\\fov\\90", "\\name\\ab\\fov\\90", 90},
        {1, "\\name\\plain", "\\name\\plain", 90},  // no fov pair: the last one stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        q2c->q2_data->ra2 = c.ra2;
        bool accepted = false;
        EXPECT_STREQ(q2_build_userinfo(c.info, false, accepted), c.rebuilt);
        EXPECT_EQ(q2c->q2_data->fov, c.fov);
    }
}

TEST_F(Userinfo_Fixture, Quake3DropsChallengeAndName)
{
    client->game = 2;
    received_game = 2;
    bool accepted = false;
    EXPECT_STREQ(q3_build_userinfo("\\challenge\\5\\name\\bob\\rate\\25000", true, accepted), "\\rate\\25000");
    EXPECT_STREQ(client->name, "bob");
}

TEST_F(Userinfo_Fixture, WelcomeRecords)
{
    struct Case {
        const char* name;
        u8 menu_on;
        u8 client_is_proxy;
        u8 game;
        std::size_t count;
        const char* last;  // the last record's text behind its code, "" for a break
    };
    const std::vector<Case> cases = {
        {"QuakeWorld", 0, 0, 0, 17, ""},
        {"QuakeWorld with the menu", 1, 0, 0, 19, "say .menu_startup;wait\n"},
        {"peer proxy with the menu", 1, 1, 0, 3, "say .menu_on;wait\n"},
        {"Quake 2", 0, 0, 1, 11, ""},
        // A Quake 2 client without a world forwards "cmd", not "say"; the
        // banner, longer than the four chat lines under the menu hold, is
        // printed whole beside them.
        {"Quake 2 with the menu", 1, 0, 1, 13, "cmd say .menu_startup;wait\n"},
        {"Quake 2 peer proxy with the menu", 1, 1, 1, 3, "cmd say .menu_on;wait\n"},
    };
    for (const Case& c : cases) {
        Client_Profile* p = add_test_client(40200 + static_cast<int>(connected_clients), c.game);
        client = p;
        p->menu_on = c.menu_on;
        p->client_is_proxy = c.client_is_proxy;
        p->client_queue_length = 0;
        welcome_new_client();
        std::vector<std::string> r = records(p->client_queue, p->client_queue_length);
        ASSERT_EQ(r.size(), c.count) << c.name;
        const std::string& last = r.back();
        EXPECT_EQ(last.empty() ? std::string() : last.substr(1, last.size() - 2), c.last) << c.name;
    }
    // The banner of a QuakeWorld client, at print level 2.
    Client_Profile* p = add_test_client(40300, 0);
    client = p;
    p->menu_on = 0;
    welcome_new_client();
    std::vector<std::string> r = records(p->client_queue, p->client_queue_length);
    std::string rule = "\x87" + std::string(36, '\x88');
    std::string banner = std::string("\x08\x02") + "\n" + rule + "\n   Welcome to \xD7" + "exal\xB2\n" + rule +
                         "\nconnected Clients: " + std::to_string(connected_clients) +
                         "\nType: say .help\nor    say .connect ip:port\n\n" + '\0';
    EXPECT_EQ(r[0], banner);
    EXPECT_EQ(r[1], std::string("\x09") + "alias f_team wait\n" + '\0');
    EXPECT_EQ(r[10], "");
    EXPECT_EQ(r[11], std::string("\x09") + "exec Wexal2.cfg\n" + '\0');
}

TEST_F(Userinfo_Fixture, JoinsGoToClientsWithTheProxyAlone)
{
    Client_Profile* alone = add_test_client(40401, 0);
    Client_Profile* chained = add_test_client(40402, 0);
    Client_Profile* playing = add_test_client(40403, 0);
    alone->state = CLIENT_CONNECTED;
    chained->state = CLIENT_CONNECTED;
    chained->server_is_proxy = 1;
    chained->chain_position = 2;
    playing->state = CLIENT_CONNECTED_TO_SERVER;
    std::snprintf(client->name, sizeof client->name, "%s", "newbie");
    welcome_new_client();
    EXPECT_EQ(records(alone->client_queue, alone->client_queue_length),
              std::vector<std::string>{std::string("\x08\x02newbie joins\n") + '\0'});
    EXPECT_EQ(records(chained->client_queue, chained->client_queue_length),
              std::vector<std::string>{std::string("\x08\x02" "3:newbie joins\n") + '\0'});
    EXPECT_EQ(playing->client_queue_length, 0);
    // Only once per client.
    alone->client_queue_length = 0;
    welcome_new_client();
    EXPECT_EQ(alone->client_queue_length, 0);
}
