// A text of bounded length stored in place: the fields of a game record and
// the move texts. Storing a longer value keeps its first characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vortak {

template <std::size_t Capacity>
struct FixedText {
    static_assert(Capacity < 256);
    std::uint8_t len = 0;
    char chars[Capacity] = {};

    FixedText() = default;
    FixedText(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose

    void assign(std::string_view text) {
        len = static_cast<std::uint8_t>(text.size() < Capacity ? text.size() : Capacity);
        if (len != 0) std::memcpy(chars, text.data(), len);
    }
    void clear() { len = 0; }
    bool empty() const { return len == 0; }
    std::size_t size() const { return len; }
    static constexpr std::size_t capacity() { return Capacity; }
    std::string_view view() const { return {chars, len}; }
    // The bound restated, which the length always keeps, so that the
    // compiler does not take the copy for one past the end.
    std::string str() const { return std::string(chars, len < Capacity ? len : Capacity); }
    char operator[](std::size_t i) const { return chars[i]; }
    void push_back(char c) {
        if (len < Capacity) chars[len++] = c;
    }
    void append(std::string_view text) {
        for (char c : text) push_back(c);
    }
    friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }
};

}  // namespace vortak
