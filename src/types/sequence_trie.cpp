// Sequence trie: insertion and the walk, both iterative over flat arrays.
#include "types/sequence_trie.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace brenlox {

namespace {

inline std::uint64_t slot_key(std::uint32_t node, TokenId token) {
    return (static_cast<std::uint64_t>(node) << 32) | token;
}

}  // namespace

SequenceTrie::SequenceTrie() : keys_(fresh_hash_keys()), terminal_(1, 0) {}

std::uint32_t SequenceTrie::first_edge(std::uint32_t node, TokenId token) const {
    if (slots_.empty()) return kNone;
    const std::uint64_t key = slot_key(node, token);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(keyed_hash_u64(key, keys_)) & mask;
    for (;;) {
        const Slot& s = slots_[i];
        if (!s.used) return kNone;
        if (s.key == key) return s.first_edge;
        i = (i + 1) & mask;
    }
}

void SequenceTrie::grow() {
    std::vector<Slot> bigger(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, kNone, kNone, false});
    const std::size_t mask = bigger.size() - 1;
    for (const Slot& s : slots_) {
        if (!s.used) continue;
        std::size_t i = static_cast<std::size_t>(keyed_hash_u64(s.key, keys_)) & mask;
        while (bigger[i].used) i = (i + 1) & mask;
        bigger[i] = s;
    }
    slots_.swap(bigger);
}

SequenceTrie::Slot& SequenceTrie::slot_for_insert(std::uint32_t node, TokenId token) {
    if ((used_slots_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t key = slot_key(node, token);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(keyed_hash_u64(key, keys_)) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    Slot& s = slots_[i];
    if (!s.used) {
        s = Slot{key, kNone, kNone, true};
        ++used_slots_;
    }
    return s;
}

void SequenceTrie::insert(std::span<const TokenId> ids, std::span<const ValueConstraint> constraints) {
    std::uint32_t node = 0;
    for (std::size_t j = 0; j < ids.size(); ++j) {
        const ValueConstraint c = constraint_at(constraints, j);
        Slot& slot = slot_for_insert(node, ids[j]);
        std::uint32_t e = slot.first_edge;
        while (e != kNone && !(edges_[e].constraint == c)) e = edges_[e].next;
        if (e != kNone) {
            node = edges_[e].child;
            continue;
        }
        if (terminal_.size() >= kNone || edges_.size() >= kNone) {
            throw std::length_error("sequence trie has too many steps");
        }
        const auto child = static_cast<std::uint32_t>(terminal_.size());
        const auto added = static_cast<std::uint32_t>(edges_.size());
        terminal_.push_back(0);
        edges_.push_back(Edge{c, child, kNone});
        if (slot.last_edge == kNone) {
            slot.first_edge = added;
        } else {
            edges_[slot.last_edge].next = added;
        }
        slot.last_edge = added;
        node = child;
    }
    terminal_[node] = 1;
}

namespace {

// The walk's edge stack: inline for the usual few levels, on the heap only for deeper
// walks. A thread-local buffer would avoid the heap too, but the runtime allocates a
// thread's first one lazily and ends the process when that fails.
class WalkStack {
public:
    WalkStack() = default;
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::uint32_t& back() { return data()[size_ - 1]; }
    void pop_back() { --size_; }
    void push_back(std::uint32_t e) {
        if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
        if (size_ >= kInline) {
            heap_.resize(size_);  // drop what was popped since, then append
            heap_.push_back(e);
        } else {
            inline_[size_] = e;
        }
        ++size_;
    }

private:
    static constexpr std::size_t kInline = 32;
    std::uint32_t* data() { return size_ > kInline ? heap_.data() : inline_; }
    std::uint32_t inline_[kInline];
    std::vector<std::uint32_t> heap_;
    std::size_t size_ = 0;
};

}  // namespace

SequenceTrie::Walk SequenceTrie::match(const TokenId* ids, const double* times, const double* values,
                                       std::size_t n, std::size_t pos) const {
    // Depth-first in insertion order. stack[d] is the edge taken at position start + d.
    // A failed walk below an edge whose child is terminal settles the result at that
    // edge's level: the sequence ending there.
    if (pos >= n) return {};
    WalkStack stack;
    const std::size_t start = pos;
    const double t = times[pos];
    std::size_t steps = 0;

    auto admissible_from = [&](std::uint32_t e, std::size_t p) {
        const double v = values ? values[p] : std::numeric_limits<double>::quiet_NaN();
        for (; e != kNone; e = edges_[e].next) {
            ++steps;
            if (edges_[e].constraint.admits(v)) break;
        }
        return e;
    };

    std::uint32_t node = 0;
    std::size_t p = start;
    for (;;) {
        // Enter the level at p from node.
        std::uint32_t e = kNone;
        if (p < n && times[p] == t) e = admissible_from(first_edge(node, ids[p]), p);
        if (e != kNone) {
            stack.push_back(e);
            node = edges_[e].child;
            ++p;
            continue;
        }
        // The walk at p failed: unwind to the nearest level that can settle or go on.
        for (;;) {
            if (stack.empty()) return {false, 0, steps};
            const std::uint32_t taken = stack.back();
            const std::size_t level = start + stack.size() - 1;
            if (terminal_[edges_[taken].child]) return {true, level + 1 - start, steps};
            const std::uint32_t next = admissible_from(edges_[taken].next, level);
            if (next != kNone) {
                stack.back() = next;
                node = edges_[next].child;
                p = level + 1;
                break;
            }
            stack.pop_back();
        }
    }
}

std::vector<std::vector<std::pair<TokenId, ValueConstraint>>> SequenceTrie::sequences() const {
    // Children per node, gathered from the (node, token) map; then a walk with an explicit
    // stack, since a sequence can be as deep as the user made it.
    std::vector<std::vector<std::pair<TokenId, std::uint32_t>>> children(terminal_.size());
    for (const Slot& s : slots_) {
        if (!s.used) continue;
        for (std::uint32_t e = s.first_edge; e != kNone; e = edges_[e].next) {
            children[static_cast<std::uint32_t>(s.key >> 32)].push_back({static_cast<TokenId>(s.key), e});
        }
    }
    std::vector<std::vector<std::pair<TokenId, ValueConstraint>>> out;
    std::vector<std::pair<TokenId, ValueConstraint>> path;
    struct Frame {
        std::uint32_t node;
        std::size_t next_child;
    };
    std::vector<Frame> stack{{0, 0}};
    if (terminal_[0]) out.push_back({});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next_child == children[f.node].size()) {
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const auto [token, e] = children[f.node][f.next_child++];
        path.push_back({token, edges_[e].constraint});
        const std::uint32_t child = edges_[e].child;
        if (terminal_[child]) out.push_back(path);
        stack.push_back({child, 0});
    }
    return out;
}

SequenceTrie build_sequence_trie(std::span<const std::vector<std::string_view>> seqs) {
    SequenceTrie trie;
    std::vector<TokenId> ids;
    for (const auto& seq : seqs) {
        ids = intern_each_token(seq);
        trie.insert(ids, {});
    }
    return trie;
}

}  // namespace brenlox
