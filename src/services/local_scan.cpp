#include "services/local_scan.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/common.h"
#include "core/config.h"
#include "core/startup.h"
#include "core/udp.h"

std::array<Local_Server, local_server_rows> qw_local_servers{};
std::array<Local_Server, local_server_rows> q2_local_servers{};
int qw_local_server_count = 0;
int q2_local_server_count = 0;
std::mutex local_servers_mutex;

std::atomic<u8> sl_start_scan{0};
std::atomic<u8> sl_in_progress{0};
std::atomic<u8> scan_local_down{1};
std::atomic<u32> scan_answers_until{0};

namespace {

std::thread scan_local_pid;

u32 now_seconds() { return static_cast<u32>(std::time(nullptr)); }

// The text of a serverinfo value: behind the key up to the next backslash,
// newline or the end.
std::string_view value_behind(std::string_view text, std::size_t at)
{
    const std::size_t end = text.find_first_of("\\\n", at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The player lines: every newline behind the serverinfo line that has more
// text behind it.
int count_players(std::string_view text, std::size_t from)
{
    int players = 0;
    std::size_t nl = text.find('\n', from);
    while (nl != std::string_view::npos && nl + 1 < text.size()) {
        ++players;
        nl = text.find('\n', nl + 1);
    }
    return players;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void list_of(int game, Local_Server** rows, int** count)
{
    if (game == 0) {
        *rows = qw_local_servers.data();
        *count = &qw_local_server_count;
    } else {
        *rows = q2_local_servers.data();
        *count = &q2_local_server_count;
    }
}

void keep_answers_open()
{
    scan_answers_until = now_seconds() + local_scan_answer_seconds;
}

// One waiting answer on the broadcast socket, if any.
void receive_answer(socket_t s)
{
    u8 data[local_scan_answer_max + 1];
    sockaddr_in from{};
    bool too_long = false;
    const int n = socket_receive_whole(s, data, local_scan_answer_max, &from, &too_long);
    if (n < 1)
        return;
    data[n] = 0;
    take_scan_answer(data, n, from, now_seconds());
}

void sweep(socket_t s)
{
    sl_in_progress = 1;
    sl_start_scan = 0;
    clear_local_servers();
    sockaddr_in to = broadcast_addr;
    for (int port = local_scan_first_port; port <= local_scan_last_port; ++port) {
        to.sin_port = htons(static_cast<u16>(port));
        socket_send(s, &to, status_request.data(), status_request_length);
        receive_answer(s);
    }
    keep_answers_open();
    sl_in_progress = 0;
}

} // namespace

void local_server_line(char (&text)[local_server_text_size], std::string_view host_name, int players,
                       std::string_view player_limit)
{
    if (host_name.size() > local_server_name_columns)
        host_name = host_name.substr(0, local_server_name_columns);
    if (player_limit.size() > local_server_limit_columns)
        player_limit = player_limit.substr(0, local_server_limit_columns);
    std::snprintf(text, sizeof text, "%-28.*s%2d/%.*s ", static_cast<int>(host_name.size()), host_name.data(),
                  players, static_cast<int>(player_limit.size()), player_limit.data());
}

void add_server_info(const u8* data, int length, const sockaddr_in& sender)
{
    if (length < 4)
        return;
    // The answer is read as text up to its first NUL.
    const char* chars = reinterpret_cast<const char*>(data);
    const std::string_view text(chars, strnlen(chars, static_cast<std::size_t>(length)));
    if (!text.starts_with("\xff\xff\xff\xff"))
        return;
    const std::string_view body = text.substr(4);
    int game;
    if (body.starts_with("n\\"))
        game = 0;
    else if (body.starts_with("print"))
        game = 1;
    else
        return;
    constexpr std::string_view hostname_key = "\\hostname\\";
    constexpr std::string_view maxclients_key = "\\maxclients\\";
    const std::size_t host_at = text.find(hostname_key);
    const std::size_t limit_at = text.find(maxclients_key);
    if (host_at == std::string_view::npos || limit_at == std::string_view::npos)
        return;
    const std::size_t name_from = host_at + hostname_key.size();
    const std::string_view host_name = value_behind(text, name_from);
    const std::string_view player_limit = value_behind(text, limit_at + maxclients_key.size());
    char line[local_server_text_size];
    local_server_line(line, host_name, count_players(text, name_from), player_limit);

    std::lock_guard<std::mutex> lock(local_servers_mutex);
    Local_Server* rows;
    int* count;
    list_of(game, &rows, &count);
    for (int i = 0; i < *count; ++i)
        if (same_address(rows[i].addr, sender)) {
            std::memcpy(rows[i].text, line, sizeof line);
            return;
        }
    if (*count >= local_server_max)
        return;
    Local_Server& row = rows[*count];
    row.addr = sender;
    std::memcpy(row.text, line, sizeof line);
    ++*count;
}

bool take_scan_answer(const u8* data, int length, const sockaddr_in& sender, u32 now)
{
    // A late answer to an old sweep, or a datagram nobody asked for, would
    // otherwise fill the lists at any time.
    if (!sl_in_progress && now > scan_answers_until.load())
        return false;
    add_server_info(data, length, sender);
    return true;
}

void clear_local_servers()
{
    std::lock_guard<std::mutex> lock(local_servers_mutex);
    qw_local_server_count = 0;
    q2_local_server_count = 0;
}

int local_server_count(int game)
{
    std::lock_guard<std::mutex> lock(local_servers_mutex);
    Local_Server* rows;
    int* count;
    list_of(game, &rows, &count);
    return *count;
}

bool local_server_copy(int game, int index, Local_Server* row)
{
    std::lock_guard<std::mutex> lock(local_servers_mutex);
    Local_Server* rows;
    int* count;
    list_of(game, &rows, &count);
    if (index < 0 || index >= *count)
        return false;
    *row = rows[index];
    return true;
}

void refresh_local_server(const sockaddr_in& address)
{
    if (broadcast_socket == no_socket)
        return;
    keep_answers_open();
    socket_send(broadcast_socket, &address, status_request.data(), status_request_length);
}

void get_broadcast_addr(socket_t socket)
{
    const Broadcast_Lookup found = platform_broadcast_address(socket);
    if (!found.configuration) {
        std::printf("Init - couldn't receive network adapter configuration\n");
        return;
    }
    for (int i = 0; i < found.flag_failures; ++i)
        std::printf("Init - couldn't receive network adapter flags\n");
    if (found.found)
        broadcast_addr.sin_addr.s_addr = found.address;
}

void scan_local()
{
    const socket_t s = broadcast_socket;
    if (s == no_socket)
        return;
    set_thread_priority(Thread_Priority::lowest);
    scan_local_down = 0;
    clear_local_servers();
    while (!wexal_shutdown) {
        if (sl_start_scan)
            sweep(s);
        Socket_Wait_Set wait;
        socket_wait_clear(wait);
        socket_wait_add(wait, s);
        if (socket_wait(wait, 1, 0) > 0 && socket_wait_ready(wait, s))
            receive_answer(s);
    }
    // Shut-down closes the broadcast socket once this thread has ended.
    clear_local_servers();
    scan_local_down = 1;
}

void start_scan_local()
{
    if (broadcast_socket == no_socket)
        return;
    scan_local_down = 0;
    scan_local_pid = std::thread(scan_local);
}

void join_scan_local()
{
    if (scan_local_pid.joinable())
        scan_local_pid.join();
}
