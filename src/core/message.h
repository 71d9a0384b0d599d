// The one way to touch datagram bytes: a bounds-checked little-endian reader
// over a received datagram and a writer into a fixed buffer. A read past the
// end returns 0 (or an empty text) and sets the reader's bad flag; a write
// that does not fit writes nothing and sets the writer's overflow flag.
// Neither allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // Peeks at the next byte, or at the one `ahead` bytes past it, without
    // moving: -1 past the end (no flag set).
    int peek_byte(std::size_t ahead = 0) const { return ahead < size_ - pos_ ? data_[pos_ + ahead] : -1; }

    std::size_t position() const { return pos_; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ >= size_; }
    bool bad() const { return bad_; }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* current() const { return data_ + pos_; }
    // Moves back to an earlier position (never beyond the end); a reader
    // gone bad stays at its end.
    void seek(std::size_t pos)
    {
        if (!bad_)
            pos_ = pos <= size_ ? pos : size_;
    }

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

// The definitions stand here so that the analysers' loops, which read and
// write a datagram byte by byte, compile to plain loads and stores.

inline bool Message_Reader::need(std::size_t n)
{
    // A reader gone bad stands at its end, where a read of a byte or more
    // fails on the length alone: the flag is looked at for empty reads only.
    if (n > size_ - pos_ || (n == 0 && bad_)) [[unlikely]] {
        bad_ = true;
        pos_ = size_;
        return false;
    }
    return true;
}

inline int Message_Reader::read_byte()
{
    if (!need(1))
        return 0;
    return data_[pos_++];
}

inline int Message_Reader::read_char()
{
    if (!need(1))
        return 0;
    return static_cast<std::int8_t>(data_[pos_++]);
}

inline int Message_Reader::read_ushort()
{
    if (!need(2))
        return 0;
    int v = data_[pos_] | (data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

inline int Message_Reader::read_short()
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(read_ushort()));
}

inline std::int32_t Message_Reader::read_long()
{
    if (!need(4))
        return 0;
    std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) | (static_cast<std::uint32_t>(data_[pos_ + 1]) << 8) |
                      (static_cast<std::uint32_t>(data_[pos_ + 2]) << 16) |
                      (static_cast<std::uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return static_cast<std::int32_t>(v);
}

inline float Message_Reader::read_float()
{
    std::uint32_t bits = static_cast<std::uint32_t>(read_long());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline std::string_view Message_Reader::read_string()
{
    // Nothing left (also a reader over no buffer at all): no text.
    if (bad_ || pos_ >= size_) {
        bad_ = true;
        pos_ = size_;
        return {};
    }
    const void* nul = std::memchr(data_ + pos_, 0, size_ - pos_);
    if (nul == nullptr) {
        bad_ = true;
        pos_ = size_;
        return {};
    }
    std::size_t len = static_cast<const std::uint8_t*>(nul) - (data_ + pos_);
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len + 1;
    return s;
}

inline bool Message_Reader::read_data(void* out, std::size_t n)
{
    if (!need(n))
        return false;
    if (n > 0)
        std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
}

inline const std::uint8_t* Message_Reader::skip(std::size_t n)
{
    if (!need(n))
        return nullptr;
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

inline std::uint8_t* Message_Writer::reserve(std::size_t n)
{
    if (overflow_ || n > capacity_ - size_) {
        overflow_ = true;
        return nullptr;
    }
    std::uint8_t* p = data_ + size_;
    size_ += n;
    return p;
}

inline bool Message_Writer::write_byte(int v)
{
    std::uint8_t* p = reserve(1);
    if (p == nullptr)
        return false;
    p[0] = static_cast<std::uint8_t>(v);
    return true;
}

inline bool Message_Writer::write_short(int v)
{
    std::uint8_t* p = reserve(2);
    if (p == nullptr)
        return false;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    return true;
}

inline bool Message_Writer::write_long(std::int32_t v)
{
    std::uint8_t* p = reserve(4);
    if (p == nullptr)
        return false;
    std::uint32_t u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
    return true;
}

inline bool Message_Writer::write_float(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return write_long(static_cast<std::int32_t>(bits));
}

inline bool Message_Writer::write_string(std::string_view s)
{
    std::uint8_t* p = reserve(s.size() + 1);
    if (p == nullptr)
        return false;
    if (!s.empty())
        std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return true;
}

inline bool Message_Writer::write_data(const void* src, std::size_t n)
{
    std::uint8_t* p = reserve(n);
    if (p == nullptr)
        return false;
    // Most messages a packet copies are a few bytes long (a player record,
    // a sound): two overlapping copies of a fixed size are plain moves,
    // where a copy of a length known only now is a call.
    const auto* from = static_cast<const std::uint8_t*>(src);
    if (n >= 8 && n <= 16) {
        std::memcpy(p, from, 8);
        std::memcpy(p + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(p, from, 4);
        std::memcpy(p + n - 4, from + n - 4, 4);
    } else if (n > 16) {
        std::memcpy(p, from, n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            p[i] = from[i];
    }
    return true;
}
