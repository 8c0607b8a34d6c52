// Searching a stream's token ids for the next position that holds one of a few ids, and
// testing once per stream whether its times are finite and never decrease. Several ids
// are compared per instruction where the processor allows it (SSE2 on every x86-64,
// AVX2 when the running processor has it); a plain loop serves elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "types/pattern.hpp"

namespace brenlox {

// find_next_of and find_all_of compare up to this many ids directly. With more they pass
// over positions through a bitmap and confirm each hit by a pass over wanted, so a caller
// with a long list that it searches often makes a lookup of its own.
constexpr std::size_t kDirectSearchIds = 8;

// The first position p in [from, to) whose id is one of wanted; to when there is none
// (also when wanted is empty). Duplicates in wanted are harmless.
std::size_t find_next_of(const TokenId* ids, std::size_t from, std::size_t to, std::span<const TokenId> wanted);

// Writes to out, in order, the positions p in [from, to) whose id is one of wanted, at most
// cap of them; returns how many it wrote (cap when there may be more).
std::size_t find_all_of(const TokenId* ids, std::size_t from, std::size_t to, std::span<const TokenId> wanted,
                        std::size_t* out, std::size_t cap);

// The first position p in [from, to) whose id has bit (id & 63) set in bitmap; to when
// there is none. A bitmap of several ids finds every one of them, and others besides.
std::size_t find_next_in_bitmap(const TokenId* ids, std::size_t from, std::size_t to, std::uint64_t bitmap);

inline std::uint64_t token_bitmap_bit(TokenId id) {
    return std::uint64_t{1} << (id & 63);
}

// Whether every time is finite and no time is smaller than the one before it (true for an
// empty stream). Where this holds, a window that has closed at one position stays closed
// at every later one.
bool times_nondecreasing(const double* times, std::size_t n);

// Which search loops run: the widest the processor has, SSE2 alone (on x86; elsewhere
// the plain loops), or the plain loops.
enum class SearchLoops { Best, Sse2, Plain };

// How the matcher may shorten its work; a test changes them to compare the shortened runs
// with the plain ones.
struct ScanOptions {
    SearchLoops loops = SearchLoops::Best;
    bool stop_early = true;  // off: scans run as if times could decrease
    // A stream whose time order nobody tested is tested by the matcher when a scan has at
    // least this many positions left, or else once the scans that went without it have
    // read as many positions as the stream has: testing reads every time, which costs more
    // than searching a short rest of the stream for a few tokens.
    std::size_t test_order_from = 512;
    // match_batch cuts a document down to the positions that hold a pattern token when the
    // search reads nothing else (see batch.cpp), unless it has more of them than this; 0
    // turns the cut off.
    std::size_t batch_cut_limit = 4096;
};

ScanOptions scan_options();
void set_scan_options(ScanOptions options);

}  // namespace brenlox
