// Per-process hash keys from the operating system's random source.
#include "intern/keyed_hash.hpp"

#include <atomic>
#include <sys/random.h>

#include "types/errors.hpp"

namespace brenlox {

namespace {

// Fills the key bytes with getrandom, looping because one call may return fewer bytes than asked;
// a negative result throws rather than return partly filled keys.
HashKeys read_os_keys() {
    HashKeys keys{};
    auto* out = reinterpret_cast<unsigned char*>(&keys);
    std::size_t got = 0;
    while (got < sizeof keys) {
        const ssize_t r = getrandom(out + got, sizeof keys - got, 0);
        if (r < 0) {
            throw InternalError("could not read hash keys from the operating system's random source");
        }
        got += static_cast<std::size_t>(r);
    }
    return keys;
}

std::atomic<std::uint64_t> map_counter{0};

}  // namespace

const HashKeys& process_hash_keys() {
    // A function-local static is set up once, even with several threads; if read_os_keys throws,
    // it stays unset and the next call tries again.
    static const HashKeys keys = read_os_keys();
    return keys;
}

HashKeys fresh_hash_keys() {
    const HashKeys& base = process_hash_keys();
    // Relaxed order is enough because only a distinct n per call matters. Call n hashes inputs 2n
    // and 2n+1, so n = 3 uses 6 and 7, and no two calls share an input.
    const std::uint64_t n = map_counter.fetch_add(1, std::memory_order_relaxed);
    return HashKeys{keyed_hash_u64(2 * n, base), keyed_hash_u64(2 * n + 1, base)};
}

}  // namespace brenlox
