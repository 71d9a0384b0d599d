#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/common.h"
#include "core/config.h"
#include "support/process.h"

namespace {

struct Pass_Result {
    int code;                // -1: start-up goes on
    std::string printed;     // what the passes printed on standard output
};

Pass_Result run_passes(std::vector<std::string> args)
{
    reset_config();
    console_print = &std::fprintf;
    verbose_print = &fprintf_dummy;
    args.insert(args.begin(), "wexal2");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    testing::internal::CaptureStdout();
    first_option_pass(static_cast<int>(argv.size()), argv.data());
    autoconnect_server_addr = sockaddr_in{};
    autoconnect_server_addr.sin_family = AF_INET;
    select_game('2', false);
    int code = second_option_pass(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    return {code, testing::internal::GetCapturedStdout()};
}

// The output channels as the program starts with them: the options switch
// them, and the cases after these must not inherit that.
void restore_channels()
{
    console_print = &std::fprintf;
    verbose_print = &fprintf_dummy;
    debug_print = &fprintf_dummy;
}

} // namespace

TEST(CommandLine, OptionsAndTheirEdgeCases)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* printed; // null: not checked
        void (*check)();
    };
    const Case cases[] = {
        {"bare_q_word", {"quiet"}, -1, "", [] { EXPECT_EQ(console_print.load(), &fprintf_dummy); }},
        {"percent_without_bang", {"-%"}, 1, "ERROR: unknown parameter (%)\n\n", nullptr},
        {"percent_with_bang_behind", {"-%", "-!"}, -1, "",
         [] {
             EXPECT_EQ(debug_mode1, 1);
             EXPECT_EQ(debug_mode2, 1);
         }},
        {"s1_then_c_without_port", {"-s1", "-c127.0.0.1"}, -1, nullptr,
         [] {
             EXPECT_EQ(autoconnect, 1);
             EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27500);
             EXPECT_EQ(autoconnect_server_addr.sin_addr.s_addr, htonl(0x7F000001));
             EXPECT_EQ(proxy_start_game, 1);
             EXPECT_EQ(proxy_game, 0);
             EXPECT_EQ(game_client_connect_port, 27001);
         }},
        {"c_without_port_then_s1", {"-c127.0.0.1", "-s1"}, -1, nullptr,
         [] { EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27500); }},
        {"c_with_port_keeps_it", {"-c127.0.0.1:27600", "-sw"}, -1, nullptr,
         [] { EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27600); }},
        {"s_default_is_quake2", {"/S", "-c127.0.0.1"}, -1, nullptr,
         [] {
             EXPECT_EQ(proxy_game, 1);
             EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27910);
             EXPECT_STREQ(PROXY_CONFIG_DIR, "baseq2");
         }},
        {"s3_quake3", {"-s3", "-c127.0.0.1"}, -1, nullptr,
         [] {
             EXPECT_EQ(proxy_game, 2);
             EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27960);
             EXPECT_EQ(game_client_connect_port, 27901);
         }},
        {"c_alone_keeps_port_open", {"-c127.0.0.1"}, -1, nullptr,
         [] { EXPECT_EQ(autoconnect_server_addr.sin_port, 0); }},
        {"c_port_zero_fails_silently", {"-c127.0.0.1:0"}, 1, "", nullptr},
        {"p_min", {"-p0"}, -1, "", [] { EXPECT_EQ(q2_port, 0); }},
        {"p_max", {"-p65535"}, -1, "", [] { EXPECT_EQ(q2_port, 65535); }},
        // Once port 4464: the number's low 16 bits.
        {"p_max_plus_one", {"-p65536"}, 1, "ERROR: parameter (p65536) refused: the port takes a number from 0 to 65535\n\n",
         [] { EXPECT_EQ(q2_port, 27910); }},
        {"p_70000", {"-P70000"}, 1, "ERROR: parameter (P70000) refused: the port takes a number from 0 to 65535\n\n",
         [] { EXPECT_EQ(q2_port, 27910); }},
        {"p_min_minus_one", {"-p-1"}, 1, "ERROR: parameter (p-1) refused: the port takes a number from 0 to 65535\n\n",
         nullptr},
        {"p_no_number", {"-pfast"}, 1, "ERROR: parameter (pfast) refused: the port takes a number from 0 to 65535\n\n",
         nullptr},
        {"p_empty", {"-p"}, 1, "ERROR: parameter (p) refused: the port takes a number from 0 to 65535\n\n", nullptr},
        {"p_then_s", {"-p27999", "-s"}, -1, nullptr,
         [] {
             EXPECT_EQ(q2_port, 27999);
             EXPECT_EQ(proxy_start_game, 1);
         }},
        {"g_marks_frontend", {"-g1"}, -1, nullptr,
         [] {
             EXPECT_EQ(proxy_start_frontend, 1);
             EXPECT_EQ(proxy_game, 0);
         }},
        {"unknown_letter", {"-x"}, 1, "ERROR: unknown parameter (x)\n\n", nullptr},
        {"unknown_without_dash", {"zzz"}, 1, "ERROR: unknown parameter (zzz)\n\n", nullptr},
        {"help", {"-h", "-x"}, 0, "\nhave a look at the Wexal2.htm for help on commandline switches!\n\n", nullptr},
        {"menu_off_and_verbose", {"-M", "-v"}, -1, "",
         [] {
             EXPECT_EQ(proxy_menu, 0);
             EXPECT_EQ(verbose_print.load(), &std::fprintf);
         }},
        {"n_sets_world_ip", {"-n127.0.0.2"}, -1, "",
         [] { EXPECT_EQ(world_ip, htonl(0x7F000002)); }},
        {"ini_name", {"-imy.ini"}, -1, "", [] { EXPECT_STREQ(ini_file_name, "my.ini"); }},
        {"empty_ini_name_ignored", {"-i"}, -1, "", [] { EXPECT_STREQ(ini_file_name, "Wexal2.ini"); }},
        {"game_parameters_end_the_options", {"-m", "+set", "name", "ivan", "-x"}, -1, "",
         [] {
             EXPECT_EQ(game_parameter_index, 2);
             EXPECT_EQ(proxy_menu, 0);
             // The game's "ivan" is not the proxy's ini file "van".
             EXPECT_STREQ(ini_file_name, "Wexal2.ini");
         }},
        {"game_parameters_do_not_switch_console_off", {":", "fred", "quit"}, -1, "",
         [] {
             EXPECT_EQ(console_print.load(), &std::fprintf);
             EXPECT_EQ(console_thread_wanted, 1);
         }},
        {"f_option", {"-f"}, -1, "",
         [] {
             EXPECT_EQ(console_print.load(), &fprintf_dummy);
             EXPECT_EQ(console_thread_wanted, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pass_Result r = run_passes(c.args);
        EXPECT_EQ(r.code, c.code);
        if (c.printed != nullptr) {
            EXPECT_EQ(r.printed, c.printed);
        }
        if (c.check != nullptr)
            c.check();
    }
    restore_channels();
}

TEST(CommandLine, DebugFileOption)
{
    std::string dir = make_test_dir("cmdline_debug");
    Pass_Result ok = run_passes({"-d" + dir + "/debug.txt"});
    EXPECT_EQ(ok.code, -1);
    EXPECT_EQ(debug_print.load(), &std::fprintf);
    EXPECT_NE(debug_out, stdout);
    std::fclose(debug_out);
    debug_out = stdout;
    EXPECT_TRUE(file_exists(dir + "/debug.txt"));

    std::string bad = dir + "/missing/folder/debug.txt";
    Pass_Result fail = run_passes({"-d" + bad});
    EXPECT_EQ(fail.code, 1);
    EXPECT_EQ(fail.printed, "error: can't open file (" + bad + ") for write!");
    restore_channels();
}
