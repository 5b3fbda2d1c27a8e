// A provider's message resource library for the tests, in English.
#include <algorithm>
#include <string_view>

namespace {

// An unknown id gives an empty view, which the export below reports as length 0.
std::u16string_view text(unsigned id)
{
    switch (id) {
    case 1000: return u"Valve %1!d! of %2!s! failed";
    case 1001: return u"Plain message";
    default: return {};
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int LoadResourceString(unsigned id, char16_t* buffer, int bufferChars)
{
    const auto t = text(id);
    if (t.empty() || bufferChars <= 0)
        return 0;
    // One place is kept for the terminating zero: with bufferChars 6, "Plain message" is cut to
    // "Plain" and 5 is returned.
    const auto n = std::min<std::size_t>(t.size(), static_cast<std::size_t>(bufferChars - 1));
    std::copy_n(t.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
