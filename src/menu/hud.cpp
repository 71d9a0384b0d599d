#include "menu/hud.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/menu_render.h"
#include "platform/platform.h"
#include "quakeworld/game_data.h"

// "00:00:00" until the clock is started.
char time_buffer[20] = "\xB0\xB0\xBA\xB0\xB0\xBA\xB0\xB0";

namespace {

constexpr int screen_columns = 40;
constexpr u32 centerprint_seconds = 3;
constexpr u32 fpd_no_clock_seconds = 0x02;

std::thread clock_thread;

// A stored chat line is shown while it is younger than cchattime seconds.
bool chat_line_shown(const Menu_Status_Line& line, u8 seconds)
{
    return line.text != nullptr && line.time > received_packet_time - seconds;
}

int clock_characters()
{
    const QW_Game_Data* g = client->game == 0 ? client->qw_data : nullptr;
    return g != nullptr && (g->fpd & fpd_no_clock_seconds) != 0 ? 5 : 8;
}

void newlines_to(Hud_Text& hud, int line)
{
    while (hud.line < line) {
        hud.text += '\n';
        ++hud.line;
    }
}

// The text as a Quake 2 layout string may hold it: no double quote that
// would end the string early, no line feed.
std::string layout_string(const char* text)
{
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    for (char& c : s)
        if (c == '"')
            c = '\'';
        else if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

Hud_Text build_hud(std::size_t server_keep, std::size_t chat_budget)
{
    const Client_Settings& s = client->settings;
    Hud_Text hud;
    hud.chat_budget = chat_budget;
    if (client->centerprint_text != nullptr && received_packet_time - client->centerprint_time < centerprint_seconds &&
        s.filtercenterprint == 0) {
        const std::size_t n = std::strlen(client->centerprint_text);
        if (server_keep >= n) {
            hud.text.assign(client->centerprint_text, n);
            hud.line = client->centerprint_lines;
        } else {
            hud.text.assign(client->centerprint_text, server_keep);
            int lines = 0;
            for (char c : hud.text)
                lines += c == '\n';
            hud.line = lines;
        }
        hud.shown = true;
    }
    if (s.clockpos_row < s.cchatpos) {
        insert_clock(hud);
        insert_centerprint_chat(hud);
    } else {
        insert_centerprint_chat(hud);
        insert_clock(hud);
    }
    return hud;
}

} // namespace

void update_time_buffer()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (std::tm* t = std::localtime(&now))
        local = *t;
    char text[20];
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) != 8)
        return;
    for (int i = 0; i < 8; ++i)
        text[i] = static_cast<char>(text[i] | 0x80);
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    std::memcpy(time_buffer, text, 9);
}

std::array<char, 9> current_time_text()
{
    std::array<char, 9> t{};
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    std::memcpy(t.data(), time_buffer, 8);
    return t;
}

void time_control_tick()
{
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    update_time_buffer();
    for (int i = 0; i < connected_clients; ++i)
        if (clients[static_cast<std::size_t>(i)]->menu_clock_pos != 0)
            write_menu_clock(clients[static_cast<std::size_t>(i)], time_buffer);
}

void time_control()
{
    set_thread_priority(Thread_Priority::lowest);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        time_control_tick();
        if (wexal_shutdown) {
            time_control_down = 1;
            return;
        }
    }
}

void start_time_control()
{
    update_time_buffer();
    time_control_down = 0;
    clock_thread = std::thread(time_control);
}

void stop_time_control()
{
    if (clock_thread.joinable())
        clock_thread.join();
}

void insert_clock(Hud_Text& hud)
{
    const Client_Settings& s = client->settings;
    if (s.clock != 1)
        return;
    newlines_to(hud, s.clockpos_row);
    hud.text.append(s.clockpos_column, ' ');
    const std::array<char, 9> now = current_time_text();
    const int n = clock_characters();
    for (int i = 0; i < n; ++i)
        hud.text += s.clockcolor == 1 ? static_cast<char>(now[static_cast<std::size_t>(i)] & 0x7F)
                                      : now[static_cast<std::size_t>(i)];
    if (s.clockpos_column + n < screen_columns)
        hud.text.append(static_cast<std::size_t>(screen_columns - s.clockpos_column - n), ' ');
    hud.shown = true;
}

