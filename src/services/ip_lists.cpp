#include "services/ip_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/clients.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/text_file.h"

IP_List* ip_ban_list = nullptr;
IP_List* ip_allow_list = nullptr;
i32 ip_ban_list_number = 0;
i32 ip_allow_list_number = 0;
IP_List new_ip_list_entry{};
u8 ip_list_active = 1;
std::recursive_mutex ip_list_mutex;

bool interprete_ip(const char* text)
{
    IP_List entry{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t run = 0;
        while ((text[pos + run] >= '0' && text[pos + run] <= '9') || text[pos + run] == '*')
            ++run;
        char behind = text[pos + run];
        bool wildcard = run > 0 && text[pos] == '*';
        if (behind != '.' && behind != 0)
            return false;
        if (behind == 0 && part != 3 && !wildcard)
            return false;
        if (wildcard) {
            for (int k = part; k < 4; ++k)
                entry.octet[k] = 255;
            new_ip_list_entry = entry;
            return true;
        }
        long number = 0;
        for (std::size_t k = 0; k < run && text[pos + k] != '*'; ++k) {
            number = number * 10 + (text[pos + k] - '0');
            if (number > 255)
                return false;
        }
        entry.octet[part] = static_cast<u8>(number);
        if (behind == 0)
            break;
        pos += run + 1;
    }
    new_ip_list_entry = entry;
    return true;
}

int get_ip_level(const u8 address[4], const IP_List* list, i32 count)
{
    int best = 0;
    for (i32 i = 0; i < count; ++i) {
        int level = 8;
        for (int part = 0; part < 4; ++part) {
            if (list[i].octet[part] == 255) {
                level = 2 * part + 1;
                break;
            }
            if (list[i].octet[part] != address[part]) {
                // An entry that differs in a fixed part does not match at all.
                level = 0;
                break;
            }
        }
        if (level > best)
            best = level;
        if (best == 8)
            break;
    }
    return best;
}

bool ban_check(const u8 address[4])
{
    std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
    if (!ip_list_active || ip_ban_list_number == 0)
        return true;
    int banned = get_ip_level(address, ip_ban_list, ip_ban_list_number);
    if (banned == 0)
        return true;
    if (banned == 8)
        return false;
    return banned < get_ip_level(address, ip_allow_list, ip_allow_list_number);
}

bool ban_check(u32 address)
{
    u8 parts[4];
    std::memcpy(parts, &address, 4);
    return ban_check(parts);
}

bool add_ip(const IP_List& entry, IP_List** list, i32* count)
{
    std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
    for (i32 i = 0; i < *count; ++i)
        if (std::memcmp((*list)[i].octet, entry.octet, 4) == 0)
            return false;
    IP_List* grown = static_cast<IP_List*>(std::realloc(*list, sizeof(IP_List) * static_cast<std::size_t>(*count + 1)));
    if (grown == nullptr)
        return false;
    grown[*count] = entry;
    *list = grown;
    ++*count;
    return true;
}

void delete_ip(i32 index, IP_List** list, i32* count)
{
    std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
    if (index < 0 || index >= *count)
        return;
    std::memmove(*list + index, *list + index + 1, sizeof(IP_List) * static_cast<std::size_t>(*count - index - 1));
    --*count;
    if (*count == 0)
        own_free(list);
}

void cleanup_iplist(IP_List** list, i32* count)
{
    std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
    own_free(list);
    *count = 0;
}

namespace {

// The longest line of a list file; a longer one is read in parts this long.
constexpr std::size_t ip_list_line_max = 100;

// A line that is no address is left out of the list, and the console says
// which: a blank or a tab around the address or a comment would otherwise
// drop an entry the user meant without a word. A long line is named once,
// by its first part that is no address and its length.
void name_skipped_line(const char* file_name, int line_number, const std::string& part, std::size_t line_length)
{
    const std::string shown = console_safe_text(part.c_str(), ip_list_line_max);
    if (line_length > ip_list_line_max)
        console_print(console_out, "Init - skipped line %d of '%s': '%s' (a line of %s characters, read in parts of %d)\n",
                      line_number, file_name, shown.c_str(), std::to_string(line_length).c_str(),
                      static_cast<int>(ip_list_line_max));
    else
        console_print(console_out, "Init - skipped line %d of '%s': '%s'\n", line_number, file_name, shown.c_str());
}

} // namespace

const char* load_iplist(const char* file_name, IP_List** list, i32* count)
{
    cleanup_iplist(list, count);
    int line_number = 1;
    std::size_t line_length = 0;
    std::string skipped;
    bool any_skipped = false;
    const bool found = read_text_line_parts(file_name, ip_list_line_max, [&](const std::string& part, bool cut) {
        line_length += part.size();
        if (!part.empty()) {
            if (interprete_ip(part.c_str()))
                add_ip(new_ip_list_entry, list, count);
            else if (!any_skipped) {
                skipped = part;
                any_skipped = true;
            }
        }
        if (!cut) {
            if (any_skipped)
                name_skipped_line(file_name, line_number, skipped, line_length);
            ++line_number;
            line_length = 0;
            any_skipped = false;
        }
        return true;
    });
    if (!found) {
        std::snprintf(buffer, buffer_size, "file not found '%s'\n", file_name);
        return buffer;
    }
    if (*count == 0)
        std::snprintf(buffer, buffer_size, "file '%s' found but no ips in it!\n", file_name);
    else
        std::snprintf(buffer, buffer_size, "%d ips imported from '%s'\n", *count, file_name);
    return buffer;
}

bool save_ip_list(const char* file_name, const IP_List* list, i32 count)
{
    std::FILE* f = std::fopen(file_name, "w");
    if (f == nullptr)
        return false;
    bool written = true;
    {
        std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
        for (i32 i = 0; i < count && written; ++i) {
            char line[20];
            int n = 0;
            for (int part = 0; part < 4; ++part) {
                const u8 o = list[i].octet[part];
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), part > 0 ? ".%s" : "%s",
                                   o == 255 ? "*" : std::to_string(o).c_str());
            }
            written = std::fprintf(f, "%s\n", line) > 0;
        }
    }
    // A full disk shows at the close at the latest.
    if (std::fclose(f) != 0)
        written = false;
    return written;
}

bool report_ip_list_save(const char* file_name, const IP_List* list, i32 count)
{
    if (save_ip_list(file_name, list, count))
        return true;
    if (client != nullptr) {
        char line[160];
        std::snprintf(line, sizeof line, "can't write '%s'!\n", file_name);
        print_to_client(client, line, print_kind_proxy);
    }
    return false;
}

void check_double_entries_iplist()
{
    std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
    for (i32 i = 0; i < ip_ban_list_number; ++i)
        for (i32 k = 0; k < ip_allow_list_number; ++k)
            if (std::memcmp(ip_ban_list[i].octet, ip_allow_list[k].octet, 4) == 0) {
                std::printf("ERROR: identic ips found in allow and ban list\n");
                wexal_shutdown = 1;
                return;
            }
}
