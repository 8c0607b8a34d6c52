// Vectorised token search and the once-per-stream time order test, with the instruction
// set chosen when the module loads.
#include "engine/token_search.hpp"

#include <bit>
#include <cmath>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
// Set only on x86 builds, where the SSE2 and AVX2 kernels below are compiled; elsewhere every
// search uses the plain loops.
#define BRENLOX_X86 1
#include <immintrin.h>
#endif

namespace brenlox {

namespace {

// ---- plain loops: the reference, and the only form off x86 ---------------------------------

std::size_t plain_find_any(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* wanted,
                           std::size_t k) {
    // The first position in [from, to) whose id equals any of the k wanted ids; to when none does.
    for (std::size_t p = from; p < to; ++p) {
        for (std::size_t j = 0; j < k; ++j) {
            if (ids[p] == wanted[j]) return p;
        }
    }
    return to;
}

std::size_t plain_find_all(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* wanted,
                           std::size_t k, std::size_t* out, std::size_t n, std::size_t cap) {
    // Appends after the n positions already held and stops at cap; the break records a position
    // once even when wanted lists its id twice.
    for (std::size_t p = from; p < to && n < cap; ++p) {
        for (std::size_t j = 0; j < k; ++j) {
            if (ids[p] == wanted[j]) {
                out[n++] = p;
                break;
            }
        }
    }
    return n;
}

// Appends to out[n ..] the positions base + j for the set bits j of mask, lowest first, while
// fewer than cap are held; returns the new count.
inline std::size_t append_lanes(std::uint64_t mask, std::size_t base, std::size_t* out, std::size_t n,
                                std::size_t cap) {
    // mask &= mask - 1 clears the lowest set bit. For example, mask 0b1010 with base 16 appends
    // 17, then 19.
    for (; mask != 0 && n < cap; mask &= mask - 1) out[n++] = base + static_cast<std::size_t>(std::countr_zero(mask));
    return n;
}

std::size_t plain_find_bitmap(const TokenId* ids, std::size_t from, std::size_t to, std::uint64_t bitmap) {
    for (std::size_t p = from; p < to; ++p) {
        // Ids that differ by a multiple of 64 share a bit, so a hit is only a candidate;
        // find_next_of confirms each one against its id list.
        if (bitmap >> (ids[p] & 63) & 1) return p;
    }
    return to;
}

bool plain_nondecreasing(const double* t, std::size_t n) {
    // Every time must be finite, and each must be at most the next. The negated <= also fails when
    // either time is NaN. An empty list passes.
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(t[i])) return false;
        if (i > 0 && !(t[i - 1] <= t[i])) return false;
    }
    return true;
}

// Every time lies between the first and the last when each is at most the next (an ordered
// comparison, false with a NaN), so only the two ends need the finiteness test.
bool ends_finite(const double* t, std::size_t n) {
    // Needs n >= 1, which both vector tests make sure of before calling. An infinite time inside
    // the list would force one of the ends to be infinite as well.
    return std::isfinite(t[0]) && std::isfinite(t[n - 1]);
}

#ifdef BRENLOX_X86

// ---- SSE2: every x86-64 has it ---------------------------------------------------------------

// The lanes of four ids that hold one of K wanted ids, as the low four bits.
template <std::size_t K>
struct Sse2Lanes {
    // Each wanted id is broadcast to all four lanes once per search, not once per vector.
    __m128i w[K];
    explicit Sse2Lanes(const TokenId* wanted) {
        for (std::size_t j = 0; j < K; ++j) w[j] = _mm_set1_epi32(static_cast<int>(wanted[j]));
    }
    unsigned operator()(__m128i v) const {
        // A lane that equals any wanted id ends up all ones, and movemask_ps collects the sign bit
        // of each 32-bit lane.
        __m128i m = _mm_cmpeq_epi32(v, w[0]);
        for (std::size_t j = 1; j < K; ++j) m = _mm_or_si128(m, _mm_cmpeq_epi32(v, w[j]));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m)));
    }
};

