// The game's argument vector, the front-end's starter configuration, the
// start of a game without a shell and the watch for its end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/config.h"
#include "core/game_launch.h"
#include "core/udp.h"
#include "support/process.h"

namespace {

// Runs the parameter step on a command line "wexal2 <args>" whose game
// parameters begin at `first` (0: none).
std::vector<std::string> parameters(const char* ini, std::vector<std::string> args, int first, bool frontend)
{
    reset_config();
    console_print = &fprintf_dummy;
    if (ini != nullptr)
        PROXY_GAME_PARAMETER = const_cast<char*>(ini);
    proxy_start_frontend = frontend ? 1 : 0;
    args.insert(args.begin(), "wexal2");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    game_parameter_index = first;
    std::vector<std::string> words = build_game_parameters(static_cast<int>(argv.size()), argv.data());
    PROXY_GAME_PARAMETER = nullptr;
    return words;
}

using Words = std::vector<std::string>;

} // namespace

TEST(GameLaunch, ParametersFromIniWordsAndGameArguments)
{
    struct Case {
        const char* name;
        const char* ini;
        Words args;
        int first;
        bool frontend;
        Words expected;
        const char* autoconnect_to;  // null: no auto-connect
    };
    const std::vector<Case> cases = {
        {"ini words and quoted groups", "-window +set name \"big ivan\"  +exec a.cfg", {}, 0, false,
         {"-window", "+set", "name", "big ivan", "+exec", "a.cfg"}, nullptr},
        {"empty quotes are one empty word, dropped", "a \"\" b", {}, 0, false, {"a", "b"}, nullptr},
        {"each argument one word, blanks and quotes kept",
         nullptr, {"s1", "+set", "name", "Mr \"X\"; rm -rf ~ $(id)", "+map", "dm1"}, 2, false,
         {"+set", "name", "Mr \"X\"; rm -rf ~ $(id)", "+map", "dm1"}, nullptr},
        {"+connect pair taken by the proxy", "-nosound", {"s1", "+connect", "127.0.0.2:27501", "+skill", "3"}, 2,
         false, {"-nosound", "+skill", "3"}, "127.0.0.2:27501"},
        {"bad +connect address goes on", nullptr, {"s1", "+connect", "127.0.0.1:0", "+skill", "3"}, 2, false,
         {"+skill", "3"}, nullptr},
        {"+connect as the last argument is dropped", nullptr, {"s1", "+map", "e1m1", "+connect"}, 2, false,
         {"+map", "e1m1"}, nullptr},
        {"':' argument holds several words", "-a", {"s1", ":-width 800 \"+name x y\"", "+map", "dm2"}, 2, false,
         {"-a", "-width", "800", "+name x y", "+map", "dm2"}, nullptr},
        {"':' alone adds nothing", nullptr, {"s1", ":", "+map", "dm2"}, 2, false, {"+map", "dm2"}, nullptr},
        {"front-end without parameters runs its configuration", "-x", {"g2"}, 0, true, {"-x", "+exec", "GameSpy.cfg"},
         nullptr},
        {"front-end with parameters does not", nullptr, {"g2", "+map", "q2dm1"}, 2, true, {"+map", "q2dm1"}, nullptr},
        {"words beyond 255 characters are left out", nullptr,
         {"s1", std::string(200, 'a'), std::string(53, 'b'), "c"}, 2, false,
         {std::string(200, 'a'), std::string(53, 'b')}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parameters(c.ini, c.args, c.first, c.frontend), c.expected);
        EXPECT_EQ(autoconnect, c.autoconnect_to != nullptr ? 1 : 0);
        if (c.autoconnect_to != nullptr) {
            char text[32];
            std::snprintf(text, sizeof text, "%s:%d", ip_to_text(autoconnect_server_addr.sin_addr.s_addr),
                          ntohs(autoconnect_server_addr.sin_port));
            EXPECT_EQ(std::string(text), c.autoconnect_to);
        }
    }
}

TEST(GameLaunch, CommandIsPathParametersAndTheProxysOwnAddress)
{
    reset_config();
    PROXY_GAME_DIR = const_cast<char*>("/games/quake");
    PROXY_GAME_EXE = const_cast<char*>("qwcl");
    proxy_game = 0;
    qw_port = 27555;
    EXPECT_EQ(build_game_command({"+map", "a b"}),
              (Words{"/games/quake/qwcl", "+map", "a b", "+connect", "127.0.0.1:27555"}));
    proxy_game = 1;
    q2_port = 27911;
    world_addr.sin_addr.s_addr = htonl(0x7F000005);
    EXPECT_EQ(build_game_command({}), (Words{"/games/quake/qwcl", "+connect", "127.0.0.5:27911"}));
    PROXY_GAME_DIR = PROXY_GAME_EXE = nullptr;
    reset_config();
}

