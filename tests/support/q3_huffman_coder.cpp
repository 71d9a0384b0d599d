#include "support/q3_huffman_coder.h"

#include <vector>

#include "core/q3_huffman.h"

namespace {

class Bit_Writer {
public:
    void put(int bit)
    {
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        if (bit)
            bytes_.back() = static_cast<char>(bytes_.back() | (1 << (used_ % 8)));
        ++used_;
    }
    // The game's coder always ends with the byte that would hold the next
    // bit, so a stream that fills its last byte gets a zero byte more.
    std::string take()
    {
        bytes_.resize(used_ / 8 + 1, '\0');
        return bytes_;
    }

private:
    std::string bytes_;
    std::size_t used_ = 0;
};

} // namespace

std::string q3_huffman_code(std::string_view bytes)
{
    Q3_Huffman_Tree tree;
    Bit_Writer bits;
    for (unsigned char c : bytes) {
        // The path from the root to the byte's leaf (or to the
        // not-yet-transmitted leaf, followed by the byte itself).
        const int leaf = tree.leaf_of(c);
        std::vector<int> path;
        for (int n = leaf; tree.parent(n) != Q3_Huffman_Tree::none; n = tree.parent(n))
            path.push_back(tree.child(tree.parent(n), 1) == n ? 1 : 0);
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            bits.put(*it);
        if (tree.symbol(leaf) == Q3_Huffman_Tree::not_yet_transmitted)
            for (int b = 7; b >= 0; --b)
                bits.put((c >> b) & 1);
        tree.add(c);
    }
    std::string coded;
    coded += static_cast<char>((bytes.size() >> 8) & 0xFF);
    coded += static_cast<char>(bytes.size() & 0xFF);
    return coded + bits.take();
}

std::string q3_coded_connect(std::string_view text)
{
    return std::string("\xff\xff\xff\xff" "connect ") + q3_huffman_code(text);
}