template <std::size_t K>
std::size_t sse2_find_any(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* wanted) {
    const Sse2Lanes<K> matches(wanted);
    std::size_t p = from;
    // Sixteen ids per step: the four masks sit at bits 0, 4, 8 and 12, so countr_zero gives the
    // offset of the first hit among the sixteen.
    for (; p + 16 <= to; p += 16) {
        const auto* v = reinterpret_cast<const __m128i*>(ids + p);
        const unsigned m = matches(_mm_loadu_si128(v)) | matches(_mm_loadu_si128(v + 1)) << 4 |
                           matches(_mm_loadu_si128(v + 2)) << 8 | matches(_mm_loadu_si128(v + 3)) << 12;
        if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
    }
    for (; p + 4 <= to; p += 4) {
        const unsigned m = matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + p)));
        if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
    }
    // The last few ids: one vector ending at `to`, overlapping ids already compared, whose
    // lanes before p are masked off (a loop here would cost a mispredicted exit per call).
    if (p < to && to - from >= 4) {
        // For example, with to - p = 3 the load covers ids[to - 4, to), and lane 0 is p - 1, which
        // was already compared. Shifting right by 1 drops that lane, so bit 0 is p. The check to -
        // from >= 4 keeps the load from starting before from.
        const unsigned m = matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + to - 4))) >> (4 - (to - p));
        return m != 0 ? p + static_cast<std::size_t>(std::countr_zero(m)) : to;
    }
    // Fewer than four ids in the whole range: no vector fits, so the plain loop finishes.
    return plain_find_any(ids, p, to, wanted, K);
}

template <std::size_t K>
std::size_t sse2_find_all(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* wanted,
                          std::size_t* out, std::size_t cap) {
    const Sse2Lanes<K> matches(wanted);
    std::size_t n = 0, p = from;
    // Every loop also stops once cap positions are held; append_lanes can stop partway through a
    // mask.
    for (; p + 16 <= to && n < cap; p += 16) {
        const auto* v = reinterpret_cast<const __m128i*>(ids + p);
        const unsigned m = matches(_mm_loadu_si128(v)) | matches(_mm_loadu_si128(v + 1)) << 4 |
                           matches(_mm_loadu_si128(v + 2)) << 8 | matches(_mm_loadu_si128(v + 3)) << 12;
        n = append_lanes(m, p, out, n, cap);
    }
    for (; p + 4 <= to && n < cap; p += 4) {
        n = append_lanes(matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + p))), p, out, n, cap);
    }
    if (p < to && n < cap && to - from >= 4) {
        // As in sse2_find_any: one vector ending at `to`, lanes before p masked off.
        const unsigned m = matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + to - 4))) >> (4 - (to - p));
        return append_lanes(m, p, out, n, cap);
    }
    // Reached only when the range is shorter than one vector, or when cap was already met. In that
    // second case the plain loop appends nothing.
    return plain_find_all(ids, p, to, wanted, K, out, n, cap);
}

// Lanes whose bit (id & 63) is set in the bitmap. SSE2 has no per-lane shift, so 1 << (id & 31)
// is made as the float 2^(id & 31) converted to an integer; 2^31 converts to 0x80000000, which
// is that bit too.
inline unsigned sse2_bitmap_lanes(__m128i v, __m128i lo, __m128i hi) {
    // Bit 5 of each id is moved to the sign bit and spread across the lane, giving all ones when
    // id & 32 is set; that picks the high 32-bit word of the bitmap, otherwise the low one.
    const __m128i high_half = _mm_srai_epi32(_mm_slli_epi32(v, 26), 31);
    const __m128i word = _mm_or_si128(_mm_and_si128(high_half, hi), _mm_andnot_si128(high_half, lo));
    // (id & 31) + 127 placed in the exponent field makes the float 2^(id & 31). For example, id 37
    // picks the high word, 37 & 31 = 5, exponent 132, float 32.0, integer 32 = 1 << 5.
    const __m128i exponent = _mm_add_epi32(_mm_and_si128(v, _mm_set1_epi32(31)), _mm_set1_epi32(127));
    const __m128i one_bit = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(exponent, 23)));
    // Lanes where the word has the id's bit clear compare true; the inverted movemask keeps the
    // low four bits, one per hit lane.
    const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(word, one_bit), _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(clear))) & 0xfu;
}