TEST(GameLaunch, StarterConfigurationRewrite)
{
    struct Case {
        const char* name;
        std::string text;
        bool found;
        std::string server;
        std::string rewritten;
    };
    const std::vector<Case> cases = {
        {"lines after the connect line are dropped", "name ivan\nconnect 10.0.0.1:27500\nrate 2500\n", true,
         "10.0.0.1:27500", "name ivan\nconnect 127.0.0.1:27600\n"},
        {"a connect line without a port takes nothing from the next line", "x\nconnect 10.0.0.1\n:27000\n", true,
         "10.0.0.1", "x\nconnect 127.0.0.1:27600\n"},
        {"carriage returns end the address", "x\r\nconnect host.example:26000\r\nfoo\r\n", true,
         "host.example:26000", "x\r\nconnect 127.0.0.1:27600\n"},
        {"a connect line at the end without a line feed", "x\nconnect 1.2.3.4:5", true, "1.2.3.4:5",
         "x\nconnect 127.0.0.1:27600\n"},
        {"the first line does not count", "connect 1.2.3.4:27500\nname x\n", false, "", ""},
        {"no connect line", "name x\nreconnect\n", false, "", ""},
        {"a bare connect", "x\nconnect", true, "", "x\nconnect 127.0.0.1:27600\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        std::string server;
        ASSERT_EQ(rewrite_starter_text(text, "127.0.0.1:27600", server), c.found);
        if (c.found) {
            EXPECT_EQ(server, c.server);
            EXPECT_EQ(text, c.rewritten);
        }
    }
}

// The files beside the program and in the game's folder.
TEST(GameLaunch, StarterConfigurationFiles)
{
    const std::string dir = make_test_dir("starter_files");
    const std::string game = dir + "/game";
    mkdir((dir + "/qw").c_str(), 0755);
    mkdir(game.c_str(), 0755);
    mkdir((game + "/qw").c_str(), 0755);
    const std::string program = dir + "/wexal2";
    auto run = [&](int& code) {
        reset_config();
        proxy_game = 0;
        PROXY_CONFIG_DIR = "qw";
        PROXY_GAME_DIR = own_strdup(game.c_str());
        qw_port = 27777;
        autoconnect_server_addr.sin_port = htons(27500);
        testing::internal::CaptureStdout();
        code = rewrite_starter_config(program.c_str());
        std::fflush(stdout);
        own_free(&PROXY_GAME_DIR);
        return testing::internal::GetCapturedStdout();
    };
    int code = 0;
    std::string out = run(code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "No GameSpy.cfg file found in '" + dir + "/qw/GameSpy.cfg'!\n");

    write_file(dir + "/qw/GameSpy.cfg", "connect 127.0.0.9:27501\n");
    out = run(code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "No Server IP found in GameSpy.cfg file!\n");

    write_file(dir + "/qw/GameSpy.cfg", "name ivan\nconnect 127.0.0.9\nskin x\n");
    write_file(dir + "/qw/frontend.cfg", "bind x y\n");
    out = run(code);
    EXPECT_EQ(code, -1) << out;
    EXPECT_EQ(autoconnect, 1);
    EXPECT_EQ(autoconnect_server_addr.sin_addr.s_addr, htonl(0x7F000009));
    EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27500);  // the game's default stays
    EXPECT_EQ(read_file(game + "/qw/GameSpy.cfg"), "name ivan\nconnect 127.0.0.1:27777\n");
    EXPECT_EQ(read_file(game + "/qw/Frontend.cfg"), "bind x y\n");

    // A program path without a folder is the current folder.
    write_file(dir + "/qw/GameSpy.cfg", "name ivan\nconnect 127.0.0.8:27502\n");
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    reset_config();
    PROXY_CONFIG_DIR = "qw";
    PROXY_GAME_DIR = own_strdup(game.c_str());
    code = rewrite_starter_config("wexal2");
    own_free(&PROXY_GAME_DIR);
    ASSERT_EQ(chdir(old_cwd), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(autoconnect_server_addr.sin_addr.s_addr, htonl(0x7F000008));
    EXPECT_EQ(ntohs(autoconnect_server_addr.sin_port), 27502);

    // A path that does not fit is refused, not cut.
    const std::string deep = dir + "/" + std::string(120, 'd');
    mkdir(deep.c_str(), 0755);
    const std::string long_program = deep + "/wexal2";
    reset_config();
    PROXY_CONFIG_DIR = "qw";
    PROXY_GAME_DIR = own_strdup(game.c_str());
    testing::internal::CaptureStdout();
    code = rewrite_starter_config(long_program.c_str());
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    own_free(&PROXY_GAME_DIR);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("too long"), std::string::npos) << out;
    reset_config();
}

