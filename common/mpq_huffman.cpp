// The MPQ format's adaptive Huffman decoding. All nodes stand in one list in ascending
// weight order, and siblings are always neighbours in it (the lower child first), so a
// parent keeps only its lower child. The tree adapts only when a new byte value arrives as
// a literal: the lightest leaf is split to make room for it and the weights are raised.
#include "common/mpq_huffman.h"

#include <utility>

const std::array<uint8_t, 256> mpq_huff_profile7 = [] {
    std::array<uint8_t, 256> w{};
    constexpr uint8_t low[16] = {195, 217, 239, 61, 249, 124, 233, 30, 253, 171, 241, 44, 252, 91, 254, 23};
    constexpr uint8_t mid[16] = {189, 217, 236, 61, 245, 125, 232, 29, 251, 174, 240, 44, 251, 92, 255, 24};
    for (int i = 0; i < 16; ++i) {
        w[i] = low[i];
        w[64 + i] = mid[i];
    }
    w[128] = 112;
    w[129] = 108;
    return w;
}();

namespace {

constexpr int kNone = -1;
constexpr int kLiteralBits = 8;

struct HuffNode {
    int symbol;
    uint32_t weight;
    int parent;
    int lower;  // kNone for a leaf; the other child is the node after it in the list
    int prev;
    int next;
};

class HuffTree {
public:
    // The tree of coding type 7 before any data.
    void Build() {
        for (int b = 0; b < 256; ++b)
            if (mpq_huff_profile7[b] != 0)
                Place(NewNode(b, mpq_huff_profile7[b]));
        PushFront(NewNode(MPQ_HUFF_SYMBOL_END, 1));
        PushFront(NewNode(MPQ_HUFF_SYMBOL_LITERAL, 1));
        int a = head_;
        while (a != kNone && nodes_[a].next != kNone) {
            int b = nodes_[a].next;
            int p = NewNode(kNone, nodes_[a].weight + nodes_[b].weight);
            nodes_[p].lower = a;
            nodes_[a].parent = p;
            nodes_[b].parent = p;
            Place(p);
            a = nodes_[b].next;
        }
        root_ = tail_;
    }

    int Root() const { return root_; }
    const HuffNode &operator[](int i) const { return nodes_[i]; }

    // A new leaf for `value` takes the place of the lightest node; false when the pool is full.
    bool AddLiteral(int value) {
        if (used_ + 2 > MPQ_HUFF_MAX_NODES)
            return false;
        int lightest = head_;
        int copy = NewNode(nodes_[lightest].symbol, nodes_[lightest].weight);
        nodes_[copy].lower = nodes_[lightest].lower;
        if (nodes_[copy].lower != kNone) {
            nodes_[nodes_[copy].lower].parent = copy;
            nodes_[nodes_[nodes_[copy].lower].next].parent = copy;
        }
        int leaf = NewNode(value, 0);
        PushFront(copy);
        PushFront(leaf);
        nodes_[lightest].symbol = kNone;
        nodes_[lightest].lower = leaf;
        nodes_[leaf].parent = lightest;
        nodes_[copy].parent = lightest;
        RaiseWeights(leaf);
        RaiseWeights(leaf);
        return true;
    }

private:
    int NewNode(int symbol, uint32_t weight) {
        nodes_[used_] = HuffNode{symbol, weight, kNone, kNone, kNone, kNone};
        return used_++;
    }

    void Link(int a, int b) {
        if (a != kNone)
            nodes_[a].next = b;
        else
            head_ = b;
        if (b != kNone)
            nodes_[b].prev = a;
        else
            tail_ = a;
    }

    void PushFront(int n) {
        nodes_[n].prev = kNone;
        nodes_[n].next = head_;
        if (head_ != kNone)
            nodes_[head_].prev = n;
        else
            tail_ = n;
        head_ = n;
    }

    // Below the heaviest node: before the first node at least as heavy; else at the end.
    void Place(int n) {
        int before = kNone;
        if (tail_ != kNone && nodes_[n].weight < nodes_[tail_].weight) {
            before = head_;
            while (nodes_[before].weight < nodes_[n].weight)
                before = nodes_[before].next;
        }
        if (before == kNone) {
            Link(tail_, n);
            Link(n, kNone);
        } else {
            Link(nodes_[before].prev, n);
            Link(n, before);
        }
    }

    void SwapPlaces(int a, int b) {
        if (nodes_[b].next == a)
            std::swap(a, b);
        int ap = nodes_[a].prev, an = nodes_[a].next, bp = nodes_[b].prev, bn = nodes_[b].next;
        if (an == b) {
            Link(ap, b);
            Link(b, a);
            Link(a, bn);
        } else {
            Link(ap, b);
            Link(b, an);
            Link(bp, a);
            Link(a, bn);
        }
    }

    static void Repoint(HuffNode &parent, int from, int to) {
        if (parent.lower == from)
            parent.lower = to;
        else if (parent.lower == to)
            parent.lower = from;
    }

    void RaiseWeights(int n) {
        // Each step goes one level up; the depth never exceeds the node count.
        for (int guard = 0; n != kNone && guard < MPQ_HUFF_MAX_NODES; ++guard) {
            uint32_t w = ++nodes_[n].weight;
            int x = nodes_[n].next;
            while (x != kNone && nodes_[x].weight < w)
                x = nodes_[x].next;
            int m = x == kNone ? tail_ : nodes_[x].prev;
            if (m != n) {
                int pn = nodes_[n].parent, pm = nodes_[m].parent;
                if (pn != kNone)
                    Repoint(nodes_[pn], n, m);
                if (pm != kNone && pm != pn)
                    Repoint(nodes_[pm], m, n);
                nodes_[n].parent = pm;
                nodes_[m].parent = pn;
                SwapPlaces(n, m);
            }
            n = nodes_[n].parent;
        }
    }

    std::array<HuffNode, MPQ_HUFF_MAX_NODES> nodes_;
    int used_ = 0;
    int head_ = kNone;
    int tail_ = kNone;
    int root_ = kNone;
};

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

    // LSB first; false once the input is used up.
    bool Bit(int *bit) {
        if (pos_ >= data_.size() * 8)
            return false;
        *bit = (data_[pos_ >> 3] >> (pos_ & 7)) & 1;
        ++pos_;
        return true;
    }

    bool Bits(int count, int *value) {
        *value = 0;
        for (int i = 0; i < count; ++i) {
            int bit;
            if (!Bit(&bit))
                return false;
            *value |= bit << i;
        }
        return true;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace

bool Mpq_DecompressHuffman(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t *outLength) {
    *outLength = 0;
    if (in.empty() || in[0] != MPQ_HUFF_CODING_TYPE)
        return false;
    HuffTree tree;
    tree.Build();
    BitReader bits(in.subspan(1));
    size_t at = 0;
    while (at < out.size()) {
        int n = tree.Root();
        while (tree[n].lower != kNone) {
            int bit;
            if (!bits.Bit(&bit))
                return false;
            n = bit ? tree[tree[n].lower].next : tree[n].lower;
        }
        int symbol = tree[n].symbol;
        if (symbol == MPQ_HUFF_SYMBOL_END)
            break;
        if (symbol == MPQ_HUFF_SYMBOL_LITERAL) {
            if (!bits.Bits(kLiteralBits, &symbol) || !tree.AddLiteral(symbol))
                return false;
        }
        out[at++] = static_cast<uint8_t>(symbol);
    }
    *outLength = static_cast<uint32_t>(at);
    return true;
}
