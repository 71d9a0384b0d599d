#include "core/config.h"

#include <cstring>

#include "core/common.h"

std::atomic<u8> wexal_shutdown{0};

char* ini_file_name = nullptr;
char* debug_file = nullptr;
u8 debug_mode1 = 0;
u8 debug_mode2 = 0;
u8 debug_mode3 = 0;
u8 proxy_menu = 1;
u8 autoconnect = 0;
sockaddr_in autoconnect_server_addr{};
sockaddr_in world_addr{};
u32 world_ip = 0;
u32 local_host_ip = 0;
u8 console_thread_wanted = 1;
u8 proxy_start_game = 0;
u8 proxy_start_frontend = 0;
int proxy_game = 1;
int game_parameter_index = 0;

char* PROXY_GAME_DIR = nullptr;
char* PROXY_GAME_EXE = nullptr;
char* PROXY_GAME_PARAMETER = nullptr;
const char* PROXY_CONFIG_DIR = "baseq2";
u16 game_client_connect_port = 27901;

char* PROXY_STARTER_CONFIG = nullptr;
char* PROXY_STARTED_LINUX_EXE = nullptr;
char* QW_PROXY_LOCATION_DIR = nullptr;
char* Q2_PROXY_LOCATION_DIR = nullptr;
char* Q3_PROXY_LOCATION_DIR = nullptr;
char* QW_PROXY_RECORD_DIR = nullptr;
char* Q2_PROXY_RECORD_DIR = nullptr;
char* Q3_PROXY_RECORD_DIR = nullptr;
char* QW_PROXY_GAME_DIR = nullptr;
char* Q2_PROXY_GAME_DIR = nullptr;
char* Q3_PROXY_GAME_DIR = nullptr;
char* QW_PROXY_GAME_EXE = nullptr;
char* Q2_PROXY_GAME_EXE = nullptr;
char* Q3_PROXY_GAME_EXE = nullptr;
char* QW_PROXY_GAME_PARAMETER = nullptr;
char* Q2_PROXY_GAME_PARAMETER = nullptr;
char* Q3_PROXY_GAME_PARAMETER = nullptr;
u16 qw_port = 27500;
u16 q2_port = 27910;
u16 q3_port = 27960;
u8 qw_proxy = 0;
u8 q2_proxy = 0;
u8 q3_proxy = 0;
u8 proxy_public = 0;
sockaddr_in q2_hb_addr[3]{};
sockaddr_in qw_hb_addr[3]{};

std::atomic<u8> qw_master{0};
std::atomic<u8> q2_master{0};
std::atomic<u8> kp_master{0};
std::atomic<u8> q3_master{0};
std::atomic<u8> hl_master{0};
std::atomic<u8> u_master{0};
std::atomic<u8> t_master{0};
u16 qw_master_port = 27000;
u16 q2_master_port = 27900;
u16 kp_master_port = 27900;
u16 q3_master_port = 27950;
u16 hl_master_port = 27010;
u16 u_master_port = 27920;
u16 t_master_port = 28000;
u8 master_firewalling = 0;

u8 exit_proxy_with_game = 0;
u32 PROXY_TIME_TO_EXIT = 0;
char* PROXY_ADMIN_PASSWORD = nullptr;
char* proxy_public_ident = nullptr;
char* proxy_public_add = nullptr;
u32 PROXY_MASTER_TIMEOUT = 905;
u8 PROXY_MAX_CLIENTS = 255;

std::atomic<u8> fw_proxy{0};
u8 fw_maxclients = 32;
u16 fw_client_port = 0;
sockaddr_in fw_addr{};
u32 fw_client_timeout = 45;

std::atomic<u8> time_control_down{0};

std::time_t startup_time = 0;
std::tm startup_date{};

namespace {

// The largest count of minutes whose seconds still fit the 32-bit times.
constexpr long long max_minutes = 0xFFFFFFFFll / 60;

constexpr Number_Range number_ranges[] = {
    {"QW_PROXYPORT", 0, 65535, false},
    {"Q2_PROXYPORT", 0, 65535, false},
    {"Q3_PROXYPORT", 0, 65535, false},
    {"QW_MASTERPORT", 0, 65535, false},
    {"Q2_MASTERPORT", 0, 65535, false},
    {"KP_MASTERPORT", 0, 65535, false},
    {"Q3_MASTERPORT", 0, 65535, false},
    {"HL_MASTERPORT", 0, 65535, false},
    {"U_MASTERPORT", 0, 65535, false},
    {"FW_LISTENPORT", 0, 65535, false},
    // Minutes; 0 means never.
    {"EXITAFTER", 0, max_minutes, false},
    // Minutes; 0 means five.
    {"MASTERKEEPALIVE", 0, max_minutes, false},
    {"MAXCLIENTS", 1, 255, true},
    {"FW_MAXCLIENTS", 1, 32, true},
    // Seconds.
    {"FW_TIMEOUT", 15, 0xFFFFFFFFll, true},
};

} // namespace

