#pragma once
// Walks the members of a hook table (a plain struct of std::function and
// function-pointer slots, with perhaps a few plain values) without naming
// them, so a slot added to the struct is checked without a change here.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace slotcheck {

// Converts to any member type: counts the members an aggregate takes.
struct AnyMember {
    template <class T>
    operator T() const;  // never defined: used in unevaluated braces only
};

template <class T, class... A>
constexpr size_t MemberCount()
{
    if constexpr (requires { T{A{}..., AnyMember{}}; }) {
        return MemberCount<T, A..., AnyMember>();
    } else {
        return sizeof...(A);
    }
}

template <class T>
struct IsStdFunction : std::false_type {
};
template <class R, class... A>
struct IsStdFunction<std::function<R(A...)>> : std::true_type {
};

// Calls visit(index, filled) for each slot member; other members are not
// slots and are passed over (their index still counts).
template <class M, class V>
void VisitMember(size_t index, const M& m, V& visit)
{
    if constexpr (IsStdFunction<M>::value) {
        visit(index, static_cast<bool>(m));
    } else if constexpr (std::is_pointer_v<M>) {
        visit(index, m != nullptr);
    }
}

template <class T, class V>
void ForEachSlot(const T& s, V visit)
{
    constexpr size_t n = MemberCount<T>();
    static_assert(n >= 1 && n <= 8, "a hook table of 1 to 8 members: add a case below");
    size_t i = 0;
    auto one = [&](const auto&... m) { (VisitMember(i++, m, visit), ...); };
    if constexpr (n == 1) {
        const auto& [a] = s;
        one(a);
    } else if constexpr (n == 2) {
        const auto& [a, b] = s;
        one(a, b);
    } else if constexpr (n == 3) {
        const auto& [a, b, c] = s;
        one(a, b, c);
    } else if constexpr (n == 4) {
        const auto& [a, b, c, d] = s;
        one(a, b, c, d);
    } else if constexpr (n == 5) {
        const auto& [a, b, c, d, e] = s;
        one(a, b, c, d, e);
    } else if constexpr (n == 6) {
        const auto& [a, b, c, d, e, f] = s;
        one(a, b, c, d, e, f);
    } else if constexpr (n == 7) {
        const auto& [a, b, c, d, e, f, g] = s;
        one(a, b, c, d, e, f, g);
    } else {
        const auto& [a, b, c, d, e, f, g, h] = s;
        one(a, b, c, d, e, f, g, h);
    }
}

}  // namespace slotcheck
