// Test-side encoder of the MPQ adaptive Huffman coding, type 7. Its tree model is kept
// apart from the decoder's on purpose: an ordered vector of nodes with both children
// stored, so a mistake in either model shows up as a round trip that fails.
#include "codec_encoders.h"

#include <algorithm>
#include <array>

namespace {

// Encodes bytes as paths through a weighted binary tree that starts from a fixed profile and grows
// as new bytes arrive. A byte with a leaf is sent as its path and leaves the tree alone; otherwise
// the kLiteral path and eight raw bits go out, and AddLeaf then changes the tree. Model keeps the
// nodes in two views, the parent and child links and a list sorted by weight, which must stay in
// step because positions in the list decide which child is 0 or 1.
constexpr int kEnd = 256;
constexpr int kLiteral = 257;

constexpr std::array<std::pair<int, int>, 34> kProfile = {{
    {0, 195},  {1, 217},  {2, 239},  {3, 61},   {4, 249},  {5, 124},  {6, 233},  {7, 30},   {8, 253},
    {9, 171},  {10, 241}, {11, 44},  {12, 252}, {13, 91},  {14, 254}, {15, 23},  {64, 189}, {65, 217},
    {66, 236}, {67, 61},  {68, 245}, {69, 125}, {70, 232}, {71, 29},  {72, 251}, {73, 174}, {74, 240},
    {75, 44},  {76, 251}, {77, 92},  {78, 255}, {79, 24},  {128, 112}, {129, 108},
}};

struct Model {
    struct Node {
        int symbol;
        int weight;
        int parent = -1;
        int child[2] = {-1, -1};
    };
    // Nodes are only appended, so an index stays valid as a link when the vector reallocates.
    std::vector<Node> nodes;
    std::vector<int> order;  // ascending weight

    int Pos(int n) const { return static_cast<int>(std::find(order.begin(), order.end(), n) - order.begin()); }

    // A node goes ahead of others of equal weight, unless it is at least as heavy as the last one.
    // Into weights 3, 5, 5, 9 a new 5 goes before the first 5, but a new 9 goes to the end.
    void Insert(int n) {
        const int w = nodes[n].weight;
        if (!order.empty() && w < nodes[order.back()].weight) {
            auto at = std::find_if(order.begin(), order.end(), [&](int o) { return nodes[o].weight >= w; });
            order.insert(at, n);
        } else {
            order.push_back(n);
        }
    }

    int Add(int symbol, int weight) {
        nodes.push_back(Node{symbol, weight});
        return static_cast<int>(nodes.size()) - 1;
    }

    void Build() {
        for (auto [b, w] : kProfile)
            Insert(Add(b, w));
        order.insert(order.begin(), Add(kEnd, 1));
        order.insert(order.begin(), Add(kLiteral, 1));
        // The list grows while it is walked. Weights are positive, so a parent outweighs both
        // children and lands after the current pair; the loop stops at the root, which has no
        // partner.
        for (size_t i = 0; i + 1 < order.size(); i += 2) {
            int a = order[i], b = order[i + 1];
            int p = Add(-1, nodes[a].weight + nodes[b].weight);
            nodes[p].child[0] = a;
            nodes[p].child[1] = b;
            nodes[a].parent = nodes[b].parent = p;
            Insert(p);
        }
    }

    void SortChildren(int p) {
        if (p >= 0 && Pos(nodes[p].child[0]) > Pos(nodes[p].child[1]))
            std::swap(nodes[p].child[0], nodes[p].child[1]);
    }

    // Adds one to the weight of n and of each node above it. A node that now outweighs its
    // followers trades places, subtree included, with the last lighter one. That node has the
    // weight n had before, so the old parent's sum still holds and the climb goes on from the new
    // parent.
    void Raise(int n) {
        for (; n >= 0; n = nodes[n].parent) {
            const int w = ++nodes[n].weight;
            int i = Pos(n), j = i + 1;
            while (j < static_cast<int>(order.size()) && nodes[order[j]].weight < w)
                ++j;
            int m = order[j - 1];
            if (m == n)
                continue;
            int pn = nodes[n].parent, pm = nodes[m].parent;
            // The -2 marker matters when both nodes share a parent: replacing n by m directly
            // would leave two equal children for the next loop.
            for (int &c : nodes[pn].child)
                if (c == n)
                    c = -2;
            for (int &c : nodes[pm].child)
                if (c == m)
                    c = n;
            for (int &c : nodes[pn].child)
                if (c == -2)
                    c = m;
            nodes[n].parent = pm;
            nodes[m].parent = pn;
            std::swap(order[i], order[j - 1]);
            SortChildren(pn);
            SortChildren(pm);
        }
    }

    // Splits the lightest node, which is a leaf because parents outweigh their children. The node
    // keeps its index and place as the new parent, and its symbol moves to the copy. The new leaf
    // enters with weight 0 so the sum still holds, and the two raises bring it to 2.
    void AddLeaf(int value) {
        int first = order.front();
        int copy = Add(nodes[first].symbol, nodes[first].weight);
        int leaf = Add(value, 0);
        order.insert(order.begin(), copy);
        order.insert(order.begin(), leaf);
        nodes[first].symbol = -1;
        nodes[first].child[0] = leaf;
        nodes[first].child[1] = copy;
        nodes[leaf].parent = nodes[copy].parent = first;
        Raise(leaf);
        Raise(leaf);
    }

    // Searches newest first, as repeated literals can leave several leaves for one byte. Returns
    // -1 if there is none.
    int Leaf(int symbol) const {
        for (size_t i = nodes.size(); i-- > 0;)
            if (nodes[i].symbol == symbol && nodes[i].child[0] < 0)
                return static_cast<int>(i);
        return -1;
    }

    std::vector<int> Path(int leaf) const {  // root first
        std::vector<int> bits;
        for (int n = leaf; nodes[n].parent >= 0; n = nodes[n].parent)
            bits.push_back(nodes[nodes[n].parent].child[1] == n);
        std::reverse(bits.begin(), bits.end());
        return bits;
    }
};

struct Bits {
    std::vector<uint8_t> out;
    int used = 8;
    void Put(int bit) {
        if (used == 8) {
            out.push_back(0);
            used = 0;
        }
        out.back() |= static_cast<uint8_t>(bit << used++);
    }
};

}  // namespace

std::vector<uint8_t> HuffmanEncode(std::span<const uint8_t> data, bool alwaysLiteral) {
    Model m;
    m.Build();
    Bits w;
    w.out.push_back(7);  // the coding type, a whole byte ahead of the bits
    for (uint8_t byte : data) {
        int leaf = alwaysLiteral ? -1 : m.Leaf(byte);
        if (leaf >= 0) {
            for (int b : m.Path(leaf))
                w.Put(b);
            continue;
        }
        // The path must be read before AddLeaf, which can move the kLiteral leaf.
        for (int b : m.Path(m.Leaf(kLiteral)))
            w.Put(b);
        for (int i = 0; i < 8; ++i)
            w.Put((byte >> i) & 1);
        m.AddLeaf(byte);
    }
    for (int b : m.Path(m.Leaf(kEnd)))
        w.Put(b);
    return w.out;
}
