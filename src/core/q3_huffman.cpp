#include "core/q3_huffman.h"

#include <algorithm>

#include "core/message.h"

Q3_Huffman_Tree::Q3_Huffman_Tree()
{
    leaves_.fill(none);
    nyt_ = new_node(not_yet_transmitted);
    root_ = nyt_;
    by_rank_[0] = static_cast<i16>(nyt_);
    rank_[nyt_] = 0;
}

int Q3_Huffman_Tree::new_node(int symbol)
{
    const int n = used_++;
    nodes_[n] = Node{};
    nodes_[n].symbol = static_cast<i16>(symbol);
    return n;
}

int Q3_Huffman_Tree::leaf_of(int byte) const
{
    if (byte < 0 || byte > 255 || leaves_[byte] == none)
        return nyt_;
    return leaves_[byte];
}

int Q3_Huffman_Tree::block_leader(int node) const
{
    const u32 weight = nodes_[node].weight;
    const auto first = by_rank_.begin() + rank_[node];
    const auto last = by_rank_.begin() + used_;
    const auto past = std::upper_bound(first, last, weight,
                                       [this](u32 w, i16 n) { return w < nodes_[n].weight; });
    return *(past - 1);
}

void Q3_Huffman_Tree::swap_ranks(int a, int b)
{
    std::swap(by_rank_[rank_[a]], by_rank_[rank_[b]]);
    std::swap(rank_[a], rank_[b]);
}

// The leader and the node trade places in the tree, each with its subtree.
// Two siblings end with the leader on the left, as the game's coder leaves
// them (when the leader is already the left child nothing moves).
void Q3_Huffman_Tree::swap_places(int leader, int node)
{
    const int lp = nodes_[leader].parent;
    const int np = nodes_[node].parent;
    if (lp == np) {
        nodes_[lp].left = static_cast<i16>(leader);
        nodes_[lp].right = static_cast<i16>(node);
        return;
    }
    auto replace = [this](int parent, int old_child, int new_child) {
        if (parent == none)
            root_ = new_child;
        else if (nodes_[parent].left == old_child)
            nodes_[parent].left = static_cast<i16>(new_child);
        else
            nodes_[parent].right = static_cast<i16>(new_child);
    };
    replace(lp, leader, node);
    replace(np, node, leader);
    nodes_[leader].parent = static_cast<i16>(np);
    nodes_[node].parent = static_cast<i16>(lp);
}

// One more for the node and each of its ancestors. On the way up each node
// first moves to the top rank of its weight (and, unless that place is its
// own parent's, to that node's place in the tree); on the way back down, a
// node that ends right above its parent in rank hands that rank to it.
void Q3_Huffman_Tree::increment(int node)
{
    std::array<i16, max_nodes> path;
    int depth = 0;
    while (node != none && depth < max_nodes) {
        const int leader = block_leader(node);
        if (leader != node) {
            if (leader != nodes_[node].parent)
                swap_places(leader, node);
            swap_ranks(leader, node);
        }
        ++nodes_[node].weight;
        path[depth++] = static_cast<i16>(node);
        node = nodes_[node].parent;
    }
    while (depth > 0) {
        const int n = path[--depth];
        const int p = nodes_[n].parent;
        if (p != none && rank_[p] + 1 == rank_[n])
            swap_ranks(n, p);
    }
}

void Q3_Huffman_Tree::add(u8 byte)
{
    if (leaves_[byte] != none) {
        increment(leaves_[byte]);
        return;
    }
    if (used_ + 2 > max_nodes)
        return;  // cannot happen: every byte gets its leaf only once
    // The not-yet-transmitted leaf becomes the left child of a new inner
    // node whose right child is the new leaf; both weigh 1 and take the
    // ranks right above it.
    const int inner = new_node(internal);
    const int leaf = new_node(byte);
    nodes_[inner].weight = 1;
    nodes_[leaf].weight = 1;
    for (int r = used_ - 1; r >= 3; --r) {
        by_rank_[r] = by_rank_[r - 2];
        rank_[by_rank_[r]] = static_cast<i16>(r);
    }
    by_rank_[1] = static_cast<i16>(leaf);
    rank_[leaf] = 1;
    by_rank_[2] = static_cast<i16>(inner);
    rank_[inner] = 2;

    const int parent = nodes_[nyt_].parent;
    if (parent == none)
        root_ = inner;
    else if (nodes_[parent].left == nyt_)
        nodes_[parent].left = static_cast<i16>(inner);
    else
        nodes_[parent].right = static_cast<i16>(inner);
    nodes_[inner].parent = static_cast<i16>(parent);
    nodes_[inner].left = static_cast<i16>(nyt_);
    nodes_[inner].right = static_cast<i16>(leaf);
    nodes_[nyt_].parent = static_cast<i16>(inner);
    nodes_[leaf].parent = static_cast<i16>(inner);
    leaves_[byte] = static_cast<i16>(leaf);
    increment(parent);
}

Q3_Huffman_Decoder::Q3_Huffman_Decoder(Message_Reader& in) : in_(in)
{
    const int high = in_.read_byte();
    const int low = in_.read_byte();
    if (in_.bad()) {
        failed_ = true;
        return;
    }
    has_count_ = true;
    count_ = static_cast<std::size_t>(high) * 256 + static_cast<std::size_t>(low);
}

int Q3_Huffman_Decoder::bit()
{
    if (bits_left_ == 0) {
        if (in_.at_end())
            return -1;
        bits_ = in_.read_byte();
        bits_left_ = 8;
    }
    const int b = bits_ & 1;
    bits_ >>= 1;
    --bits_left_;
    return b;
}

int Q3_Huffman_Decoder::next()
{
    if (failed_ || expanded_ >= count_)
        return -1;
    int node = tree_.root();
    // Every step down takes a bit, so the walk ends with the bits.
    while (tree_.symbol(node) == Q3_Huffman_Tree::internal) {
        const int b = bit();
        if (b >= 0)
            node = tree_.child(node, b);
        if (b < 0 || node == Q3_Huffman_Tree::none) {
            failed_ = true;
            return -1;
        }
    }
    int byte = tree_.symbol(node);
    if (byte == Q3_Huffman_Tree::not_yet_transmitted) {
        byte = 0;
        for (int i = 0; i < 8; ++i) {
            const int b = bit();
            if (b < 0) {
                failed_ = true;
                return -1;
            }
            byte = (byte << 1) | b;
        }
    }
    tree_.add(static_cast<u8>(byte));
    ++expanded_;
    return byte;
}

bool q3_huffman_expand(Message_Reader& in, Message_Writer& out)
{
    Q3_Huffman_Decoder decoder(in);
    if (!decoder.has_count() || decoder.count() > out.room())
        return false;
    for (int byte = decoder.next(); byte >= 0; byte = decoder.next())
        out.write_byte(byte);
    return !decoder.failed();
}