// The 64-bit bitmap is split into two 32-bit words, each broadcast to every lane.
std::size_t sse2_find_bitmap(const TokenId* ids, std::size_t from, std::size_t to, std::uint64_t bitmap) {
    const __m128i lo = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(bitmap)));
    const __m128i hi = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(bitmap >> 32)));
    std::size_t p = from;
    // Eight ids per step. There is no overlapping tail here: the rest, fewer than eight, goes to
    // the plain loop.
    for (; p + 8 <= to; p += 8) {
        const auto* v = reinterpret_cast<const __m128i*>(ids + p);
        const unsigned m = sse2_bitmap_lanes(_mm_loadu_si128(v), lo, hi) |
                           sse2_bitmap_lanes(_mm_loadu_si128(v + 1), lo, hi) << 4;
        if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
    }
    return plain_find_bitmap(ids, p, to, bitmap);
}

bool sse2_nondecreasing(const double* t, std::size_t n) {
    // The early return keeps ends_finite from reading t[0] and t[n - 1] of an empty list.
    if (n == 0) return true;
    if (!ends_finite(t, n)) return false;
    std::size_t i = 0;
    // A block reads t[i .. i + 8], hence i + 8 < n. Loads at offsets j and j + 1 pair each time
    // with the next, so j = 0, 2, 4 and 6 cover eight adjacent pairs. The compare is ordered, so a
    // NaN fails its pair.
    while (i + 8 < n) {
        // Pairs (t[i + j], t[i + j + 1]) for j = 0 .. 7, tested in one block.
        __m128d ok = _mm_cmple_pd(_mm_loadu_pd(t + i), _mm_loadu_pd(t + i + 1));
        for (std::size_t j = 2; j < 8; j += 2) {
            ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_loadu_pd(t + i + j), _mm_loadu_pd(t + i + j + 1)));
        }
        // A value of 3 means both lanes held for every pair in the block.
        if (_mm_movemask_pd(ok) != 3) return false;
        i += 8;
    }
    // The remaining pairs, one at a time.
    for (; i + 1 < n; ++i) {
        if (!(t[i] <= t[i + 1])) return false;
    }
    return true;
}

// ---- AVX2, where the running processor has it --------------------------------------------------

// The lanes of eight ids that hold one of K wanted ids, as the low eight bits.
template <std::size_t K>
struct Avx2Lanes {
    __m256i w[K];
    // The target attribute lets these functions use AVX2 in a module built without it; kernels_for
    // selects them only when the processor reports AVX2.
    __attribute__((target("avx2"))) explicit Avx2Lanes(const TokenId* wanted) {
        for (std::size_t j = 0; j < K; ++j) w[j] = _mm256_set1_epi32(static_cast<int>(wanted[j]));
    }
    __attribute__((target("avx2"))) std::uint32_t operator()(__m256i v) const {
        __m256i m = _mm256_cmpeq_epi32(v, w[0]);
        for (std::size_t j = 1; j < K; ++j) m = _mm256_or_si256(m, _mm256_cmpeq_epi32(v, w[j]));
        return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
    }
};

