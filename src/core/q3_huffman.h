// Quake 3's adaptive Huffman coding. A Quake 3 client sends the text of its
// "connect" coded this way behind the first 12 bytes (the four 0xFF bytes
// and "connect "): a big-endian u16 with the number of coded bytes, then
// their codes as a bit stream, the lowest bit of each byte first. Coder and
// decoder start from a tree that holds only the "not yet transmitted" leaf;
// a byte seen for the first time is sent as that leaf's code followed by
// its 8 bits (highest first), and every byte then adds one to its weight,
// which reshapes the tree the same way on both sides.
#pragma once

#include <array>
#include <cstddef>

#include "core/types.h"

class Message_Reader;
class Message_Writer;

class Q3_Huffman_Tree {
public:
    static constexpr int none = -1;
    static constexpr int not_yet_transmitted = 256;
    static constexpr int internal = 257;
    // 256 leaves, their 256 parents and the not-yet-transmitted leaf.
    static constexpr int max_nodes = 513;

    Q3_Huffman_Tree();

    int root() const { return root_; }
    int parent(int node) const { return nodes_[node].parent; }
    // The left child for bit 0, the right one for bit 1.
    int child(int node, int bit) const { return bit ? nodes_[node].right : nodes_[node].left; }
    // A byte value, `internal` or `not_yet_transmitted`.
    int symbol(int node) const { return nodes_[node].symbol; }
    // The leaf of a byte that was seen, else the not-yet-transmitted leaf.
    int leaf_of(int byte) const;

    // Counts one more occurrence of the byte and reshapes the tree.
    void add(u8 byte);

private:
    struct Node {
        i16 parent = none;
        i16 left = none;
        i16 right = none;
        i16 symbol = internal;
        u32 weight = 0;
    };

    int new_node(int symbol);
    // The node of the highest rank among those of the node's weight.
    int block_leader(int node) const;
    void swap_ranks(int a, int b);
    void swap_places(int leader, int node);
    void increment(int node);

    std::array<Node, max_nodes> nodes_{};
    // The nodes by rank: the weights never fall from one rank to the next,
    // and the not-yet-transmitted leaf (weight 0) has rank 0.
    std::array<i16, max_nodes> by_rank_{};
    std::array<i16, max_nodes> rank_{};
    std::array<i16, 256> leaves_{};
    int used_ = 0;
    int root_ = 0;
    int nyt_ = 0;
};

// The coded bytes at a reader's position, expanded one byte at a time, so
// that a reader of the text can stop as soon as it has seen enough: the
// count is read when the decoder is made, the bits only as bytes are asked
// for.
class Q3_Huffman_Decoder {
public:
    explicit Q3_Huffman_Decoder(Message_Reader& in);
    // False when the reader did not hold the two bytes of the count.
    bool has_count() const { return has_count_; }
    // The number of bytes the code holds.
    std::size_t count() const { return count_; }
    // Bytes expanded so far.
    std::size_t expanded() const { return expanded_; }
    // The next byte, or -1 once count bytes are out or the bits ended before
    // it (failed() then says which).
    int next();
    bool failed() const { return failed_; }

private:
    Message_Reader& in_;
    Q3_Huffman_Tree tree_;
    std::size_t count_ = 0;
    std::size_t expanded_ = 0;
    int bits_ = 0;       // the bits of the coded byte being read, lowest first
    int bits_left_ = 0;  // how many of them are still unread
    bool has_count_ = false;
    bool failed_ = false;

    // The next bit, -1 when the coded bytes are used up.
    int bit();
};

// Expands the coded bytes at the reader's position into the writer: the
// count, then that many bytes. False (with what was expanded so far in the
// writer) when the count does not fit into the writer's room or the bits end
// before the last byte.
bool q3_huffman_expand(Message_Reader& in, Message_Writer& out);
