#include "menu/chat_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/receive_queue.h"

namespace {

constexpr std::size_t chat_piece_limit = 255;
constexpr std::size_t chat_line_count = sizeof(Client_Profile::chat_lines) / sizeof(Menu_Status_Line);

char* copy_of(const char* text, std::size_t n)
{
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

void store_centerprint_line(Client_Profile* p, const char* from, const char* to)
{
    const std::string line(from, static_cast<std::size_t>(to - from));
    const int n = std::clamp<int>(p->settings.cchatlines, 1, 8);
    add_chat_line(p, line.c_str(), 2, n, p->cchat_lines);
}

} // namespace

void add_chat_line(Client_Profile* p, const char* text, u8 level, int n, Menu_Status_Line* ring)
{
    if (n < 1)
        return;
    int slot = 0;
    while (slot < n && ring[slot].text != nullptr)
        ++slot;
    if (slot == n) {
        own_free(&ring[0].text);
        for (int i = 1; i < n; ++i)
            ring[i - 1] = ring[i];
        ring[n - 1] = Menu_Status_Line{nullptr, 0};
        slot = n - 1;
    }
    const char* stored = (level == 3 || level == 5) ? color(text) : text;
    ring[slot].text = copy_of(stored, std::strlen(stored));
    ring[slot].time = received_packet_time;
    p->menu_redraw = 1;
}

void add_to_chat_lines(Client_Profile* p, const char* text, u8 level)
{
    p->hud_time = 0;
    if (level == 3)
        print_to_client(p, "play misc/talk.wav\n", print_kind_stufftext);
    const char* start = text;
    while (*start != 0) {
        const char* nl = std::strchr(start, '\n');
        const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - start) + 1 : std::strlen(start);
        std::string piece(start, std::min(length, chat_piece_limit));
        // A line cut at the limit still ends where the print's line ended.
        if (length > chat_piece_limit && nl != nullptr)
            piece.back() = '\n';
        add_chat_line(p, piece.c_str(), level, 4, p->chat_lines);
        start += length;
    }
}

bool chat_lines_hold(const char* text)
{
    std::size_t lines = 0;
    for (const char* start = text; *start != 0;) {
        const char* nl = std::strchr(start, '\n');
        const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - start) + 1 : std::strlen(start);
        if (length > chat_piece_limit || ++lines > chat_line_count)
            return false;
        start += length;
    }
    return true;
}

void add_to_centerprint_lines(Client_Profile* p, const char* text)
{
    p->hud_time = 0;
    const int wrap = p->settings.cchatwrap;
    const char* start = text;
    const char* last_blank = nullptr;
    int count = 0;
    for (const char* c = text; *c != 0; ++c) {
        const char ch = static_cast<char>(*c & 0x7F);
        if (ch == '\r') {
            start = c + 1;
            count = 0;
            last_blank = nullptr;
            continue;
        }
        if (ch == '\n') {
            store_centerprint_line(p, start, c + 1);
            start = c + 1;
            count = 0;
            last_blank = nullptr;
            continue;
        }
        if (ch == ' ') {
            if (wrap != 0 && count > wrap) {
                // Back to the last blank within the column, or here for a
                // word longer than the line.
                const char* at = last_blank != nullptr ? last_blank : c;
                store_centerprint_line(p, start, at);
                start = at + 1;
                c = at;
                count = 0;
                last_blank = nullptr;
                continue;
            }
            last_blank = c;
        }
        ++count;
    }
    if (*start != 0)
        store_centerprint_line(p, start, start + std::strlen(start));
}
