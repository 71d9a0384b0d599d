#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/common.h"
#include "core/config.h"
#include "core/ini_file.h"
#include "support/process.h"

namespace {

bool load_ini(const std::string& name, const std::string& text)
{
    reset_config();
    std::string dir = make_test_dir("ini_" + name);
    std::string path = dir + "/Wexal2.ini";
    write_file(path, text);
    own_free(&ini_file_name);
    ini_file_name = own_strdup(path.c_str());
    return read_ini_file();
}

std::string text_or_none(const char* s) { return s == nullptr ? "(none)" : s; }

} // namespace

TEST(IniFile, KeysKindsAndRangeRules)
{
    struct Case {
        const char* name;
        std::string file;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"prefix_key_in_file_order", "QW_PROXYPORT=27910\nQW_PROXY=yes\n",
         [] {
             EXPECT_EQ(qw_proxy, 0);
             EXPECT_EQ(qw_port, 27910);
         }},
        {"yes_upper_case", "QW_PROXY=YES\n", [] { EXPECT_EQ(qw_proxy, 1); }},
        {"blanks_around_equals", "QW_PROXY = yes\n", [] { EXPECT_EQ(qw_proxy, 1); }},
        {"trailing_blank_is_not_yes", "QW_PROXY=yes \n", [] { EXPECT_EQ(qw_proxy, 0); }},
        {"commented_line", ";QW_PROXY=yes\n", [] { EXPECT_EQ(qw_proxy, 0); }},
        {"empty_value_skipped", "QW_PROXY=\nQW_PROXY=yes\n", [] { EXPECT_EQ(qw_proxy, 1); }},
        {"tab_after_equals", "Q2_PROXY=\tyes\n", [] { EXPECT_EQ(q2_proxy, 1); }},
        {"first_line_found", "Q3_PROXY=yes", [] { EXPECT_EQ(q3_proxy, 1); }},
        {"crlf_lines", "Q2_PROXY=yes\r\nQ2_PROXYPORT=27999\r\nADMIN_PASSWORD=secret\r\n",
         [] {
             EXPECT_EQ(q2_port, 27999);
             EXPECT_EQ(q2_proxy, 1);
             EXPECT_EQ(text_or_none(PROXY_ADMIN_PASSWORD), "secret");
         }},
        {"maxclients_0", "MAXCLIENTS=0\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 1); }},
        {"maxclients_256", "MAXCLIENTS=256\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 1); }},
        {"maxclients_300", "MAXCLIENTS=300\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 44); }},
        {"maxclients_text", "MAXCLIENTS=many\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 1); }},
        {"defaults", "",
         [] {
             EXPECT_EQ(PROXY_MAX_CLIENTS, 255);
             EXPECT_EQ(fw_maxclients, 32);
             EXPECT_EQ(fw_client_timeout, 45u);
             // 905 seconds: fifteen minutes and the five seconds of grace.
             EXPECT_EQ(PROXY_MASTER_TIMEOUT, 905u);
             EXPECT_EQ(qw_port, 27500);
             EXPECT_EQ(q2_port, 27910);
             EXPECT_EQ(q3_port, 27960);
             EXPECT_EQ(qw_master_port, 27000);
             EXPECT_EQ(q3_master_port, 27950);
             EXPECT_EQ(hl_master_port, 27010);
             EXPECT_EQ(u_master_port, 27920);
             EXPECT_EQ(text_or_none(PROXY_STARTER_CONFIG), "GameSpy.cfg");
             EXPECT_EQ(q2_hb_addr[0].sin_addr.s_addr, 0xFFFFFFFFu);
             EXPECT_EQ(ntohs(q2_hb_addr[2].sin_port), 27900);
             // A QuakeWorld row without a port takes the QuakeWorld master port.
             EXPECT_EQ(ntohs(qw_hb_addr[1].sin_port), 27000);
         }},
        {"fw_maxclients_100", "FW_MAXCLIENTS=100\n", [] { EXPECT_EQ(fw_maxclients, 32); }},
        {"fw_maxclients_0", "FW_MAXCLIENTS=0\n", [] { EXPECT_EQ(fw_maxclients, 1); }},
        {"fw_timeout_10", "FW_TIMEOUT=10\n", [] { EXPECT_EQ(fw_client_timeout, 15u); }},
        {"fw_timeout_negative", "FW_TIMEOUT=-1\n", [] { EXPECT_EQ(fw_client_timeout, 0xFFFFFFFFu); }},
        {"masterkeepalive_0", "MASTERKEEPALIVE=0\n", [] { EXPECT_EQ(PROXY_MASTER_TIMEOUT, 305u); }},
        {"masterkeepalive_10", "MASTERKEEPALIVE=10\n", [] { EXPECT_EQ(PROXY_MASTER_TIMEOUT, 605u); }},
        {"exitafter_minutes", "EXIT=yes\nEXITAFTER=3\n",
         [] {
             EXPECT_EQ(PROXY_TIME_TO_EXIT, 180u);
             EXPECT_EQ(exit_proxy_with_game, 1);
         }},
        {"directory_trailing_slash", "QW_GAMEDIR=/games/quake/\nQ2_GAMEDIR=c:\\quake2\\\nQ3_GAMEDIR=/\n",
         [] {
             EXPECT_EQ(text_or_none(QW_PROXY_GAME_DIR), "/games/quake");
             EXPECT_EQ(text_or_none(Q2_PROXY_GAME_DIR), "c:\\quake2");
             EXPECT_EQ(text_or_none(Q3_PROXY_GAME_DIR), "");
         }},
        {"text_keeps_case_and_trailing_blank", "PUBLIC=yes\nPUBLIC_IDENT=My Proxy \n",
         [] {
             EXPECT_EQ(text_or_none(proxy_public_ident), "My Proxy ");
             EXPECT_EQ(proxy_public, 1);
         }},
        {"public_prefix_order", "PUBLIC_ADD=x\nPUBLIC=yes\n", [] { EXPECT_EQ(proxy_public, 0); }},
        {"master_keys", "QW_MASTER=yes\nQ3_MASTER=yes\nQ3_MASTERPORT=27951\nMASTERFIREWALL=yes\n",
         [] {
             EXPECT_EQ(qw_master, 1);
             EXPECT_EQ(q3_master, 1);
             EXPECT_EQ(q3_master_port, 27951);
             EXPECT_EQ(master_firewalling, 1);
             EXPECT_EQ(t_master, 0);
         }},
        {"heartbeat_addresses", "Q2_HEARTBEATIP2=127.0.0.1\nQW_HEARTBEATIP1=127.0.0.2:27001\nQW_HEARTBEATIP3=127.0.0.4\nFW_IPADDRESS=127.0.0.3:27501\n",
         [] {
             EXPECT_EQ(q2_hb_addr[1].sin_addr.s_addr, htonl(0x7F000001));
             EXPECT_EQ(ntohs(q2_hb_addr[1].sin_port), 27900);
             EXPECT_EQ(q2_hb_addr[0].sin_addr.s_addr, 0xFFFFFFFFu);
             EXPECT_EQ(qw_hb_addr[0].sin_addr.s_addr, htonl(0x7F000002));
             EXPECT_EQ(ntohs(qw_hb_addr[0].sin_port), 27001);
             EXPECT_EQ(qw_hb_addr[2].sin_addr.s_addr, htonl(0x7F000004));
             EXPECT_EQ(ntohs(qw_hb_addr[2].sin_port), 27000);
             EXPECT_EQ(fw_addr.sin_addr.s_addr, htonl(0x7F000003));
             EXPECT_EQ(ntohs(fw_addr.sin_port), 27501);
         }},
        {"long_line_cut", std::string("QW_GAMEEXE=") + std::string(5000, 'x') + "\n",
         [] { EXPECT_EQ(std::strlen(QW_PROXY_GAME_EXE), 4096u - 11u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(load_ini(c.name, c.file));
        c.check();
    }
}

TEST(IniFile, MissingFileKeepsDefaultsAndWarns)
{
    reset_config();
    own_free(&ini_file_name);
    ini_file_name = own_strdup("no-such-file.ini");
    EXPECT_TRUE(read_ini_file());
    EXPECT_EQ(PROXY_MAX_CLIENTS, 255);
    EXPECT_EQ(qw_proxy, 0);
}

TEST(IniFile, UnparsableAddressEndsStartup)
{
    EXPECT_FALSE(load_ini("bad_address", "FW_IPADDRESS=127.0.0.1:0\n"));
}

TEST(IniFile, GetValueLowerCasesOnlyWhenAsked)
{
    const char text[] = "KEY=MiXed\nOTHER=x";
    EXPECT_STREQ(get_value("KEY", text, false), "MiXed");
    EXPECT_STREQ(get_value("KEY", text, true), "mixed");
    EXPECT_STREQ(text, "KEY=MiXed\nOTHER=x");
    EXPECT_EQ(get_value("THER", text, false), nullptr);
    EXPECT_EQ(get_value("NONE", text, false), nullptr);
}
