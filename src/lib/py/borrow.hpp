// Per-object borrow flags: a method that changes its object holds it exclusively for the
// whole call, a read holds it shared; Python code run by a conversion that re-enters the
// same object is refused instead of seeing it half-changed.
#pragma once

#include "lib/py/errors.hpp"

namespace brenlox::py {

struct BorrowFlag {
    Py_ssize_t state = 0;  // > 0: shared holders; -1: held exclusively
};

class SharedBorrow {
public:
    explicit SharedBorrow(BorrowFlag& flag) : flag_(flag) {
        if (flag_.state < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
        ++flag_.state;
    }
    ~SharedBorrow() { --flag_.state; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
        if (flag_.state != 0) raise(PyExc_RuntimeError, "Already borrowed");
        flag_.state = -1;
    }
    ~ExclusiveBorrow() { flag_.state = 0; }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

}  // namespace brenlox::py
