// The one way to touch datagram bytes: a bounds-checked little-endian reader
// over a received datagram and a writer into a fixed buffer. A read past the
// end returns 0 (or an empty text) and sets the reader's bad flag; a write
// that does not fit writes nothing and sets the writer's overflow flag.
// Neither allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class Message_Reader {
public:
    Message_Reader() = default;
    Message_Reader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    int read_byte();        // 0..255
    int read_char();        // -128..127
    int read_short();       // -32768..32767
    int read_ushort();      // 0..65535
    std::int32_t read_long();
    float read_float();
    // A NUL-terminated text; the NUL is consumed but not part of the result.
    // A text without its NUL before the end sets the bad flag and gives "".
    std::string_view read_string();
    bool read_data(void* out, std::size_t n);
    // Steps over n bytes and returns where they begin, or null (bad flag).
    const std::uint8_t* skip(std::size_t n);
    // Peeks at the next byte without moving: -1 at the end (no flag set).
    int peek_byte() const { return pos_ < size_ ? data_[pos_] : -1; }

    std::size_t position() const { return pos_; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ >= size_; }
    bool bad() const { return bad_; }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* current() const { return data_ + pos_; }
    // Moves back to an earlier position (never beyond the end).
    void seek(std::size_t pos) { pos_ = pos <= size_ ? pos : size_; }

private:
    bool need(std::size_t n);

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

class Message_Writer {
public:
    Message_Writer() = default;
    Message_Writer(void* data, std::size_t capacity, std::size_t used = 0)
        : data_(static_cast<std::uint8_t*>(data)), capacity_(capacity), size_(used <= capacity ? used : capacity) {}

    bool write_byte(int v);
    bool write_char(int v) { return write_byte(v); }
    bool write_short(int v);
    bool write_long(std::int32_t v);
    bool write_float(float v);
    // The text and its terminating NUL.
    bool write_string(std::string_view s);
    // The text without a NUL.
    bool write_text(std::string_view s) { return write_data(s.data(), s.size()); }
    bool write_data(const void* p, std::size_t n);

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t room() const { return capacity_ - size_; }
    bool overflowed() const { return overflow_; }
    std::uint8_t* data() const { return data_; }
    // Cuts the message back to an earlier size (a message that is dropped).
    void truncate(std::size_t n) { if (n < size_) size_ = n; }

private:
    std::uint8_t* reserve(std::size_t n);

    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool overflow_ = false;
};
