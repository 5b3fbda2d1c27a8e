// A value of at most 255 bytes of UTF-8 text, made from text or a number and read back as a
// number. Numbers use "." whatever the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::ini {

class IniText {
public:
    static constexpr std::size_t kMaxBytes = 255;

    IniText(std::string_view text);  // cut at a character boundary
    IniText(const char* text) : IniText(std::string_view(text)) {}
    explicit IniText(char c) : IniText(std::string_view(&c, 1)) {}
    explicit IniText(double value);  // as "%15e"
    explicit IniText(float value);   // as "%7e"
    explicit IniText(std::int16_t value);
    explicit IniText(std::int32_t value);

    const std::string& str() const { return text_; }
    double ToDouble() const;
    float ToFloat() const { return static_cast<float>(ToDouble()); }
    std::int32_t ToLong() const;
    std::int16_t ToShort() const { return static_cast<std::int16_t>(ToLong()); }

private:
    std::string text_;
};

}  // namespace kv::ini