template <std::size_t K>
__attribute__((target("avx2"))) std::size_t avx2_find_any(const TokenId* ids, std::size_t from, std::size_t to,
                                                          const TokenId* wanted) {
    const Avx2Lanes<K> matches(wanted);
    std::size_t p = from;
    // Thirty-two ids per step, with the four eight-lane masks at bits 0, 8, 16 and 24.
    for (; p + 32 <= to; p += 32) {
        const auto* v = reinterpret_cast<const __m256i*>(ids + p);
        const std::uint32_t m = matches(_mm256_loadu_si256(v)) | matches(_mm256_loadu_si256(v + 1)) << 8 |
                                matches(_mm256_loadu_si256(v + 2)) << 16 | matches(_mm256_loadu_si256(v + 3)) << 24;
        if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
    }
    for (; p + 8 <= to; p += 8) {
        const std::uint32_t m = matches(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + p)));
        if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
    }
    // The same overlapping tail as SSE2, over eight lanes. For example, with to - p = 5 the mask
    // is shifted right by 3.
    if (p < to && to - from >= 8) {
        const std::uint32_t m =
            matches(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + to - 8))) >> (8 - (to - p));
        return m != 0 ? p + static_cast<std::size_t>(std::countr_zero(m)) : to;
    }
    return plain_find_any(ids, p, to, wanted, K);
}

template <std::size_t K>
__attribute__((target("avx2"))) std::size_t avx2_find_all(const TokenId* ids, std::size_t from, std::size_t to,
                                                          const TokenId* wanted, std::size_t* out, std::size_t cap) {
    const Avx2Lanes<K> matches(wanted);
    std::size_t n = 0, p = from;
    for (; p + 32 <= to && n < cap; p += 32) {
        const auto* v = reinterpret_cast<const __m256i*>(ids + p);
        const std::uint32_t m = matches(_mm256_loadu_si256(v)) | matches(_mm256_loadu_si256(v + 1)) << 8 |
                                matches(_mm256_loadu_si256(v + 2)) << 16 | matches(_mm256_loadu_si256(v + 3)) << 24;
        n = append_lanes(m, p, out, n, cap);
    }
    for (; p + 8 <= to && n < cap; p += 8) {
        n = append_lanes(matches(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + p))), p, out, n, cap);
    }
    if (p < to && n < cap && to - from >= 8) {
        const std::uint32_t m =
            matches(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + to - 8))) >> (8 - (to - p));
        return append_lanes(m, p, out, n, cap);
    }
    return plain_find_all(ids, p, to, wanted, K, out, n, cap);
}

__attribute__((target("avx2"))) inline std::uint32_t avx2_bitmap_lanes(__m256i v, __m256i lo, __m256i hi) {
    // blendv picks by the top bit of each byte; since high_half is all ones or all zeros per lane,
    // whole lanes take hi or lo.
    const __m256i high_half = _mm256_srai_epi32(_mm256_slli_epi32(v, 26), 31);
    const __m256i word = _mm256_blendv_epi8(lo, hi, high_half);
    // AVX2 has the per-lane variable shift that SSE2 lacks: it brings bit (id & 31) of the word
    // down to bit 0.
    const __m256i bits = _mm256_srlv_epi32(word, _mm256_and_si256(v, _mm256_set1_epi32(31)));
    const __m256i clear = _mm256_cmpeq_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(1)), _mm256_setzero_si256());
    return ~static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(clear))) & 0xffu;
}

__attribute__((target("avx2"))) std::size_t avx2_find_bitmap(const TokenId* ids, std::size_t from, std::size_t to,
                                                             std::uint64_t bitmap) {
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(bitmap)));
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(bitmap >> 32)));
    std::size_t p = from;
    // Sixteen ids per step; the rest goes to the SSE2 search, which takes eight at a time and then
    // loops.
    for (; p + 16 <= to; p += 16) {
        const auto* v = reinterpret_cast<const __m256i*>(ids + p);
        const std::uint32_t m = avx2_bitmap_lanes(_mm256_loadu_si256(v), lo, hi) |
                                avx2_bitmap_lanes(_mm256_loadu_si256(v + 1), lo, hi) << 8;
        if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
    }
    return sse2_find_bitmap(ids, p, to, bitmap);
}