const Number_Range* number_range(const char* key)
{
    for (const Number_Range& r : number_ranges)
        if (std::strcmp(r.key, key) == 0)
            return &r;
    return nullptr;
}

Number_Reading read_setting_number(const Number_Range& range, const char* text, long long& value)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return Number_Reading::not_a_number;
    // Past any range of the table the digits only keep the number too big.
    constexpr long long beyond = 1ll << 40;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n < beyond)
            n = n * 10 + (*p - '0');
    if (negative)
        n = -n;
    if (n >= range.min && n <= range.max) {
        value = n;
        return Number_Reading::taken;
    }
    if (!range.clamp)
        return Number_Reading::out_of_range;
    value = n < range.min ? range.min : range.max;
    return Number_Reading::clamped;
}

std::string range_text(const Number_Range& range)
{
    return "a number from " + std::to_string(range.min) + " to " + std::to_string(range.max);
}

static sockaddr_in unused_heartbeat_row(u16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = 0xFFFFFFFFu;
    return a;
}

void reset_config()
{
    wexal_shutdown = 0;
    own_free(&ini_file_name);
    ini_file_name = own_strdup("Wexal2.ini");
    own_free(&debug_file);
    debug_mode1 = debug_mode2 = debug_mode3 = 0;
    proxy_menu = 1;
    autoconnect = 0;
    autoconnect_server_addr = sockaddr_in{};
    autoconnect_server_addr.sin_family = AF_INET;
    world_addr = sockaddr_in{};
    world_addr.sin_family = AF_INET;
    world_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    world_ip = 0;
    local_host_ip = htonl(INADDR_LOOPBACK);
    console_thread_wanted = 1;
    proxy_start_game = proxy_start_frontend = 0;
    proxy_game = 1;
    game_parameter_index = 0;
    PROXY_GAME_DIR = PROXY_GAME_EXE = PROXY_GAME_PARAMETER = nullptr;
    PROXY_CONFIG_DIR = "baseq2";
    game_client_connect_port = 27901;

    for (char** s : {&PROXY_STARTER_CONFIG, &PROXY_STARTED_LINUX_EXE, &QW_PROXY_LOCATION_DIR,
                     &Q2_PROXY_LOCATION_DIR, &Q3_PROXY_LOCATION_DIR, &QW_PROXY_RECORD_DIR, &Q2_PROXY_RECORD_DIR,
                     &Q3_PROXY_RECORD_DIR, &QW_PROXY_GAME_DIR, &Q2_PROXY_GAME_DIR, &Q3_PROXY_GAME_DIR,
                     &QW_PROXY_GAME_EXE, &Q2_PROXY_GAME_EXE, &Q3_PROXY_GAME_EXE, &QW_PROXY_GAME_PARAMETER,
                     &Q2_PROXY_GAME_PARAMETER, &Q3_PROXY_GAME_PARAMETER, &PROXY_ADMIN_PASSWORD,
                     &proxy_public_ident, &proxy_public_add})
        own_free(s);
    PROXY_STARTER_CONFIG = own_strdup("GameSpy.cfg");
    qw_port = 27500;
    q2_port = 27910;
    q3_port = 27960;
    qw_proxy = q2_proxy = q3_proxy = 0;
    proxy_public = 0;
    for (int i = 0; i < 3; ++i) {
        q2_hb_addr[i] = unused_heartbeat_row(27900);
        // A QuakeWorld master address given without a port takes the
        // QuakeWorld master port.
        qw_hb_addr[i] = unused_heartbeat_row(27000);
    }
    qw_master = q2_master = kp_master = q3_master = hl_master = u_master = t_master = 0;
    qw_master_port = 27000;
    q2_master_port = 27900;
    kp_master_port = 27900;
    q3_master_port = 27950;
    hl_master_port = 27010;
    u_master_port = 27920;
    t_master_port = 28000;
    master_firewalling = 0;
    exit_proxy_with_game = 0;
    PROXY_TIME_TO_EXIT = 0;
    PROXY_MASTER_TIMEOUT = 905;
    PROXY_MAX_CLIENTS = 255;
    fw_proxy = 0;
    fw_maxclients = 32;
    fw_client_port = 0;
    fw_addr = sockaddr_in{};
    fw_addr.sin_family = AF_INET;
    fw_client_timeout = 45;
    time_control_down = 0;
}