void insert_centerprint_chat(Hud_Text& hud)
{
    const Client_Settings& s = client->settings;
    if (s.cchat != 1)
        return;
    newlines_to(hud, s.cchatpos);
    const int n = std::min<int>(s.cchatlines, 8);
    for (int i = 0; i < n; ++i) {
        const Menu_Status_Line& stored = client->cchat_lines[i];
        if (!chat_line_shown(stored, s.cchattime))
            continue;
        hud.shown = true;
        std::string line(stored.text);
        if (s.cchatcentered == 0) {
            const std::size_t counted = line.size();
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (counted < screen_columns)
                line.append(screen_columns - counted, ' ');
            line += '\n';
        } else if (line.empty() || line.back() != '\n') {
            line += '\n';
        }
        // Over the budget the line is cut, and the chat block ends with it.
        const std::size_t room = hud.chat_budget - std::min(hud.chat_used, hud.chat_budget);
        if (line.size() > room) {
            if (room < 2)
                return;
            line.resize(room - 1);
            line += '\n';
            hud.text += line;
            hud.chat_used += line.size();
            ++hud.line;
            return;
        }
        hud.text += line;
        hud.chat_used += line.size();
        ++hud.line;
    }
}

const char* build_centerprint()
{
    constexpr std::size_t limit = hud_text_limit;
    Hud_Text hud = build_hud(std::string::npos, std::string::npos);
    if (hud.text.size() > limit) {
        // The chat lines give way first, then the server's text.
        const std::size_t excess = hud.text.size() - limit;
        hud = build_hud(std::string::npos, hud.chat_used > excess ? hud.chat_used - excess : 0);
        if (hud.text.size() > limit && client->centerprint_text != nullptr) {
            const std::size_t over = hud.text.size() - limit;
            const std::size_t n = std::strlen(client->centerprint_text);
            hud = build_hud(n > over ? n - over : 0, hud.chat_budget);
        }
        if (hud.text.size() > limit)
            hud.text.resize(limit);
    }
    if (!hud.shown || hud.text.empty())
        return nullptr;
    std::memcpy(buffer, hud.text.data(), hud.text.size());
    buffer[hud.text.size()] = 0;
    return buffer;
}

const char* build_layout()
{
    const Client_Settings& s = client->settings;
    constexpr std::size_t limit = hud_text_limit;
    std::string layout;
    // Each command goes whole or not at all.
    auto add = [&](const std::string& command) {
        if (layout.size() + command.size() <= limit)
            layout += command;
    };
    char command[128];
    if (client->layout_text != nullptr) {
        layout = client->layout_text;
        layout += ' ';
        if (layout.size() > limit)
            layout.resize(limit);
    }
    if (s.clock == 1) {
        const std::array<char, 9> now = current_time_text();
        std::snprintf(command, sizeof command, "xv %d yv %d %s \"%s\" ", s.clockpos_column * 8, s.clockpos_row * 8,
                      s.clockcolor == 0 ? "string" : "string2", now.data());
        add(command);
    }
    if (s.cchat == 1) {
        const int n = std::min<int>(s.cchatlines, 8);
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const Menu_Status_Line& stored = client->cchat_lines[i];
            if (!chat_line_shown(stored, s.cchattime))
                continue;
            std::snprintf(command, sizeof command, "xv 0 yv %d %s \"", (s.cchatpos + k) * 8,
                          s.cchatcentered == 0 ? "string" : "cstring");
            add(command + layout_string(stored.text) + "\" ");
            ++k;
        }
    }
    std::memcpy(buffer, layout.data(), layout.size());
    buffer[layout.size()] = 0;
    return buffer;
}

void qw_hud_step()
{
    if (client->hud_time == received_packet_time)
        return;
    client->hud_time = received_packet_time;
    if (const char* text = build_centerprint())
        print_to_client(client, text, print_kind_centerprint);
}

void q2_hud_step()
{
    if (client->hud_time == received_packet_time)
        return;
    client->hud_time = received_packet_time;
    if (client->layout_wanted == 1)
        print_to_client(client, build_layout(), print_kind_layout);
}
