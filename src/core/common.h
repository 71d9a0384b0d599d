// Output channels, shared text buffers and the small helpers every part of
// the proxy leans on.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/types.h"

// A printer has exactly the signature of fprintf; a channel is switched off
// by pointing it at fprintf_dummy.
using Printer = int (*)(FILE*, const char*, ...);

int fprintf_dummy(FILE* stream, const char* format, ...);

// An output channel: called like fprintf, switched by assigning a printer.
// The pointer is atomic because the console thread switches the verbose
// channel while the service threads print through it.
class Print_Channel {
public:
    constexpr explicit Print_Channel(Printer p) : printer_(p) {}
    Print_Channel& operator=(Printer p)
    {
        printer_.store(p);
        return *this;
    }
    Printer load() const { return printer_.load(); }
    template <typename... Args>
    int operator()(FILE* stream, const char* format, Args... args) const
    {
        return printer_.load()(stream, format, args...);
    }

private:
    std::atomic<Printer> printer_;
};

extern FILE* console_out;
extern FILE* debug_out;
extern Print_Channel console_print;
extern Print_Channel verbose_print;
extern Print_Channel debug_print;

// Scratch and result buffers of the main thread. A text built there is used
// or copied before the next call that may write the buffer.
inline constexpr int buffer_size = 8193;
inline constexpr int console_string_buffer_size = 4097;
extern char buffer[buffer_size];
extern char console_string_buffer[console_string_buffer_size];

// Frees *p when it is set and clears it.
template <typename T>
void own_free(T** p)
{
    if (*p != nullptr) {
        std::free(const_cast<void*>(static_cast<const void*>(*p)));
        *p = nullptr;
    }
}

// Heap copy of a text, freed with own_free.
char* own_strdup(const char* text);

// Read a number at text + *pos and step the cursor over '-' and digits
// ('.' too for chartofloat); a cursor that reaches the NUL steps back one.
long chartolong(const char* text, int* pos);
float chartofloat(const char* text, int* pos);

char* string_to_lower(char* s);

// A byte that separates the words of a command line as the game servers
// split them: every byte from 1 up to the blank.
inline bool command_word_separator(char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; }

extern const std::array<u32, 256> crc32_tab;
// CRC-32 register update over a block, without initial or final inversion.
u32 pak_crc(const unsigned char* data, long length, u32 crc);

// Hex dump through the debug channel: hexdump_debug to debug_out, hexdump to
// standard output.
void hexdump_debug(const void* data, int length);
void hexdump(const void* data, int length);
// Writes the dump through a printer to a stream (used by the two above).
void hexdump_to(Printer printer, FILE* stream, const void* data, int length);
