// The outgoing queues: record limits, packing into a datagram, and the
// bytes of the messages the proxy adds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/clients.h"
#include "core/queues.h"

namespace {

std::string queue_of(const Client_Profile& p)
{
    return std::string(reinterpret_cast<const char*>(p.client_queue), p.client_queue_length);
}

std::string record(const std::string& body)
{
    return std::string(1, static_cast<char>(body.size() & 0xFF)) + static_cast<char>(body.size() >> 8) + body;
}

Client_Profile* qw_profile()
{
    auto* p = new Client_Profile();
    p->print_code = 8;
    p->stufftext_code = 9;
    p->centerprint_code = 26;
    p->stringcmd_code = 4;
    return p;
}

} // namespace

TEST(Queues, RecordLimits)
{
    struct Case {
        const char* name;
        u16 filled;  // bytes already queued
        u16 length;
        bool to_server;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"fills the queue to 8191", 8000, 189, false, true},
        {"one byte over 8191", 8000, 190, false, false},
        {"largest record towards the client", 0, 1242, false, true},
        {"too big for any client datagram", 0, 1243, false, false},
        {"largest record towards the server", 0, 1240, true, true},
        {"too big for any server datagram", 0, 1241, true, false},
        {"packet break", 8189, 0, false, true},
        {"packet break on a full queue", 8190, 0, true, false},
    };
    std::vector<u8> data(2000, 'x');
    for (const Case& c : cases) {
        auto p = std::make_unique<Client_Profile>();
        u16& fill = c.to_server ? p->server_queue_length : p->client_queue_length;
        fill = c.filled;
        if (c.to_server)
            add_to_server(p.get(), data.data(), c.length);
        else
            add_to_client(p.get(), data.data(), c.length);
        EXPECT_EQ(fill, c.accepted ? c.filled + c.length + 2 : c.filled) << c.name;
    }
}

TEST(Queues, PacksWholeRecordsUpToTheLimitAndTheFirstBreak)
{
    struct Case {
        const char* name;
        u16 packet_before;
        std::vector<int> records;  // lengths, 0 = packet break
        u16 packet_after;
        std::vector<int> left;
        bool result;
        bool waits;  // the first record finds no room (queue_head_waits, before the move)
    };
    const std::vector<Case> cases = {
        {"exactly 1250", 1200, {50}, 1250, {}, true, false},
        {"one byte over waits", 1200, {51, 10}, 1200, {51, 10}, true, true},
        {"break ends the datagram", 8, {30, 0, 40}, 38, {40}, true, false},
        {"only a break", 8, {0}, 8, {}, true, false},
        {"empty queue", 8, {}, 8, {}, false, false},
        {"records in order, no overtaking", 8, {20, 1230, 5}, 28, {1230, 5}, true, false},
        {"a full server's packet takes nothing", 1340, {30, 40}, 1340, {30, 40}, true, true},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<Client_Profile>();
        std::vector<std::string> bodies;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            bodies.emplace_back(static_cast<std::size_t>(c.records[i]), static_cast<char>('a' + i));
            add_to_client(p.get(), bodies.back().data(), static_cast<u16>(bodies.back().size()));
        }
        p->packet_length = c.packet_before;
        EXPECT_EQ(queue_head_waits(p->client_queue, p->client_queue_length, p->packet_length), c.waits) << c.name;
        EXPECT_EQ(add_to_packet(p->client_queue, &p->client_queue_length, p->packet, &p->packet_length), c.result)
            << c.name;
        EXPECT_EQ(p->packet_length, c.packet_after) << c.name;
        std::string expected_left;
        for (std::size_t i = 0; i < c.records.size(); ++i)
            for (int l : c.left)
                if (l == c.records[i] && expected_left.find(bodies[i]) == std::string::npos)
                    expected_left += record(bodies[i]);
        EXPECT_EQ(queue_of(*p), expected_left) << c.name;
    }
    // The bytes moved follow the handler's payload unchanged.
    auto p = std::make_unique<Client_Profile>();
    add_to_client(p.get(), "abc", 3);
    p->packet_length = 2;
    add_to_packet(p->client_queue, &p->client_queue_length, p->packet, &p->packet_length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->packet + 2), 3), "abc");
}

