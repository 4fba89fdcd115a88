#pragma once
// XCB replies owned by a unique_ptr that frees them.

#include <cstdlib>
#include <memory>

namespace zem::screen::detail {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

template <typename T>
Reply<T> Own(T* p)
{
    return Reply<T>(p, &free);
}

}  // namespace zem::screen::detail
