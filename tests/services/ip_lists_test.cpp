#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common.h"
#include "core/config.h"
#include "services/ip_lists.h"
#include "support/process.h"

namespace {

std::string entry_text(const IP_List& e)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            s += '.';
        s += e.octet[i] == 255 ? std::string("*") : std::to_string(e.octet[i]);
    }
    return s;
}

IP_List parsed(const char* text)
{
    EXPECT_TRUE(interprete_ip(text)) << text;
    return new_ip_list_entry;
}

void set_list(IP_List** list, i32* count, const std::vector<const char*>& entries)
{
    cleanup_iplist(list, count);
    for (const char* e : entries)
        add_ip(parsed(e), list, count);
}

// The lists, the firewall switch and the shut-down flag are the program's
// own: each case starts with them as the program does and leaves them so,
// for the masters and the admission that read them in later cases.
struct IpLists : ::testing::Test {
    void SetUp() override
    {
        restore_globals();
        console_print = &std::fprintf;
        console_out = stdout;
    }
    void TearDown() override { restore_globals(); }
    static void restore_globals()
    {
        cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
        cleanup_iplist(&ip_allow_list, &ip_allow_list_number);
        ip_list_active = 1;
        wexal_shutdown = 0;
    }
};

} // namespace

TEST_F(IpLists, ParseAddressTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* entry;
    };
    const Case cases[] = {
        {"10.1.2.3", true, "10.1.2.3"},
        {"10.1.*", true, "10.1.*.*"},
        {"*", true, "*.*.*.*"},
        {"10..2.3", true, "10.0.2.3"},
        {"10.1.2.3.junk", true, "10.1.2.3"},
        {"10.1.2", false, nullptr},
        {"300.1.1.1", false, nullptr},
        {"10.1.2.3x", false, nullptr},
        {"10 .1.2.3", false, nullptr},
        {"", false, nullptr},
        {"1.2.3.*", true, "1.2.3.*"},
        {"99999999999999999999.1.1.1", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        new_ip_list_entry = IP_List{};
        EXPECT_EQ(interprete_ip(c.text), c.ok);
        if (c.ok) {
            EXPECT_EQ(entry_text(new_ip_list_entry), c.entry);
        }
    }
}

TEST_F(IpLists, MatchLevelsAndDecision)
{
    struct Case {
        std::vector<const char*> ban;
        std::vector<const char*> allow;
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {{"10.*"}, {}, "10.1.2.3", false},
        {{"10.*"}, {}, "11.1.2.3", true},
        {{"10.*"}, {"10.1.*"}, "10.1.9.9", true},
        {{"10.*"}, {"10.1.*"}, "10.2.9.9", false},
        {{"10.1.2.3"}, {"10.1.2.3"}, "10.1.2.3", false},
        // A fixed part that differs does not match: banning 10.1.2.3 leaves 10.9.9.9 alone.
        {{"10.1.2.3"}, {}, "10.9.9.9", true},
        {{"10.1.2.3"}, {}, "10.1.2.4", true},
        {{}, {"10.*"}, "10.1.2.3", true},
        {{"*"}, {"127.0.0.1"}, "127.0.0.1", true},
        {{"*"}, {"127.0.0.1"}, "127.0.0.2", false},
        {{"10.1.*", "10.*"}, {"10.1.2.*"}, "10.1.2.5", true},
    };
    ip_list_active = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        set_list(&ip_ban_list, &ip_ban_list_number, c.ban);
        set_list(&ip_allow_list, &ip_allow_list_number, c.allow);
        IP_List a = parsed(c.address);
        EXPECT_EQ(ban_check(a.octet), c.allowed);
    }
    set_list(&ip_ban_list, &ip_ban_list_number, {"10.1.*"});
    IP_List a = parsed("10.1.2.3");
    EXPECT_EQ(get_ip_level(a.octet, ip_ban_list, ip_ban_list_number), 5);
    EXPECT_EQ(get_ip_level(a.octet, nullptr, 0), 0);
    ip_list_active = 0;
    EXPECT_TRUE(ban_check(a.octet));
    ip_list_active = 1;
}

TEST_F(IpLists, EditsKeepTheListDense)
{
    IP_List* list = nullptr;
    i32 count = 0;
    EXPECT_TRUE(add_ip(parsed("1.2.3.4"), &list, &count));
    EXPECT_FALSE(add_ip(parsed("1.2.3.4"), &list, &count));
    delete_ip(5, &list, &count);
    EXPECT_EQ(count, 1);
    delete_ip(0, &list, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(add_ip(parsed("5.6.7.8"), &list, &count));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entry_text(list[0]), "5.6.7.8");
    cleanup_iplist(&list, &count);
}