TEST(Queues, MessageBytes)
{
    std::unique_ptr<Client_Profile> p(qw_profile());
    struct Case {
        const char* name;
        void (*queue)(Client_Profile*);
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"proxy message", [](Client_Profile* q) { print_to_client(q, "Hi\n", print_kind_proxy); },
         record(std::string("\x08\x02\xC8\xE9\x0A", 5) + '\0')},
        {"print level 3", [](Client_Profile* q) { print_to_client(q, "x", 3); }, record(std::string("\x08\x03x", 3) + '\0')},
        {"prompt", [](Client_Profile* q) { print_to_client(q, "x", print_kind_prompt); },
         record(std::string("\x08\x07x", 3) + '\0')},
        {"stufftext", [](Client_Profile* q) { print_to_client(q, "cmd new\n", print_kind_stufftext); },
         record(std::string("\x09" "cmd new\n") + '\0')},
        {"centerprint", [](Client_Profile* q) { print_to_client(q, "\n", print_kind_centerprint); },
         record(std::string("\x1A\n") + '\0')},
        {"unknown kind", [](Client_Profile* q) { print_to_client(q, "x", 9); }, ""},
        {"configstring", [](Client_Profile* q) { cfgstr_to_client(q, 0x0123, "m"); },
         record(std::string("\x0D\x23\x01m", 4) + '\0')},
        {"model list", [](Client_Profile* q) { model_to_client(q, 3, "progs/eyes.mdl"); },
         record(std::string("\x2D\x03progs/eyes.mdl", 16) + std::string(3, '\0'))},
        {"sound list", [](Client_Profile* q) { sound_to_client(q, 1, "s.wav"); },
         record(std::string("\x2E\x01s.wav", 7) + std::string(3, '\0'))},
        {"userinfo", [](Client_Profile* q) { userinfo_to_client(q, 2, 0x01020304, "\\name\\x"); },
         record(std::string("\x28\x02\x04\x03\x02\x01\\name\\x", 13) + '\0')},
        {"lightstyle", [](Client_Profile* q) { lightstyle_to_client(q, 63, "a"); },
         record(std::string("\x0C\x3F" "a", 3) + '\0')},
        {"user data", [](Client_Profile* q) { userdata_to_client(q, 1, 0xFFFF, 0x0102, 7, 0.0f); },
         record(std::string("\x0E\x01\xFF\xFF\x24\x01\x02\x01\x35\x01\x07\x25\x01\x00\x00\x00\x00", 17))},
    };
    for (const Case& c : cases) {
        p->client_queue_length = 0;
        c.queue(p.get());
        EXPECT_EQ(queue_of(*p), c.bytes) << c.name;
    }
    // A string command towards the server.
    print_to_server(p.get(), "drop");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->server_queue), p->server_queue_length),
              record(std::string("\x04" "drop") + '\0'));
}

TEST(Queues, QuakeTwoMenuTakesPrintsButNotPrompts)
{
    auto p = std::make_unique<Client_Profile>();
    p->game = 1;
    p->menu_on = 1;
    p->print_code = 10;
    p->stufftext_code = 11;
    for (u8 kind : {0, 1, 2, 3, 5})
        print_to_client(p.get(), "chat\n", kind);
    // The prints are kept for the menu (the oldest pushed out); only the
    // chat's talk sound goes now.
    EXPECT_EQ(queue_of(*p), record(std::string("\x0Bplay misc/talk.wav\n") + '\0'));
    EXPECT_STREQ(p->chat_lines[0].text, "chat\n");
    EXPECT_STREQ(p->chat_lines[3].text, color("chat\n"));
    for (Menu_Status_Line& line : p->chat_lines)
        std::free(line.text);
    p->client_queue_length = 0;
    print_to_client(p.get(), "chat\n", print_kind_prompt);
    EXPECT_EQ(queue_of(*p), record(std::string("\x0A\x07" "chat\n") + '\0'));
    // Another proxy downstream gets its prints as they are.
    p->client_queue_length = 0;
    p->client_is_proxy = 1;
    print_to_client(p.get(), "x", 2);
    EXPECT_EQ(queue_of(*p), record(std::string("\x0A\x02x", 3) + '\0'));
}

// Under the Quake 2 menu a print goes to the four chat lines only when they
// keep it whole; an answer of more lines (the help index), or with a line
// longer than a stored one, is printed as it stands, so the client gets
// every line of it and not just the last four.
TEST(Queues, QuakeTwoMenuPrintsWhatTheChatLinesCannotHold)
{
    const std::string help = "type for help on\n.ha admin\n.hc connect\n.hf font\n.hm mark\nlast line\n";
    struct Row {
        const char* name;
        std::string text;
        u8 kind;
        bool kept;  // in the chat lines; otherwise queued as a print
    };
    const Row rows[] = {
        {"four lines", "one\ntwo\nthree\nfour\n", 5, true},
        {"four lines, the last open", "one\ntwo\nthree\nfour", 2, true},
        {"five lines", "one\ntwo\nthree\nfour\nfive\n", 2, false},
        {"the help index", help, 5, false},
        {"a line of 255", std::string(254, 'a') + "\n", 1, true},
        {"a line of 256", std::string(255, 'a') + "\n", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = std::make_unique<Client_Profile>();
        p->game = 1;
        p->menu_on = 1;
        p->print_code = 10;
        p->stufftext_code = 11;
        print_to_client(p.get(), row.text.c_str(), row.kind);
        const std::string shown = row.kind == print_kind_proxy ? std::string(color(row.text.c_str())) : row.text;
        if (row.kept) {
            EXPECT_EQ(p->client_queue_length, 0);
            EXPECT_NE(p->chat_lines[0].text, nullptr);
        } else {
            const char level = static_cast<char>(row.kind == print_kind_proxy ? 2 : row.kind);
            EXPECT_EQ(queue_of(*p), record(std::string("\x0A") + level + shown + '\0'));
            EXPECT_EQ(p->chat_lines[0].text, nullptr);
        }
        for (Menu_Status_Line& line : p->chat_lines)
            std::free(line.text);
    }
}

TEST(Queues, ColorKeepsLineBreaksAndCutsAt1023)
{
    std::string text(2000, 'a');
    std::string out = color(text.c_str());
    EXPECT_EQ(out, std::string(1023, static_cast<char>(0xE1)));
    EXPECT_EQ(std::string(color("a\r\n\x7f")), "\xE1\r\n\x7f");
    // A proxy message too long for one datagram is dropped, not cut.
    std::unique_ptr<Client_Profile> p(qw_profile());
    std::string long_text(1240, 'y');
    print_to_client(p.get(), long_text.c_str(), 2);
    EXPECT_EQ(p->client_queue_length, 0);
    long_text.resize(1239);
    print_to_client(p.get(), long_text.c_str(), 2);
    EXPECT_EQ(p->client_queue_length, 1244);
}
