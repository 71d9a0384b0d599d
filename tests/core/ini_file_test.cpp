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

// The console lines read_ini_file prints for a file, its reading line left
// out.
std::string ini_lines(const std::string& name, const std::string& text)
{
    console_print = &std::fprintf;
    console_out = stdout;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_ini(name, text));
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    const std::size_t reading = out.find("Init - reading initialisation file '");
    if (reading != std::string::npos)
        out.erase(reading, out.find('\n', reading) + 1 - reading);
    return out;
}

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
        // Above the limit is the limit, not the count modulo 256.
        {"maxclients_256", "MAXCLIENTS=256\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); }},
        {"maxclients_300", "MAXCLIENTS=300\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); }},
        // No number: refused, the default stands.
        {"maxclients_text", "MAXCLIENTS=many\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); }},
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
        // A negative time-out is brought to the shortest one, not wrapped.
        {"fw_timeout_negative", "FW_TIMEOUT=-1\n", [] { EXPECT_EQ(fw_client_timeout, 15u); }},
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

// Each number has its range: a value inside is taken without a word, one
// outside is refused (the default stands) or, for a limit, brought to the
// nearer end, and start-up names the key and the range either way. A ';'
// behind a value that can hold none starts a comment.
TEST(IniFile, ValuesOutsideTheirRangeAreNamed)
{
    struct Case {
        const char* name;
        std::string file;
        std::function<void()> check;
        std::string shown;
    };
    const std::string ports = "QW_PROXYPORT takes a number from 0 to 65535\n";
    const std::string clients = "MAXCLIENTS takes a number from 1 to 255";
    const std::string minutes = "EXITAFTER takes a number from 0 to 71582788\n";
    const std::string fw_clients = "FW_MAXCLIENTS takes a number from 1 to 32";
    const std::string timeout = "FW_TIMEOUT takes a number from 15 to 4294967295";
    const Case cases[] = {
        {"port_min", "QW_PROXYPORT=0\n", [] { EXPECT_EQ(qw_port, 0); }, ""},
        {"port_max", "QW_PROXYPORT=65535\n", [] { EXPECT_EQ(qw_port, 65535); }, ""},
        {"port_max_plus_one", "QW_PROXYPORT=65536\n", [] { EXPECT_EQ(qw_port, 27500); },
         "Init - WARNING: 'QW_PROXYPORT=65536' refused: " + ports},
        {"port_70000", "QW_PROXYPORT=70000\n", [] { EXPECT_EQ(qw_port, 27500); },
         "Init - WARNING: 'QW_PROXYPORT=70000' refused: " + ports},
        {"port_min_minus_one", "QW_PROXYPORT=-1\n", [] { EXPECT_EQ(qw_port, 27500); },
         "Init - WARNING: 'QW_PROXYPORT=-1' refused: " + ports},
        {"port_no_number", "QW_PROXYPORT=usual\n", [] { EXPECT_EQ(qw_port, 27500); },
         "Init - WARNING: 'QW_PROXYPORT=usual' refused: " + ports},
        {"port_with_comment", "QW_PROXYPORT=27501 ; the usual one\n", [] { EXPECT_EQ(qw_port, 27501); }, ""},
        {"other_port_keys", "FW_LISTENPORT=65536\nU_MASTERPORT=99999\n",
         [] {
             EXPECT_EQ(fw_client_port, 0);
             EXPECT_EQ(u_master_port, 27920);
         },
         "Init - WARNING: 'U_MASTERPORT=99999' refused: U_MASTERPORT takes a number from 0 to 65535\n"
         "Init - WARNING: 'FW_LISTENPORT=65536' refused: FW_LISTENPORT takes a number from 0 to 65535\n"},
        {"clients_min", "MAXCLIENTS=1\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 1); }, ""},
        {"clients_max", "MAXCLIENTS=255\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); }, ""},
        {"clients_max_plus_one", "MAXCLIENTS=256\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); },
         "Init - WARNING: 'MAXCLIENTS=256' out of range: " + clients + ", 255 taken\n"},
        {"clients_min_minus_one", "MAXCLIENTS=0\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 1); },
         "Init - WARNING: 'MAXCLIENTS=0' out of range: " + clients + ", 1 taken\n"},
        {"clients_far_too_many", "MAXCLIENTS=99999999999999999999999999\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); },
         "Init - WARNING: 'MAXCLIENTS=99999999999999999999999999' out of range: " + clients + ", 255 taken\n"},
        {"clients_no_number", "MAXCLIENTS=many\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); },
         "Init - WARNING: 'MAXCLIENTS=many' refused: " + clients + "\n"},
        {"clients_with_comment", "MAXCLIENTS=16 ; a small room\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 16); }, ""},
        {"minutes_max", "EXITAFTER=71582788\n", [] { EXPECT_EQ(PROXY_TIME_TO_EXIT, 71582788u * 60u); }, ""},
        {"minutes_max_plus_one", "EXITAFTER=71582789\n", [] { EXPECT_EQ(PROXY_TIME_TO_EXIT, 0u); },
         "Init - WARNING: 'EXITAFTER=71582789' refused: " + minutes},
        // Once 14 seconds: the minutes' seconds wrapped.
        {"minutes_wrapping", "EXITAFTER=214748365\n", [] { EXPECT_EQ(PROXY_TIME_TO_EXIT, 0u); },
         "Init - WARNING: 'EXITAFTER=214748365' refused: " + minutes},
        {"minutes_negative", "EXITAFTER=-3\n", [] { EXPECT_EQ(PROXY_TIME_TO_EXIT, 0u); },
         "Init - WARNING: 'EXITAFTER=-3' refused: " + minutes},
        {"keepalive_max", "MASTERKEEPALIVE=71582788\n", [] { EXPECT_EQ(PROXY_MASTER_TIMEOUT, 71582788u * 60u + 5u); }, ""},
        {"keepalive_max_plus_one", "MASTERKEEPALIVE=71582789\n", [] { EXPECT_EQ(PROXY_MASTER_TIMEOUT, 905u); },
         "Init - WARNING: 'MASTERKEEPALIVE=71582789' refused: MASTERKEEPALIVE takes a number from 0 to 71582788\n"},
        {"fw_clients_max", "FW_MAXCLIENTS=32\n", [] { EXPECT_EQ(fw_maxclients, 32); }, ""},
        {"fw_clients_max_plus_one", "FW_MAXCLIENTS=33\n", [] { EXPECT_EQ(fw_maxclients, 32); },
         "Init - WARNING: 'FW_MAXCLIENTS=33' out of range: " + fw_clients + ", 32 taken\n"},
        // Once 0 and so 1: the count modulo 256.
        {"fw_clients_256", "FW_MAXCLIENTS=256\n", [] { EXPECT_EQ(fw_maxclients, 32); },
         "Init - WARNING: 'FW_MAXCLIENTS=256' out of range: " + fw_clients + ", 32 taken\n"},
        {"fw_clients_min_minus_one", "FW_MAXCLIENTS=0\n", [] { EXPECT_EQ(fw_maxclients, 1); },
         "Init - WARNING: 'FW_MAXCLIENTS=0' out of range: " + fw_clients + ", 1 taken\n"},
        {"timeout_min", "FW_TIMEOUT=15\n", [] { EXPECT_EQ(fw_client_timeout, 15u); }, ""},
        {"timeout_max", "FW_TIMEOUT=4294967295\n", [] { EXPECT_EQ(fw_client_timeout, 4294967295u); }, ""},
        {"timeout_min_minus_one", "FW_TIMEOUT=14\n", [] { EXPECT_EQ(fw_client_timeout, 15u); },
         "Init - WARNING: 'FW_TIMEOUT=14' out of range: " + timeout + ", 15 taken\n"},
        {"timeout_max_plus_one", "FW_TIMEOUT=4294967296\n", [] { EXPECT_EQ(fw_client_timeout, 4294967295u); },
         "Init - WARNING: 'FW_TIMEOUT=4294967296' out of range: " + timeout + ", 4294967295 taken\n"},
        {"timeout_no_number", "FW_TIMEOUT=long\n", [] { EXPECT_EQ(fw_client_timeout, 45u); },
         "Init - WARNING: 'FW_TIMEOUT=long' refused: " + timeout + "\n"},
        // Once left off: "yes ; on" is not "yes".
        {"yes_with_comment", "QW_PROXY=yes ; on\nQ2_PROXY=YES;\n",
         [] {
             EXPECT_EQ(qw_proxy, 1);
             EXPECT_EQ(q2_proxy, 1);
         },
         ""},
        {"no_with_comment", "QW_PROXY=no ; not today\n", [] { EXPECT_EQ(qw_proxy, 0); }, ""},
        {"neither_yes_nor_no", "QW_PROXY=on\nQ2_PROXY=yes \n",
         [] {
             EXPECT_EQ(qw_proxy, 0);
             EXPECT_EQ(q2_proxy, 0);
         },
         "Init - WARNING: QW_PROXY left off: 'QW_PROXY=on' is neither yes nor no\n"
         "Init - WARNING: Q2_PROXY left off: 'Q2_PROXY=yes ' is neither yes nor no\n"},
        // The longer key's line found first is the file order's choice, and
        // no fault of the shorter key's value.
        {"prefix_line_is_not_named", "QW_PROXYPORT=27910\nQW_PROXY=yes\nEXITAFTER=3\n",
         [] {
             EXPECT_EQ(qw_proxy, 0);
             EXPECT_EQ(exit_proxy_with_game, 0);
         },
         ""},
        {"address_with_comment", "FW_IPADDRESS=127.0.0.3:27501 ; the game server\n",
         [] {
             EXPECT_EQ(fw_addr.sin_addr.s_addr, htonl(0x7F000003));
             EXPECT_EQ(ntohs(fw_addr.sin_port), 27501);
         },
         ""},
        // A text may hold a ';': it is kept whole, and what looks like a
        // comment is named without showing the value.
        {"text_keeps_its_semicolon", "ADMIN_PASSWORD=se;cret\nPUBLIC_IDENT=My Proxy ; the best\n",
         [] {
             EXPECT_EQ(text_or_none(PROXY_ADMIN_PASSWORD), "se;cret");
             EXPECT_EQ(text_or_none(proxy_public_ident), "My Proxy ; the best");
         },
         "Init - WARNING: the value of PUBLIC_IDENT holds a ';' behind a blank: the text behind it belongs to the "
         "value, it is no comment\n"},
        {"control_characters_shown_escaped", "MAXCLIENTS=x\x1b[2J\n", [] { EXPECT_EQ(PROXY_MAX_CLIENTS, 255); },
         "Init - WARNING: 'MAXCLIENTS=x\\x1b[2J' refused: " + clients + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ini_lines(c.name, c.file), c.shown);
        c.check();
    }
}

// The program itself, started on an operator's ini file with values out of
// range and a ban list with a 1 MB line: each is named once among the
// start-up lines, the proxy runs with the values it took, and a port out of
// range on the command line stops the start.
TEST(IniFile, StartupNamesTheValuesItRefuses)
{
    const std::string dir = make_test_dir("ini_startup_ranges");
    const int port = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=yes ; on\r\nQW_PROXYPORT=" + std::to_string(port)
                                       + "\r\nQ2_PROXYPORT=70000\r\nMAXCLIENTS=256\r\nEXITAFTER=214748365\r\n");
    write_file(dir + "/banip.ini", "10.1.*\n" + std::string(1 << 20, '9') + "\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    const std::string ready = "QW Proxy - initialised on Port " + std::to_string(port) + "\n";
    ASSERT_TRUE(p.wait_for_output(ready, 10000)) << p.output();
    p.write_input("s\n");
    EXPECT_TRUE(p.wait_for_output("]connected Clients", 10000)) << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
    const std::string& out = p.output();
    EXPECT_NE(out.find("Init - reading initialisation file 'proxy.ini'\n"
                       "Init - WARNING: 'Q2_PROXYPORT=70000' refused: Q2_PROXYPORT takes a number from 0 to 65535\n"
                       "Init - WARNING: 'EXITAFTER=214748365' refused: EXITAFTER takes a number from 0 to 71582788\n"
                       "Init - WARNING: 'MAXCLIENTS=256' out of range: MAXCLIENTS takes a number from 1 to 255, 255 taken\n"),
              std::string::npos)
        << out;
    const std::string skipped = "Init - skipped line 2 of 'banip.ini': '" + std::string(100, '9')
                                + "' (a line of 1048576 characters, read in parts of 100)\n";
    EXPECT_NE(out.find(skipped + "Init - 1 ips imported from 'banip.ini'\n"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("Init - skipped line", out.find(skipped) + 1), std::string::npos);
    EXPECT_NE(out.find("]QW Proxy Port      : " + std::to_string(port) + "\n]max Clients        : 255\n"), std::string::npos)
        << out;

    Child_Process refused;
    ASSERT_TRUE(refused.start({WEXAL2_BINARY, "-iproxy.ini", "-p70000"}, dir));
    EXPECT_EQ(refused.wait_exit(10000), 1);
    EXPECT_NE(refused.output().find("ERROR: parameter (p70000) refused: the port takes a number from 0 to 65535\n\n"),
              std::string::npos)
        << refused.output();
    EXPECT_EQ(refused.output().find("thanx"), std::string::npos);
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
