#include "messaging/locations.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/message.h"
#include "core/queues.h"
#include "messaging/pointing.h"
#include "platform/platform.h"

Location_File locations_pool[locations_pool_size];

namespace {

// The message of the last load.
char load_message[320];

Location_File* client_slot()
{
    if (client == nullptr || client->location_slot < 0 || client->location_slot >= locations_pool_size)
        return nullptr;
    return &locations_pool[client->location_slot];
}

void free_slot(Location_File& f)
{
    for (i32 i = 0; i < f.mark_count; ++i)
        own_free(&f.marks[i].name);
    own_free(&f.marks);
    own_free(&f.file_name);
    f.mark_count = 0;
    f.game = 0;
}

// The path of a .loc file: in the client's location directory, or the
// working directory without one.
std::string loc_path(const char* file_name)
{
    if (client != nullptr && client->location_dir != nullptr)
        return std::string(client->location_dir) + "/" + file_name;
    return file_name;
}

// How much of a name goes into a mark: up to its first line end, and no
// more than leaves the mark's line within what the reader takes as one.
std::size_t name_length_that_fits(const char* name, i16 x, i16 y, i16 z)
{
    const std::size_t n = std::strcspn(name, "\r\n");
    const int numbers = std::snprintf(nullptr, 0, "%ld %ld %ld ", static_cast<long>(x), static_cast<long>(y),
                                      static_cast<long>(z));
    const std::size_t room = static_cast<std::size_t>(loc_line_length - numbers);
    return n < room ? n : room;
}

// A number of a .loc line at pos: an optional '-' and at least one digit,
// read as chartolong reads it and kept in 16 bits. False for anything else.
bool read_loc_number(std::string_view line, std::size_t& pos, i16& value)
{
    std::size_t end = pos;
    if (end < line.size() && line[end] == '-')
        ++end;
    const std::size_t digits = end;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    if (end == digits)
        return false;
    const std::string text(line.substr(pos, end - pos));
    const long v = std::strtol(text.c_str(), nullptr, 10);
    value = static_cast<i16>(static_cast<u16>(static_cast<unsigned long>(v)));
    pos = end;
    return true;
}

// Reads the marks of an open .loc file into the client's slot; false when
// memory ran out on the way.
bool read_marks(std::FILE* file)
{
    std::string line;
    bool ok = true;
    auto take_line = [&] {
        i16 x = 0, y = 0, z = 0;
        std::string_view name;
        if (ok && parse_loc_line(line, x, y, z, name))
            ok = add_mark(std::string(name).c_str(), x, y, z, false);
        line.clear();
    };
    for (int c = std::fgetc(file); c != EOF && ok; c = std::fgetc(file)) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            take_line();
            continue;
        }
        line += static_cast<char>(c);
        if (line.size() == static_cast<std::size_t>(loc_line_length))
            take_line();
    }
    if (!line.empty())
        take_line();
    return ok;
}

} // namespace

bool parse_loc_line(std::string_view line, i16& x, i16& y, i16& z, std::string_view& name)
{
    std::size_t pos = 0;
    i16* values[3] = {&x, &y, &z};
    for (i16* v : values) {
        if (!read_loc_number(line, pos, *v) || pos >= line.size())
            return false;
        ++pos;  // the separator
    }
    name = line.substr(pos);
    return !name.empty();
}

std::string loc_line(i16 x, i16 y, i16 z, const char* name)
{
    char numbers[40];
    std::snprintf(numbers, sizeof numbers, "%ld %ld %ld ", static_cast<long>(x), static_cast<long>(y),
                  static_cast<long>(z));
    return std::string(numbers) + name + "\n";
}

void cleanup_locations(Client_Profile* profile)
{
    if (profile == nullptr)
        return;
    const i32 slot = profile->location_slot;
    profile->location_slot = -1;
    if (slot < 0 || slot >= locations_pool_size)
        return;
    for (int i = 0; i < connected_clients; ++i)
        if (clients[i] != nullptr && clients[i] != profile && clients[i]->location_slot == slot)
            return;
    free_slot(locations_pool[slot]);
}

const char* load_loc_file(const char* file_name)
{
    cleanup_locations(client);
    if (client == nullptr || file_name == nullptr)
        return "";
    for (int i = 0; i < locations_pool_size; ++i) {
        const Location_File& f = locations_pool[i];
        if (f.file_name != nullptr && f.game == client->game && std::strcmp(f.file_name, file_name) == 0) {
            client->location_slot = i;
            std::snprintf(load_message, sizeof load_message, "%d positions imported from loc file pool!\n",
                          static_cast<int>(f.mark_count));
            return load_message;
        }
    }
    int slot = -1;
    for (int i = 0; i < locations_pool_size && slot < 0; ++i)
        if (locations_pool[i].file_name == nullptr)
            slot = i;
    if (slot < 0)
        return "no memory pool slot available ...\n";
    Location_File& f = locations_pool[slot];
    f.file_name = own_strdup(file_name);
    if (f.file_name == nullptr)
        return "no memory pool slot available ...\n";
    f.game = client->game;
    f.mark_count = 0;
    client->location_slot = slot;

    std::FILE* file = std::fopen(loc_path(file_name).c_str(), "r");
    if (file == nullptr) {
        std::snprintf(load_message, sizeof load_message, "file not found '%s'\n", file_name);
        return load_message;
    }
    const bool all = read_marks(file);
    std::fclose(file);
    if (!all)
        return "Not enough memory for all marks!\n";
    if (f.mark_count > 0)
        std::snprintf(load_message, sizeof load_message, "%d positions imported from %s!\n",
                      static_cast<int>(f.mark_count), file_name);
    else
        std::snprintf(load_message, sizeof load_message, "file '%s' found but no positions in it!\n", file_name);
    return load_message;
}

