// FormatMessage with FORMAT_MESSAGE_FROM_STRING and an argument array, made type-safe: the
// arguments are typed values, and the formatter never reads past them.
//
// Inserts: %1 to %99, optionally followed by a printf format between "!"s:
// "%1!s!", "%2!lu!", "%1!08lX!", "%3!-10.3s!". %N alone is %N!s!. The format is
// [flags -+ #0][width][.precision][size h hh l ll L I I32 I64 w][type c C d i o u x X
// e E f F g G a A p s S]. As on 32-bit Windows, no size and "l" mean 32 bits, "h" 16,
// "hh" 8, "ll", "I64" and "I" 64. Width and precision are at most 1024; "*" is not taken.
// Strings of either encoding fit s, S, hs, ls and ws; width and precision count characters
// (code points), so a string is never cut inside a character.
//
// Escapes: %0 ends the output there, %n gives "\r\n", %r "\r", %t a tab, %b a blank, and
// any other character after "%" stands for itself ("%%", "%.", "%!"); a "%" at the very
// end is dropped. Line breaks in the text are kept as they are.
//
// Errors are shown in place of the insert and formatting goes on:
//   "[missing %N]"      the argument N is not there;
//   "[bad <insert>]"    the insert as written, e.g. "[bad %2!d!]", when the argument's type
//                       does not fit the format (a string for d, a number for s, a null
//                       string) or the format itself is not valid or not closed.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kv::text {

class FormatArg {
public:
    using Value = std::variant<std::monostate, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t,
                               double, std::string_view, std::u16string_view, const void*>;

    template <std::integral T>
    FormatArg(T v) : value_(fromIntegral(v))
    {
    }
    FormatArg(double v) : value_(v) {}
    // A null string is kept as "no value" and formats as an error.
    FormatArg(const char* s) : value_(s ? Value(std::string_view(s)) : Value()) {}
    FormatArg(const char16_t* s) : value_(s ? Value(std::u16string_view(s)) : Value()) {}
    FormatArg(std::string_view s) : value_(s) {}
    FormatArg(std::u16string_view s) : value_(s) {}
    FormatArg(const std::string& s) : value_(std::string_view(s)) {}
    FormatArg(const std::u16string& s) : value_(std::u16string_view(s)) {}
    FormatArg(const void* p) : value_(p) {}

    const Value& value() const { return value_; }

private:
    template <class T>
    static Value fromIntegral(T v)
    {
        if constexpr (std::is_signed_v<T>)
            return sizeof(T) <= 4 ? Value(static_cast<std::int32_t>(v)) : Value(static_cast<std::int64_t>(v));
        else
            return sizeof(T) <= 4 ? Value(static_cast<std::uint32_t>(v)) : Value(static_cast<std::uint64_t>(v));
    }

    Value value_;
};

// Arguments that are strings are views: they must outlive the call, as temporaries in the
// call expression do.
std::string formatMessage(std::string_view format, std::span<const FormatArg> args);
std::string formatMessage(std::string_view format, std::initializer_list<FormatArg> args);
std::u16string formatMessage(std::u16string_view format, std::span<const FormatArg> args);
std::u16string formatMessage(std::u16string_view format, std::initializer_list<FormatArg> args);

}  // namespace kv::text
