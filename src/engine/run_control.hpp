// How a long run lets its caller interrupt it (Ctrl-C) without the core knowing Python.
#pragma once

#include <cstdint>

namespace brenlox {

// Thrown out of a run when the caller's poll asks it to stop; the caller has already
// recorded why (for Python: the pending KeyboardInterrupt).
struct RunCancelled {};

struct RunControl {
    // Returns true when the run must stop. Null: never.
    bool (*should_stop)(void* context) = nullptr;
    void* context = nullptr;

    // Called once per unit of work (a search state, a scanned position); polls every 2^15.
    void tick() {
        if ((++ticks_ & 0x7fff) == 0) poll();
    }

    // Counts n units at once, for one step that did the work of many.
    void tick(std::uint64_t n) {
        const std::uint64_t before = ticks_;
        ticks_ += n;
        if ((before >> 15) != (ticks_ >> 15)) poll();
    }

    // Polls now; for loops that call it once per large block of work.
    void poll() {
        if (should_stop != nullptr && should_stop(context)) throw RunCancelled{};
    }

private:
    std::uint64_t ticks_ = 0;
};

}  // namespace brenlox