__attribute__((target("avx2"))) bool avx2_nondecreasing(const double* t, std::size_t n) {
    if (n == 0) return true;
    if (!ends_finite(t, n)) return false;
    std::size_t i = 0;
    // Each block tests the sixteen pairs that end at t[i + 16], four per compare. _CMP_LE_OQ is
    // ordered, so a NaN fails its pair.
    while (i + 16 < n) {
        __m256d ok = _mm256_cmp_pd(_mm256_loadu_pd(t + i), _mm256_loadu_pd(t + i + 1), _CMP_LE_OQ);
        for (std::size_t j = 4; j < 16; j += 4) {
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_loadu_pd(t + i + j), _mm256_loadu_pd(t + i + j + 1),
                                                 _CMP_LE_OQ));
        }
        if (_mm256_movemask_pd(ok) != 0xf) return false;
        i += 16;
    }
    // The SSE2 test finishes the remaining pairs, from t[i] to t[n - 1]. It tests the finiteness
    // of its own ends again, and those lie between the two ends already checked.
    return sse2_nondecreasing(t + i, n - i);
}

#endif  // BRENLOX_X86

// ---- dispatch ----------------------------------------------------------------------------------

using FindAny = std::size_t (*)(const TokenId*, std::size_t, std::size_t, const TokenId*);
using FindAll = std::size_t (*)(const TokenId*, std::size_t, std::size_t, const TokenId*, std::size_t*, std::size_t);

struct Kernels {
    FindAny find_any[kDirectSearchIds];  // entry k - 1 compares k ids
    FindAll find_all[kDirectSearchIds];
    std::size_t (*find_bitmap)(const TokenId*, std::size_t, std::size_t, std::uint64_t);
    bool (*nondecreasing)(const double*, std::size_t);
};

// The pack expands K + 1 for K in 0 .. kDirectSearchIds - 1, so entry k - 1 is the kernel
// instantiated for k ids.
template <template <std::size_t> class Impl, std::size_t... K>
constexpr Kernels make_kernels(auto find_bitmap, auto nondecreasing, std::index_sequence<K...>) {
    return Kernels{{&Impl<K + 1>::run...}, {&Impl<K + 1>::all...}, find_bitmap, nondecreasing};
}

template <std::size_t K>
struct PlainAny {
    static std::size_t run(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* w) {
        return plain_find_any(ids, from, to, w, K);
    }
    static std::size_t all(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* w, std::size_t* out,
                           std::size_t cap) {
        // The count starts at 0, since each call fills out from its beginning.
        return plain_find_all(ids, from, to, w, K, out, 0, cap);
    }
};

constexpr Kernels kPlain =
    make_kernels<PlainAny>(&plain_find_bitmap, &plain_nondecreasing, std::make_index_sequence<kDirectSearchIds>{});

#ifdef BRENLOX_X86
template <std::size_t K>
struct Sse2Any {
    static std::size_t run(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* w) {
        return sse2_find_any<K>(ids, from, to, w);
    }
    static std::size_t all(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* w, std::size_t* out,
                           std::size_t cap) {
        return sse2_find_all<K>(ids, from, to, w, out, cap);
    }
};
template <std::size_t K>
struct Avx2Any {
    static std::size_t run(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* w) {
        return avx2_find_any<K>(ids, from, to, w);
    }
    static std::size_t all(const TokenId* ids, std::size_t from, std::size_t to, const TokenId* w, std::size_t* out,
                           std::size_t cap) {
        return avx2_find_all<K>(ids, from, to, w, out, cap);
    }
};
constexpr Kernels kSse2 =
    make_kernels<Sse2Any>(&sse2_find_bitmap, &sse2_nondecreasing, std::make_index_sequence<kDirectSearchIds>{});
