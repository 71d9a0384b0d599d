#include "support/q2_demo.h"

#include <fstream>
#include <iterator>

namespace q2test {

Demo_File read_demo(const Bytes& file)
{
    Demo_File d;
    Message_Reader r(file.data(), file.size());
    while (!r.at_end()) {
        const std::int32_t length = r.read_long();
        if (r.bad()) {
            d.error = "a block length runs past the end";
            return d;
        }
        if (length == -1) {
            d.ended = true;
            if (!r.at_end())
                d.error = "bytes after the end marker";
            return d;
        }
        if (length < 0 || static_cast<std::size_t>(length) > max_message_length) {
            d.error = "block " + std::to_string(d.blocks.size()) + " of " + std::to_string(length) + " bytes";
            return d;
        }
        const std::uint8_t* data = r.skip(static_cast<std::size_t>(length));
        if (data == nullptr) {
            d.error = "block " + std::to_string(d.blocks.size()) + " runs past the end";
            return d;
        }
        d.blocks.emplace_back(data, data + length);
        d.parsed.push_back(parse_server_messages(d.blocks.back()));
        if (d.parsed.back().failed && d.error.empty())
            d.error = "block " + std::to_string(d.blocks.size() - 1) + ": " + d.parsed.back().reason;
    }
    if (d.error.empty())
        d.error = "no end marker";
    return d;
}

Demo_File read_demo_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Demo_File d;
        d.error = "cannot open " + path;
        return d;
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return read_demo(bytes);
}

}  // namespace q2test
