#include "messaging/pak_files.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/common.h"

namespace {

constexpr long pak_entry_size = 64;
constexpr std::size_t pak_name_size = 56;

i32 little_i32(const unsigned char* b)
{
    return static_cast<i32>(u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24);
}

bool read_at(std::FILE* f, long offset, void* data, std::size_t size)
{
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(data, 1, size, f) == size;
}

// One pak's directory against the path.
Pak_Search search_pak(std::FILE* pak, const char* path,
                      const std::function<bool(std::FILE*, long, long)>& on_match)
{
    unsigned char head[12];
    if (!read_at(pak, 0, head, sizeof head))
        return Pak_Search::failed;
    const long dir_offset = little_i32(head + 4);
    const long entries = little_i32(head + 8) / pak_entry_size;
    if (dir_offset < 0)
        return Pak_Search::failed;
    Pak_Search result = Pak_Search::not_found;
    for (long i = 0; i < entries; ++i) {
        unsigned char entry[pak_entry_size];
        if (!read_at(pak, dir_offset + i * pak_entry_size, entry, sizeof entry))
            return Pak_Search::failed;
        char name[pak_name_size + 1];
        std::memcpy(name, entry, pak_name_size);
        name[pak_name_size] = 0;
        string_to_lower(name);
        if (std::strcmp(name, path) != 0)
            continue;
        const long offset = little_i32(entry + pak_name_size);
        const long length = little_i32(entry + pak_name_size + 4);
        if (offset < 0 || length < 0 || std::fseek(pak, offset, SEEK_SET) != 0 || !on_match(pak, offset, length))
            return Pak_Search::failed;
        result = Pak_Search::found;
    }
    return result;
}

} // namespace

bool regular_file(const char* path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

Pak_Search search_paks(const char* directory, const char* path, bool quakeworld,
                       const std::function<bool(std::FILE* pak, long offset, long length)>& on_match)
{
    Pak_Search result = Pak_Search::not_found;
    char name[512];
    for (int n = 0; n <= 9; ++n) {
        std::snprintf(name, sizeof name, "%s/%s%d%c%s", directory, "pak", n, '.', "pak");
        std::FILE* pak = regular_file(name) ? std::fopen(name, "rb") : nullptr;
        if (pak == nullptr) {
            if (quakeworld)
                break;
            continue;
        }
        const Pak_Search r = search_pak(pak, path, on_match);
        std::fclose(pak);
        if (r == Pak_Search::failed)
            return r;
        if (r == Pak_Search::found)
            result = r;
    }
    return result;
}