TEST_F(IpLists, LoadAndSaveFiles)
{
    std::string dir = make_test_dir("ip_lists_files");
    std::string path = dir + "/banip.ini";
    std::string long_line(150, '1');
    write_file(path, "10.1.*\r\n300.1.1.1\n10.1.*\n" + long_line + "\n192.168.0.1");
    IP_List* list = nullptr;
    i32 count = 0;
    EXPECT_EQ(std::string(load_iplist(path.c_str(), &list, &count)), "2 ips imported from '" + path + "'\n");
    save_ip_list(path.c_str(), list, count);
    EXPECT_EQ(read_file(path), "10.1.*.*\n192.168.0.1\n");

    write_file(path, "junk\n");
    EXPECT_EQ(std::string(load_iplist(path.c_str(), &list, &count)), "file '" + path + "' found but no ips in it!\n");
    EXPECT_EQ(count, 0);
    std::string missing = dir + "/none.ini";
    EXPECT_EQ(std::string(load_iplist(missing.c_str(), &list, &count)), "file not found '" + missing + "'\n");
}

// Every line that is no address is named with its number; good lines
// around it still load, and the wildcard form stays an address.
TEST_F(IpLists, SkippedLinesAreNamedAtTheStart)
{
    struct Case {
        std::string name, file_text;
        int loaded;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"clean", "10.1.*\n1.2.3.4\n*\n", 3, ""},
        {"blank_lines_are_no_entries", "\n1.2.3.4\n\n", 1, ""},
        {"blank_before", " 1.2.3.4\n5.6.7.8\n", 1, "Init - skipped line 1 of '%s': ' 1.2.3.4'\n"},
        {"blank_after", "5.6.7.8\r\n1.2.3.4 \r\n", 1, "Init - skipped line 2 of '%s': '1.2.3.4 '\n"},
        {"tab", "5.6.7.8\n\n1.2.3.4\t\n", 1, "Init - skipped line 3 of '%s': '1.2.3.4\\t'\n"},
        {"comment", "; my own box\n1.2.3.4 ; office\n",
         0,
         "Init - skipped line 1 of '%s': '; my own box'\n"
         "Init - skipped line 2 of '%s': '1.2.3.4 ; office'\n"},
        {"out_of_range_and_control", "300.1.1.1\n\x1b[2J\n", 0,
         "Init - skipped line 1 of '%s': '300.1.1.1'\n"
         "Init - skipped line 2 of '%s': '\\x1b[2J'\n"},
        {"last_line_without_end", "1.2.3.4\n10.1.2", 1, "Init - skipped line 2 of '%s': '10.1.2'\n"},
        // Once named 10,486 times, a part of 100 characters at a time.
        {"long_line_named_once", "1.2.3.4\n" + std::string(1 << 20, '1') + "\n5.6.7.8\n", 2,
         "Init - skipped line 2 of '%s': '" + std::string(100, '1') + "' (a line of 1048576 characters, read in parts of 100)\n"},
        // The parts of a long line are still read as addresses.
        {"long_line_goes_on_as_parts", std::string(100, 'x') + "1.2.3.4\n", 1,
         "Init - skipped line 1 of '%s': '" + std::string(100, 'x') + "' (a line of 107 characters, read in parts of 100)\n"},
        {"line_of_exactly_100", std::string(100, 'x') + "\njunk\n", 0,
         "Init - skipped line 1 of '%s': '" + std::string(100, 'x') + "'\n"
         "Init - skipped line 2 of '%s': 'junk'\n"},
    };
    std::string dir = make_test_dir("ip_lists_skipped");
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name + ".ini";
        write_file(path, c.file_text);
        IP_List* list = nullptr;
        i32 count = 0;
        testing::internal::CaptureStdout();
        load_iplist(path.c_str(), &list, &count);
        const std::string shown = testing::internal::GetCapturedStdout();
        std::string expected = c.shown;
        for (std::size_t at = expected.find("%s"); at != std::string::npos; at = expected.find("%s", at))
            expected.replace(at, 2, path);
        EXPECT_EQ(shown, expected) << c.name;
        EXPECT_EQ(count, c.loaded) << c.name;
        cleanup_iplist(&list, &count);
    }
}

TEST_F(IpLists, SameAddressInBothListsStopsTheStart)
{
    set_list(&ip_ban_list, &ip_ban_list_number, {"1.2.3.*"});
    set_list(&ip_allow_list, &ip_allow_list_number, {"1.2.3.4"});
    wexal_shutdown = 0;
    check_double_entries_iplist();
    EXPECT_EQ(wexal_shutdown, 0);
    set_list(&ip_allow_list, &ip_allow_list_number, {"1.2.3.*"});
    testing::internal::CaptureStdout();
    check_double_entries_iplist();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: identic ips found in allow and ban list\n");
    EXPECT_EQ(wexal_shutdown, 1);
}
