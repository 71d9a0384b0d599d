#include "quake2/message_lengths.h"

namespace {

// 1, 2 or 4 bytes for a field with a small and a large size bit.
int sized_field(u32 bits, u32 small, u32 large)
{
    const bool s = (bits & small) != 0;
    const bool l = (bits & large) != 0;
    if (s && l)
        return 4;
    return s ? 1 : (l ? 2 : 0);
}

struct Field {
    u32 bit;
    u8 size;
};

// Fields with one size, in the order they follow the header.
constexpr Field entity_fixed_fields[] = {
    {1u << 11, 1},  // model
    {1u << 20, 1},  // model 2
    {1u << 21, 1},  // model 3
    {1u << 22, 1},  // model 4
    {1u << 4, 1},   // frame, 1 byte
    {1u << 17, 2},  // frame, 2 bytes
    {1u << 0, 2},   // origin x
    {1u << 1, 2},   // origin y
    {1u << 9, 2},   // origin z
    {1u << 10, 1},  // angle 1
    {1u << 2, 1},   // angle 2
    {1u << 3, 1},   // angle 3
    {1u << 24, 6},  // old origin
    {1u << 26, 1},  // sound
    {1u << 5, 1},   // event
    {1u << 27, 2},  // solid
};

constexpr Field playerinfo_fields[] = {
    {0x0001, 1},  // pm_type
    {0x0002, 6},  // origin
    {0x0004, 6},  // velocity
    {0x0008, 1},  // pm_time
    {0x0010, 1},  // pm_flags
    {0x0020, 2},  // gravity
    {0x0040, 6},  // delta angles
    {0x0080, 3},  // view offset
    {0x0100, 6},  // view angles
    {0x0200, 3},  // kick angles
    {0x1000, 1},  // gun index
    {0x2000, 7},  // gun frame, offset, angles
    {0x0400, 4},  // blend
    {0x0800, 1},  // fov
    {0x4000, 1},  // rdflags
};

} // namespace

bool q2_read_entity_header(Message_Reader& r, u32& bits, int& number)
{
    bits = static_cast<u32>(r.read_byte());
    if (bits & q2_u_morebits1)
        bits |= static_cast<u32>(r.read_byte()) << 8;
    if (bits & q2_u_morebits2)
        bits |= static_cast<u32>(r.read_byte()) << 16;
    if (bits & q2_u_morebits3)
        bits |= static_cast<u32>(r.read_byte()) << 24;
    number = (bits & q2_u_number16) ? r.read_ushort() : r.read_byte();
    return !r.bad();
}

int q2_entity_fields_length(u32 bits)
{
    int n = 0;
    for (const Field& f : entity_fixed_fields)
        if (bits & f.bit)
            n += f.size;
    n += sized_field(bits, 1u << 16, 1u << 25);  // skin
    n += sized_field(bits, 1u << 14, 1u << 19);  // effects
    n += sized_field(bits, 1u << 12, 1u << 18);  // renderfx
    return n;
}

bool q2_skip_playerinfo(Message_Reader& r)
{
    const u32 flags = static_cast<u32>(r.read_ushort());
    std::size_t n = 0;
    for (const Field& f : playerinfo_fields)
        if (flags & f.bit)
            n += f.size;
    r.skip(n);
    const u32 statbits = static_cast<u32>(r.read_long());
    std::size_t stats = 0;
    for (int i = 0; i < 32; ++i)
        if (statbits & (1u << i))
            ++stats;
    r.skip(stats * 2);
    return !r.bad();
}
