// Making room in a vector before a change, so that the change itself cannot fail.
#pragma once

#include <algorithm>
#include <cstddef>

namespace brenlox {

// Room for `extra` more elements, growing geometrically so that appends one at a time stay
// linear overall. After it, `extra` push_backs of nothrow-movable elements cannot throw.
template <class V>
void reserve_more(V& v, std::size_t extra) {
    if (v.capacity() - v.size() >= extra) return;
    v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
}

}  // namespace brenlox