constexpr Kernels kAvx2 =
    make_kernels<Avx2Any>(&avx2_find_bitmap, &avx2_nondecreasing, std::make_index_sequence<kDirectSearchIds>{});
#endif

// Plain is always honoured. On x86, Best takes AVX2 when the processor has it, and every other
// case takes SSE2. __builtin_cpu_init must run before __builtin_cpu_supports when this is called
// during static initialisation, as it is for g_kernels.
const Kernels& kernels_for(SearchLoops loops) {
    if (loops == SearchLoops::Plain) return kPlain;
#ifdef BRENLOX_X86
    __builtin_cpu_init();
    if (loops == SearchLoops::Best && __builtin_cpu_supports("avx2")) return kAvx2;
    return kSse2;
#else
    return kPlain;
#endif
}

// Read on every search; the module runs on threads that hold the interpreter lock, so a
// plain variable serves.
ScanOptions g_options;
// Chosen as the module loads; set_scan_options replaces it.
const Kernels* g_kernels = &kernels_for(SearchLoops::Best);

const Kernels& kernels() {
    return *g_kernels;
}

}  // namespace

ScanOptions scan_options() {
    return g_options;
}

// The kernels are chosen again together with the options, so every later search uses the loops the
// options ask for.
void set_scan_options(ScanOptions options) {
    g_options = options;
    g_kernels = &kernels_for(options.loops);
}

std::size_t find_next_in_bitmap(const TokenId* ids, std::size_t from, std::size_t to, std::uint64_t bitmap) {
    // An empty or inverted range returns to before any kernel runs, so the kernels' to - from
    // never wraps around.
    if (from >= to) return to;
    return kernels().find_bitmap(ids, from, to, bitmap);
}

std::size_t find_next_of(const TokenId* ids, std::size_t from, std::size_t to, std::span<const TokenId> wanted) {
    if (from >= to || wanted.empty()) return to;
    // Up to kDirectSearchIds ids, the kernel made for exactly that many compares each position
    // directly.
    if (wanted.size() <= kDirectSearchIds) return kernels().find_any[wanted.size() - 1](ids, from, to, wanted.data());
    // Many ids: the bitmap finds the positions that may hold one, and each is then confirmed.
    std::uint64_t bitmap = 0;
    // The bitmap kernels test bit id & 63, so distinct ids may share a bit; the bitmap narrows the
    // search and the loop below confirms each candidate.
    for (TokenId id : wanted) bitmap |= token_bitmap_bit(id);
    // A candidate whose id is not in the list is skipped, and the bitmap search resumes one past
    // it.
    for (std::size_t p = from;; ++p) {
        p = find_next_in_bitmap(ids, p, to, bitmap);
        if (p == to) return to;
        for (TokenId id : wanted) {
            if (ids[p] == id) return p;
        }
    }
}

std::size_t find_all_of(const TokenId* ids, std::size_t from, std::size_t to, std::span<const TokenId> wanted,
                        std::size_t* out, std::size_t cap) {
    // Returns the number of positions written to out; nothing is written for an empty range, an
    // empty list or cap 0.
    if (from >= to || wanted.empty() || cap == 0) return 0;
    if (wanted.size() <= kDirectSearchIds) {
        return kernels().find_all[wanted.size() - 1](ids, from, to, wanted.data(), out, cap);
    }
    std::size_t n = 0;
    // More ids than the direct kernels take: repeated find_next_of calls, each from one past the
    // last hit, until cap positions are held or the range ends.
    for (std::size_t p = from; n < cap; ++p) {
        p = find_next_of(ids, p, to, wanted);
        if (p == to) break;
        out[n++] = p;
    }
    return n;
}

bool times_nondecreasing(const double* times, std::size_t n) {
    // The loops chosen by the current options: plain, SSE2 or AVX2.
    return kernels().nondecreasing(times, n);
}

}  // namespace brenlox