void init_load_loc_file(const char* map)
{
    if (client == nullptr)
        return;
    own_free(&client->map_file_name);
    own_free(&client->loc_file_name);
    if (map == nullptr || map[0] == 0) {
        cleanup_locations(client);
        return;
    }
    const std::string base(map);
    client->map_file_name = own_strdup((base + ".bsp").c_str());
    client->loc_file_name = own_strdup((base + ".loc").c_str());
    if (client->loc_file_name == nullptr) {
        cleanup_locations(client);
        return;
    }
    print_to_client(client, load_loc_file(client->loc_file_name), print_kind_proxy);
}

void save_loc_file(const char* file_name)
{
    if (file_name == nullptr || client == nullptr)
        return;
    const std::string path = loc_path(file_name);
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return;
    bool ok = true;
    if (const Location_File* f = client_slot()) {
        for (i32 i = 0; i < f->mark_count && ok; ++i) {
            const Location_Mark& m = f->marks[i];
            const std::string line = loc_line(m.x, m.y, m.z, m.name);
            ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
        }
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok || !platform_replace_file(temporary.c_str(), path.c_str()))
        std::remove(temporary.c_str());
}

bool add_mark(const char* name, i16 x, i16 y, i16 z, bool show)
{
    Location_File* f = client_slot();
    if (f == nullptr || name == nullptr)
        return false;
    const std::size_t n = name_length_that_fits(name, x, y, z);
    if (n == 0)
        return false;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, name, n);
    copy[n] = 0;
    auto* marks = static_cast<Location_Mark*>(
        std::realloc(f->marks, sizeof(Location_Mark) * static_cast<std::size_t>(f->mark_count + 1)));
    if (marks == nullptr) {
        std::free(copy);
        return false;
    }
    f->marks = marks;
    f->marks[f->mark_count] = Location_Mark{x, y, z, copy};
    ++f->mark_count;
    if (show)
        spawn_mark(f->mark_count - 1);
    return true;
}

void delete_mark(int index)
{
    Location_File* f = client_slot();
    if (f == nullptr || index < 0 || index >= f->mark_count)
        return;
    own_free(&f->marks[index].name);
    for (i32 i = index; i + 1 < f->mark_count; ++i)
        f->marks[i] = f->marks[i + 1];
    --f->mark_count;
    if (f->mark_count == 0)
        own_free(&f->marks);
}

void spawn_mark(int index)
{
    Location_File* f = client_slot();
    if (f == nullptr || index < 0 || index >= f->mark_count)
        return;
    const Location_Mark& m = f->marks[index];
    u8 message[8];
    Message_Writer w(message, sizeof message);
    const bool quake2 = client->game == 1;
    w.write_byte(quake2 ? 3 : 23);   // svc_temp_entity
    w.write_byte(quake2 ? 28 : 4);   // TE_PLASMA_EXPLOSION, TE_TAREXPLOSION
    w.write_short(m.x);
    w.write_short(m.y);
    w.write_short(m.z);
    add_to_client(client, message, static_cast<u16>(w.size()));
}

double get_distance(i16 x1, i16 y1, i16 z1, i16 x2, i16 y2, i16 z2)
{
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    const double dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int get_nearest_location_number(i16 x, i16 y, i16 z)
{
    const Location_File* f = client_slot();
    if (f == nullptr || f->mark_count <= 0)
        return -1;
    double best = 196608.0;
    int result = 0;
    for (i32 i = 0; i < f->mark_count; ++i) {
        const Location_Mark& m = f->marks[i];
        const double d = get_distance(x, y, z, m.x, m.y, m.z);
        if (d < best) {
            best = d;
            result = i;
        }
    }
    return result;
}

const char* location_mark_name(int index)
{
    const Location_File* f = client_slot();
    if (f == nullptr || index < 0 || index >= f->mark_count)
        return nullptr;
    return f->marks[index].name;
}

const char* get_nearest_location_name()
{
    if (client == nullptr)
        return "";
    const char* name =
        location_mark_name(get_nearest_location_number(client->origin[0], client->origin[1], client->origin[2]));
    if (name != nullptr)
        return name;
    return client->game == 1 ? "%l" : "";
}

const char* location_pointing()
{
    const Location_File* f = client_slot();
    if (f == nullptr || f->mark_count <= 0)
        return "";
    Aim_Best best;
    const char* result = "";
    for (i32 i = 0; i < f->mark_count; ++i) {
        const Location_Mark& m = f->marks[i];
        if (client_aims_at(m.x, m.y, m.z, best))
            result = m.name;
    }
    return result;
}

void set_death_location(Client_Profile* profile, const char* name)
{
    if (profile == nullptr)
        return;
    own_free(&profile->death_location);
    if (name != nullptr)
        profile->death_location = own_strdup(name);
}
