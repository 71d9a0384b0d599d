// The Quake 3 scrambling and the address texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "core/udp.h"

TEST(Udp, Quake3Scrambling)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string head("\x01\x00\x00\x00\x11\x22\x33\x44\x55\x66", 10);
    const std::vector<Case> cases = {
        {"sequenced: bytes from 10 on", head + std::string(3, '\0'), head + "\xCE\xF7\xCC"},
        {"ten bytes stay", head, head},
        {"connectionless stays", std::string("\xFF\xFF\xFF\xFF") + "getchallenge", std::string("\xFF\xFF\xFF\xFF") + "getchallenge"},
    };
    for (const Case& c : cases) {
        std::string d = c.in;
        q3_decode(d.data(), static_cast<int>(d.size()));
        EXPECT_EQ(d, c.out) << c.name;
        q3_decode(d.data(), static_cast<int>(d.size()));
        EXPECT_EQ(d, c.in) << c.name;
    }
}

TEST(Udp, AddressTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;  // expected, or the unchanged one
        int port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true, "127.0.0.1", 27500},       // keeps the port already there
        {"127.0.0.2:27910", true, "127.0.0.2", 27910},
        {"127.0.0.3:0", false, "10.0.0.1", 27500},
        {"127.0.0.3:abc", false, "10.0.0.1", 27500},
        {"127.0.0.3:65536", false, "10.0.0.1", 27500},
        {"127.0.0.3:65537", true, "127.0.0.3", 1},
        {"localhost:5", true, "127.0.0.1", 5},
    };
    for (const Case& c : cases) {
        sockaddr_in a{};
        a.sin_addr.s_addr = inet_addr("10.0.0.1");
        a.sin_port = htons(27500);
        EXPECT_EQ(ip_port_to_addr(&a, c.text, false), c.ok) << c.text;
        EXPECT_EQ(a.sin_addr.s_addr, inet_addr(c.address)) << c.text;
        EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
    }
    // The dotted form reads no names and accepts port 0.
    sockaddr_in a{};
    a.sin_port = htons(9);
    char name[] = "localhost:27500";
    EXPECT_FALSE(read_ip_address(name, &a));
    EXPECT_EQ(ntohs(a.sin_port), 9);
    char dotted[] = "127.0.0.1:0";
    EXPECT_TRUE(read_ip_address(dotted, &a));
    EXPECT_EQ(a.sin_port, 0);
}
