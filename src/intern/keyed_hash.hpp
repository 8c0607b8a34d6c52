// Keyed 64-bit hash for every hash map of the program; keys come from the OS once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brenlox {

struct HashKeys {
    std::uint64_t k0;
    std::uint64_t k1;
};

// Keys drawn from the operating system's random source on first use.
const HashKeys& process_hash_keys();

// A fresh pair of keys for one new map, derived from the process keys and a counter,
// so that no two maps of a process probe alike.
HashKeys fresh_hash_keys();

namespace detail {

inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
    __extension__ using u128 = unsigned __int128;
    const u128 r = static_cast<u128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr std::uint64_t kMulA = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kMulB = 0xd6e8feb86659fd93ULL;

}  // namespace detail

// Hash of a byte string. Folded 128-bit multiplies over 16-byte blocks; the tail is read
// with overlapping loads so that no byte is read twice into different lanes by accident.
inline std::uint64_t keyed_hash_bytes(const void* data, std::size_t n, const HashKeys& k) {
    using namespace detail;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t s = k.k0 ^ (static_cast<std::uint64_t>(n) * kMulA);
    std::uint64_t a = 0, b = 0;
    if (n <= 16) {
        if (n >= 8) {
            a = load64(p);
            b = load64(p + n - 8);
        } else if (n >= 4) {
            a = load32(p);
            b = load32(p + n - 4);
        } else if (n > 0) {
            a = (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[n / 2]) << 8) |
                p[n - 1];
        }
    } else {
        std::size_t left = n;
        while (left > 16) {
            s = fold_mul(load64(p) ^ k.k1, load64(p + 8) ^ s);
            p += 16;
            left -= 16;
        }
        a = load64(p + left - 16);
        b = load64(p + left - 8);
    }
    s = fold_mul(a ^ k.k1, b ^ s);
    return fold_mul(s ^ k.k0, kMulB ^ k.k1);
}

inline std::uint64_t keyed_hash_bytes(std::string_view s, const HashKeys& k) {
    return keyed_hash_bytes(s.data(), s.size(), k);
}

// Hash of one 64-bit word (token ids, index pairs).
inline std::uint64_t keyed_hash_u64(std::uint64_t x, const HashKeys& k) {
    using namespace detail;
    return fold_mul(fold_mul(x ^ k.k0, kMulA ^ k.k1) ^ x, kMulB ^ k.k0);
}

}  // namespace brenlox
