#include "core/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/config.h"
#include "core/udp.h"
#include "platform/platform.h"

namespace {

const char* option_text(const char* argument)
{
    return (argument[0] == '-' || argument[0] == '/') ? argument + 1 : argument;
}

bool is_game_parameter(char letter) { return letter == '+' || letter == ':'; }

} // namespace

char option_letter(const char* argument)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(option_text(argument)[0])));
}

void first_option_pass(int argc, char** argv)
{
    // The game's parameters never change the proxy's own options: a
    // "+set name ivan" must not read as an ini file "van".
    for (int i = 1; i < argc; ++i) {
        char letter = option_letter(argv[i]);
        if (is_game_parameter(letter))
            break;
        const char* value = option_text(argv[i]) + (letter != 0 ? 1 : 0);
        switch (letter) {
        case '!':
            debug_mode1 = 1;
            break;
        case 'f':
            console_print = &fprintf_dummy;
            console_thread_wanted = 0;
            detach_from_console();
            break;
        case 'q':
            console_print = &fprintf_dummy;
            break;
        case 'i':
            if (*value != 0) {
                own_free(&ini_file_name);
                ini_file_name = own_strdup(value);
            }
            break;
        default:
            break;
        }
    }
}

void select_game(char game, bool fill_port)
{
    u16 default_port;
    if (game == '1' || game == 'w') {
        proxy_game = 0;
        PROXY_GAME_DIR = QW_PROXY_GAME_DIR;
        PROXY_GAME_EXE = QW_PROXY_GAME_EXE;
        PROXY_GAME_PARAMETER = QW_PROXY_GAME_PARAMETER;
        PROXY_CONFIG_DIR = "qw";
        default_port = 27500;
        game_client_connect_port = 27001;
    } else if (game == '3') {
        proxy_game = 2;
        PROXY_GAME_DIR = Q3_PROXY_GAME_DIR;
        PROXY_GAME_EXE = Q3_PROXY_GAME_EXE;
        PROXY_GAME_PARAMETER = Q3_PROXY_GAME_PARAMETER;
        PROXY_CONFIG_DIR = "baseq3";
        default_port = 27960;
    } else {
        proxy_game = 1;
        PROXY_GAME_DIR = Q2_PROXY_GAME_DIR;
        PROXY_GAME_EXE = Q2_PROXY_GAME_EXE;
        PROXY_GAME_PARAMETER = Q2_PROXY_GAME_PARAMETER;
        PROXY_CONFIG_DIR = "baseq2";
        default_port = 27910;
        game_client_connect_port = 27901;
    }
    if (fill_port && autoconnect_server_addr.sin_port == 0)
        autoconnect_server_addr.sin_port = htons(default_port);
}

int second_option_pass(int argc, char** argv)
{
    bool debug_allowed = debug_mode1 != 0;
    for (int i = 1; i < argc; ++i) {
        const char* text = option_text(argv[i]);
        char letter = option_letter(argv[i]);
        const char* value = text + (letter != 0 ? 1 : 0);
        if (is_game_parameter(letter)) {
            game_parameter_index = i;
            break;
        }
        switch (letter) {
        case '!':
        case 'f':
        case 'i':
        case 'q':
            break;
        case '%':
            if (!debug_allowed) {
                std::printf("ERROR: unknown parameter (%s)\n\n", text);
                return 1;
            }
            debug_mode2 = 1;
            break;
        case 'c':
            if (!ip_port_to_addr(&autoconnect_server_addr, value, true))
                return 1;
            autoconnect = 1;
            break;
        case 'd':
            if (*value != 0) {
                std::FILE* f = std::fopen(value, "w");
                if (f == nullptr) {
                    std::printf("error: can't open file (%s) for write!", value);
                    return 1;
                }
                if (debug_out != stdout)
                    std::fclose(debug_out);
                debug_out = f;
                own_free(&debug_file);
                debug_file = own_strdup(value);
                debug_print = &std::fprintf;
            }
            break;
        case 'g':
            proxy_start_frontend = 1;
            [[fallthrough]];
        case 's':
            proxy_start_game = 1;
            select_game(value[0], true);
            break;
        case 'h':
            std::printf("\nhave a look at the Wexal2.htm for help on commandline switches!\n\n");
            return 0;
        case 'm':
            proxy_menu = 0;
            break;
        case 'n':
            if (!ip_port_to_addr(&world_addr, value, true))
                return 1;
            world_ip = world_addr.sin_addr.s_addr;
            break;
        case 'p': {
            // The port of Q2_PROXYPORT, in the same range.
            const Number_Range& range = *number_range("Q2_PROXYPORT");
            long long port = 0;
            if (read_setting_number(range, value, port) != Number_Reading::taken) {
                std::printf("ERROR: parameter (%s) refused: the port takes %s\n\n", text, range_text(range).c_str());
                return 1;
            }
            q2_port = static_cast<u16>(port);
            break;
        }
        case 'v':
            verbose_print = &std::fprintf;
            break;
        default:
            std::printf("ERROR: unknown parameter (%s)\n\n", text);
            return 1;
        }
    }
    return -1;
}