// A fake game records its arguments and folder; every argument arrives as
// it was given and no shell runs any of it.
TEST(GameLaunch, StartedWithoutAShellAndWatchedUntilItEnds)
{
    const std::string dir = make_test_dir("fake_game");
    const std::string marker = dir + "/ran";
    write_file(dir + "/game.sh",
               "#!/bin/sh\npwd > \"$(dirname \"$0\")/cwd\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
               "\"$(dirname \"$0\")/args\"\nsleep 1\n");
    chmod((dir + "/game.sh").c_str(), 0755);
    const Words args = {"game.sh", "a b", "\"quoted\"", "x;touch " + marker, "$(touch " + marker + ")",
                        "`touch " + marker + "`", "+connect", "127.0.0.1:27500"};
    // The relative path is taken from the current folder: run from dir's parent.
    const std::string parent = dir.substr(0, dir.rfind('/'));
    const std::string name = dir.substr(dir.rfind('/') + 1);
    Words command = args;
    command[0] = name + "/game.sh";
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(parent.c_str()), 0);
    process_t child = process_start(command, name.c_str());
    ASSERT_EQ(chdir(old_cwd), 0);
    ASSERT_NE(child, 0);
    EXPECT_TRUE(process_running(child));
    for (int i = 0; i < 100 && process_running(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(process_running(child));
    std::string expected;
    for (std::size_t i = 1; i < args.size(); ++i)
        expected += args[i] + "\n";
    EXPECT_EQ(read_file(dir + "/args"), expected);
    EXPECT_EQ(read_file(dir + "/cwd"), dir + "\n");
    EXPECT_FALSE(file_exists(marker));

    // A program that cannot run, and a folder that cannot be entered.
    EXPECT_EQ(process_start({dir + "/missing"}, dir.c_str()), 0);
    EXPECT_EQ(process_start({dir + "/game.sh"}, (dir + "/nowhere").c_str()), 0);
    write_file(dir + "/plain.txt", "not a program\n");
    EXPECT_EQ(process_start({dir + "/plain.txt"}, dir.c_str()), 0);
}

// The watch: the game counts as running while its process runs, whatever
// its path's length, and ended once it has quit.
TEST(GameLaunch, WatchFollowsTheStartedProcess)
{
    const std::string dir = make_test_dir("long_path_game/" + std::string(150, 'p'));
    write_file(dir + "/g.sh", "#!/bin/sh\nexec sleep 1\n");
    chmod((dir + "/g.sh").c_str(), 0755);
    reset_config();
    EXPECT_FALSE(started_game_has_ended());  // no game started
    PROXY_GAME_DIR = own_strdup(dir.c_str());
    PROXY_GAME_EXE = own_strdup("g.sh");
    proxy_start_game = 1;
    game_parameter_index = 0;
    ASSERT_EQ(prepare_and_launch_game(0, nullptr), -1);
    EXPECT_EQ(game_started_by_proxy, 1);
    EXPECT_EQ(std::string(PROXY_STARTED_LINUX_EXE), dir + "/g.sh");
    EXPECT_TRUE(started_game_runs());
    EXPECT_FALSE(started_game_has_ended());
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = started_game_has_ended();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(proxy_game_pid, 0);
    EXPECT_FALSE(started_game_runs());

    // A launch that fails ends the start-up with code 1 and its line.
    own_free(&PROXY_GAME_EXE);
    PROXY_GAME_EXE = own_strdup("absent");
    testing::internal::CaptureStdout();
    EXPECT_EQ(prepare_and_launch_game(0, nullptr), 1);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error on executing 'absent +connect 127.0.0.1:27910' in '", 0), 0u) << out;
    own_free(&PROXY_GAME_DIR);
    own_free(&PROXY_GAME_EXE);
    game_started_by_proxy = 0;
    reset_config();
}

TEST(GameLaunch, ChecksumOfTheExecutable)
{
    const std::string dir = make_test_dir("game_crc");
    write_file(dir + "/exe", std::string(2500, 'z'));
    reset_config();
    PROXY_GAME_DIR = own_strdup(dir.c_str());
    PROXY_GAME_EXE = own_strdup("exe");
    const std::string data(2500, 'z');
    const u32 expected = pak_crc(reinterpret_cast<const unsigned char*>(data.data()), 2500, 0xFFFFFFFFu);
    EXPECT_EQ(check_game_crc(), expected);
    EXPECT_EQ(check_game_exe(), expected);
    EXPECT_EQ(game_is_known, 0);
    own_free(&PROXY_GAME_EXE);
    PROXY_GAME_EXE = own_strdup("none");
    EXPECT_EQ(check_game_crc(), 0xFFFFFFFFu);
    own_free(&PROXY_GAME_DIR);
    own_free(&PROXY_GAME_EXE);
}
