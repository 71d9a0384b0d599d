#include "core/startup.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "commands/dispatcher.h"
#include "core/command_line.h"
#include "core/common.h"
#include "core/config.h"
#include "core/console.h"
#include "core/game_launch.h"
#include "core/ini_file.h"
#include "core/clients.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "menu/hud.h"
#include "menu/menu_tables.h"
#include "services/forwarding.h"
#include "quakeworld/model_names.h"
#include "services/ip_lists.h"
#include "services/local_scan.h"
#include "services/masters.h"

socket_t broadcast_socket = no_socket;
sockaddr_in scan_local_addr{};
sockaddr_in broadcast_addr{};

void print_banner()
{
    char title[64];
    int n = std::snprintf(title, sizeof title, "%s %s", Proxy_Ident, Proxy_Version);
    console_print(console_out, "\n\n%s\n", title);
    for (int i = 0; i < n; ++i)
        console_print(console_out, "=");
    console_print(console_out, "\n\n");
}

namespace {

bool any_game_proxy() { return qw_proxy || q2_proxy || q3_proxy; }

void free_configuration_strings()
{
    for (char** s : {&QW_PROXY_GAME_DIR, &QW_PROXY_GAME_EXE, &QW_PROXY_GAME_PARAMETER, &QW_PROXY_LOCATION_DIR,
                     &QW_PROXY_RECORD_DIR, &Q2_PROXY_GAME_DIR, &Q2_PROXY_GAME_EXE, &Q2_PROXY_GAME_PARAMETER,
                     &Q2_PROXY_LOCATION_DIR, &Q2_PROXY_RECORD_DIR, &Q3_PROXY_GAME_DIR, &Q3_PROXY_GAME_EXE,
                     &Q3_PROXY_GAME_PARAMETER, &Q3_PROXY_LOCATION_DIR, &Q3_PROXY_RECORD_DIR, &PROXY_STARTER_CONFIG,
                     &PROXY_STARTED_LINUX_EXE, &PROXY_ADMIN_PASSWORD, &proxy_public_ident, &proxy_public_add,
                     &host_name})
        own_free(s);
    PROXY_GAME_DIR = PROXY_GAME_EXE = PROXY_GAME_PARAMETER = nullptr;
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    cleanup_iplist(&ip_allow_list, &ip_allow_list_number);
}

void shut_down()
{
    wexal_shutdown = 1;
    stop_console_thread();
    wait_for_service_threads();
    while (connected_clients > 0)
        remove_client(0);
    free_model_name_table(qw_model_names, &qw_model_name_number);
    free_model_name_table(q2_model_names, &q2_model_name_number);
    free_configuration_strings();
    // The scan ends within a second of the shut-down flag; its socket is
    // closed once it no longer waits on it.
    join_scan_local();
    if (broadcast_socket != no_socket) {
        closesocket(broadcast_socket);
        broadcast_socket = no_socket;
    }
    WSACleanup();
    if (debug_out != stdout) {
        std::fclose(debug_out);
        debug_out = stdout;
        debug_print = &fprintf_dummy;
    }
}

} // namespace

void wait_for_service_threads()
{
    // Threads clear their own flag when they end.
    while (kp_master || qw_master || q2_master || q3_master || hl_master || fw_proxy || !time_control_down)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_time_control();
    join_fwproxy();
    // The Unreal and Tribes masters are not waited for.
    release_master_threads();
    kp_master = qw_master = q2_master = q3_master = hl_master = 0;
    fw_proxy = 0;
    time_control_down = 1;
}

int wexal_main(int argc, char** argv)
{
    main_thread_id = std::this_thread::get_id();
    clear_receive_buffers();
    // Lines reach a log or a pipe as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    // Built-in defaults, the unused heartbeat rows and the loopback addresses.
    reset_config();

    first_option_pass(argc, argv);
    print_banner();

    // A command the tables name but nothing serves ends the start at once.
    if (!every_command_has_a_body()) {
        std::fflush(stdout);
        return 1;
    }

    console_print(console_out, "Init - %s", load_iplist("banip.ini", &ip_ban_list, &ip_ban_list_number));
    console_print(console_out, "Init - %s", load_iplist("allowip.ini", &ip_allow_list, &ip_allow_list_number));
    check_double_entries_iplist();
    if (wexal_shutdown) {
        free_configuration_strings();
        return 0;
    }

    init_wsock();
    if (!read_ini_file()) {
        free_configuration_strings();
        return 1;
    }

    autoconnect_server_addr = sockaddr_in{};
    autoconnect_server_addr.sin_family = AF_INET;
    select_game('2', false);

    int code = second_option_pass(argc, argv);
    if (code >= 0) {
        free_configuration_strings();
        return code;
    }
    set_process_high_priority();
    install_console_stop_handler(&wexal_shutdown);

    get_host_ip_name();

    broadcast_socket = get_and_bind_socket(0, &scan_local_addr, 16384);
    if (broadcast_socket == no_socket || !socket_set_broadcast(broadcast_socket)) {
        std::printf("\nERROR: couldn't enable BROADCASTING (%s)\n\n", get_error_msg(WSAGetLastError()));
        wexal_shutdown = 1;
        return 0;
    }
    broadcast_addr = sockaddr_in{};
    broadcast_addr.sin_family = AF_INET;
    broadcast_addr.sin_addr.s_addr = 0xFFFFFFFFu;
    get_broadcast_addr(broadcast_socket);
    console_print(console_out, "Init - broadcast ip '%s'\n\n", ip_to_text(broadcast_addr.sin_addr.s_addr));

    startup_time = std::time(nullptr);
    std::tm* local = std::localtime(&startup_time);
    if (local != nullptr)
        startup_date = *local;

    if (wexal_shutdown) {
        qw_master = q2_master = kp_master = q3_master = hl_master = u_master = t_master = 0;
        fw_proxy = 0;
        proxy_start_game = 0;
    }

    // The game's parameters, a front-end's starter configuration and the
    // start of the game.
    code = prepare_and_launch_game(argc, argv);
    if (code >= 0) {
        free_configuration_strings();
        return code;
    }

    // Service threads.
    start_master_servers();
    start_fwproxy();

    if (console_thread_wanted)
        start_console_thread();

    // The clock runs for the game proxies; without one shut-down has no
    // clock to wait for.
    if (any_game_proxy()) {
        start_time_control();
        start_scan_local();
        thread_start_pause(150);
    } else
        time_control_down = 1;

    // A listening port that cannot be bound ends the run with its error
    // line and a failure code, not with the orderly farewell.
    bool bind_failed = false;
    if (any_game_proxy() && !wexal_shutdown) {
        build_help_pages();
        bind_failed = !proxy();
        if (qw_proxy)
            console_print(console_out, "QW Proxy shutdown\n");
        if (q2_proxy)
            console_print(console_out, "Q2 Proxy shutdown\n");
        if (q3_proxy)
            console_print(console_out, "Q3 Proxy shutdown\n");
    } else {
        do {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } while (!wexal_shutdown);
    }

    shut_down();
    if (bind_failed) {
        std::fflush(stdout);
        return 1;
    }
    if (error_string != nullptr)
        std::printf("\nERROR: %s\n", error_string);
    else
        console_print(console_out, "\nthanx for using Wexal2!\n");
    std::fflush(stdout);
    return 0;
}
