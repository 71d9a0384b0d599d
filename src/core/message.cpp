#include "core/message.h"

#include <cstring>

bool Message_Reader::need(std::size_t n)
{
    if (bad_ || n > size_ - pos_) {
        bad_ = true;
        pos_ = size_;
        return false;
    }
    return true;
}

int Message_Reader::read_byte()
{
    if (!need(1))
        return 0;
    return data_[pos_++];
}

int Message_Reader::read_char()
{
    if (!need(1))
        return 0;
    return static_cast<std::int8_t>(data_[pos_++]);
}

int Message_Reader::read_ushort()
{
    if (!need(2))
        return 0;
    int v = data_[pos_] | (data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

int Message_Reader::read_short()
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(read_ushort()));
}

std::int32_t Message_Reader::read_long()
{
    if (!need(4))
        return 0;
    std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) | (static_cast<std::uint32_t>(data_[pos_ + 1]) << 8) |
                      (static_cast<std::uint32_t>(data_[pos_ + 2]) << 16) |
                      (static_cast<std::uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return static_cast<std::int32_t>(v);
}

float Message_Reader::read_float()
{
    std::uint32_t bits = static_cast<std::uint32_t>(read_long());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string_view Message_Reader::read_string()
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

bool Message_Reader::read_data(void* out, std::size_t n)
{
    if (!need(n))
        return false;
    if (n > 0)
        std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
}

const std::uint8_t* Message_Reader::skip(std::size_t n)
{
    if (!need(n))
        return nullptr;
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

std::uint8_t* Message_Writer::reserve(std::size_t n)
{
    if (overflow_ || n > capacity_ - size_) {
        overflow_ = true;
        return nullptr;
    }
    std::uint8_t* p = data_ + size_;
    size_ += n;
    return p;
}

bool Message_Writer::write_byte(int v)
{
    std::uint8_t* p = reserve(1);
    if (p == nullptr)
        return false;
    p[0] = static_cast<std::uint8_t>(v);
    return true;
}

bool Message_Writer::write_short(int v)
{
    std::uint8_t* p = reserve(2);
    if (p == nullptr)
        return false;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    return true;
}

bool Message_Writer::write_long(std::int32_t v)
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

bool Message_Writer::write_float(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return write_long(static_cast<std::int32_t>(bits));
}

bool Message_Writer::write_string(std::string_view s)
{
    std::uint8_t* p = reserve(s.size() + 1);
    if (p == nullptr)
        return false;
    if (!s.empty())
        std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return true;
}

bool Message_Writer::write_data(const void* src, std::size_t n)
{
    std::uint8_t* p = reserve(n);
    if (p == nullptr)
        return false;
    if (n > 0)
        std::memcpy(p, src, n);
    return true;
}
