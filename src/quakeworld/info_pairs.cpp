#include "quakeworld/info_pairs.h"

#include <cstring>

namespace {

void copy_cut(char* out, std::string_view text)
{
    std::size_t n = text.size() < info_part_max ? text.size() : info_part_max;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

bool qw_next_info_pair(std::string_view info, std::size_t& cursor, Info_Pair& pair)
{
    std::size_t p = cursor;
    for (int round = 0; round < 2; ++round) {
        if (p < info.size() && info[p] == '\\')
            ++p;
        if (p < info.size() && info[p] == '"')
            ++p;
        if (round == 0 && p >= info.size())
            return false;
    }
    std::size_t key_end = info.find('\\', p);
    if (key_end == std::string_view::npos)
        return false;
    copy_cut(pair.key, info.substr(p, key_end - p));
    p = key_end + 1;
    std::size_t value_end = p;
    while (value_end < info.size() && info[value_end] != '\\' && info[value_end] != '"')
        ++value_end;
    copy_cut(pair.value, info.substr(p, value_end - p));
    cursor = value_end;
    return true;
}

bool qw_append_info_pair(char* out, std::string_view key, std::string_view value)
{
    std::size_t used = std::strlen(out);
    std::size_t n = key.size() + value.size() + 2;
    if (used + n > info_text_size - 1)
        return false;
    char* w = out + used;
    *w++ = '\\';
    std::memcpy(w, key.data(), key.size());
    w += key.size();
    *w++ = '\\';
    std::memcpy(w, value.data(), value.size());
    w += value.size();
    *w = 0;
    return true;
}

const char* qw_set_info_value(std::string_view info, const char* key, const char* value, char* out)
{
    out[0] = 0;
    bool found = false;
    std::size_t cursor = 0;
    Info_Pair pair;
    while (qw_next_info_pair(info, cursor, pair)) {
        if (std::strcmp(pair.key, key) == 0) {
            found = true;
            if (value != nullptr)
                qw_append_info_pair(out, key, value);
        } else {
            qw_append_info_pair(out, pair.key, pair.value);
        }
    }
    if (!found && value != nullptr)
        qw_append_info_pair(out, key, value);
    return out;
}
