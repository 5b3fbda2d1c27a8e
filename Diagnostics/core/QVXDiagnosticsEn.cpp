// QVXDiagnosticsEn.DLL: the English language library of the log core, with the texts
// that the multiplexor loads by number.
#include <algorithm>
#include <string_view>

namespace {

std::u16string_view text(unsigned id)
{
    switch (id) {
    case 102: return u"The diagnostics multiplexer's queue overflowed; the newest messages were discarded.";
    case 103: return u"The diagnostics adaptor %s could not be created or started; it receives no messages.";
    default: return {};
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int LoadResourceString(unsigned id, char16_t* buffer, int bufferChars)
{
    const auto t = text(id);
    if (t.empty() || bufferChars <= 0)
        return 0;
    const auto n = std::min<std::size_t>(t.size(), static_cast<std::size_t>(bufferChars - 1));
    std::copy_n(t.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
