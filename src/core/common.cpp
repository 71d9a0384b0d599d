#include "core/common.h"

#include <cctype>
#include <cstring>

int fprintf_dummy(FILE*, const char*, ...) { return 0; }

FILE* console_out = stdout;
FILE* debug_out = stdout;
Print_Channel console_print{&std::fprintf};
Print_Channel verbose_print{&fprintf_dummy};
Print_Channel debug_print{&fprintf_dummy};

char buffer[buffer_size];
char console_string_buffer[console_string_buffer_size];

char* own_strdup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

namespace {

// Steps the cursor over the characters a number is made of; a cursor that
// ends on the NUL is moved back onto the last character, so a caller that
// steps by one after each value reaches the NUL and ends its loop.
void step_cursor(const char* text, int* pos, bool with_dot)
{
    while (true) {
        char c = text[*pos];
        if (c == '-' || (c >= '0' && c <= '9') || (with_dot && c == '.'))
            ++*pos;
        else
            break;
    }
    if (text[*pos] == 0)
        --*pos;
}

} // namespace

long chartolong(const char* text, int* pos)
{
    long value = std::strtol(text + *pos, nullptr, 10);
    step_cursor(text, pos, false);
    return value;
}

float chartofloat(const char* text, int* pos)
{
    float value = static_cast<float>(std::strtod(text + *pos, nullptr));
    step_cursor(text, pos, true);
    return value;
}

char* string_to_lower(char* s)
{
    for (char* p = s; *p != 0; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

static constexpr std::array<u32, 256> make_crc32_tab()
{
    std::array<u32, 256> t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

const std::array<u32, 256> crc32_tab = make_crc32_tab();

u32 pak_crc(const unsigned char* data, long length, u32 crc)
{
    for (long i = 0; i < length; ++i)
        crc = crc32_tab[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void hexdump_to(Printer printer, FILE* stream, const void* data, int length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int offset = 0; offset < length; offset += 16) {
        printer(stream, "%04x : ", offset);
        int n = length - offset < 16 ? length - offset : 16;
        for (int i = 0; i < n; ++i)
            printer(stream, "%02x ", bytes[offset + i]);
        for (int i = n; i < 16; ++i)
            printer(stream, "   ");
        for (int i = 0; i < n; ++i) {
            unsigned char c = bytes[offset + i];
            if (c >= 20 && c <= 200)
                printer(stream, "%c", c);
            else
                printer(stream, ".");
        }
        printer(stream, "\n");
    }
    printer(stream, "\n");
}

void hexdump_debug(const void* data, int length) { hexdump_to(debug_print.load(), debug_out, data, length); }

void hexdump(const void* data, int length) { hexdump_to(debug_print.load(), stdout, data, length); }
