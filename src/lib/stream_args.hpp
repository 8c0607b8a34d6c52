// Converting a Python stream (tokens, times, optional values) and running the matcher on
// one: shared by every entry point that takes a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/run.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"

namespace brenlox::lib {

// An interned stream owned by the caller.
struct InternedStream {
    std::vector<TokenId> token_ids;
    std::vector<double> times;
    std::optional<std::vector<double>> values;

    StreamView view() const {
        return {token_ids.data(), times.data(), values ? values->data() : nullptr, token_ids.size()};
    }
};

// A converted token list that is not all interned yet. Tokens the table already knows were
// looked up during the conversion (a lookup changes nothing); the others wait, held by
// strong references, until the call has passed its checks. Each str object new to the
// table is held once, however often the list repeats it.
struct TokenDraft {
    // The id of every known token; at a new token's position, its index in new_tokens.
    std::vector<TokenId> ids;
    // Bit i (of word i / 64) set: position i holds a new token.
    std::vector<std::uint64_t> new_positions;
    // The distinct new str objects, in the order of their first position.
    std::vector<py::Ref> new_tokens;
};

// A sequence of str (not a str itself); a refused item raises and interns nothing.
TokenDraft convert_token_list(PyObject* o);

// Interns the draft's new tokens under one lock, in list order, and returns all ids.
std::vector<TokenId> intern_draft(TokenDraft&& draft);

struct ConvertedStream {
    TokenDraft tokens;
    std::vector<double> times;
    std::optional<std::vector<double>> values;
};

// Converts tokens, times and values at the given parameter indices, in that order.
ConvertedStream convert_stream(const py::Args& a, std::size_t tokens, std::size_t times, std::size_t values);

// Checks the lengths, then interns the new tokens (one lock, in stream order).
InternedStream intern_stream(ConvertedStream&& s);

// The matcher's working memory for one call. One scratch is kept for the process and lent
// to the call that runs; a call that starts while it is lent (Python code run from a
// signal handler during a run) gets a fresh one.
class ScratchLease {
public:
    ScratchLease();
    ~ScratchLease();
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    MatchScratch& get() { return *scratch_; }

private:
    MatchScratch* scratch_;
    bool owned_;
};

// A RunControl that polls Python's pending signals (Ctrl-C ends the run).
RunControl python_run_control();

}  // namespace brenlox::lib
