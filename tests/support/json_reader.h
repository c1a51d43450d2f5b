// A strict reader of one JSON text (RFC 8259), for the tests and the fuzz
// targets that check what the program writes as JSON: every string must be
// well-formed UTF-8 with its control characters escaped, every escape and
// number well-formed, no key twice in an object, nothing after the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortak::test_support {

// One parsed value. Only the fields that its kind uses are filled and the others keep their
// defaults. In an object, keys[i] names items[i], so the two vectors must grow together.
struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    bool integral = false;       // a number without fraction or exponent that fits 64 bits
    long long integer = 0;       // its value
    std::string text;            // a string's characters in UTF-8; a number as written
    std::vector<JsonValue> items;        // of an array; of an object, its values
    std::vector<std::string> keys;       // of an object, in order

    // The member of an object with that key, or nullptr.
    const JsonValue* get(std::string_view key) const {
        // A value that is no object has no keys, so the search finds nothing and gives nullptr.
        // The pointer leads into items and is good only as long as that vector is not changed.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
    bool is_null() const { return kind == Kind::null; }
};

// A recursive descent over the text with one position, at_, that only moves forward. Each read_
// function for a kind of value starts with at_ on the first character of its construct and, on
// success, leaves it just past the last one. A reader serves for one text, as neither at_ nor
// error_ is ever reset.
class JsonReader {
public:
    // Only a view is kept: the characters must outlive the reader.
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The whole text as one value; false with the reason in error().
    bool read(JsonValue& value) {
        // The value should be a fresh one, because strings, keys and items are appended to what it
        // holds. After a failure it may be partly filled.
        skip_blanks();
        if (!read_value(value, 0)) return false;
        skip_blanks();
        // For "{} {}" the first object ends at byte 2, the blank is skipped, and the reader fails
        // here at byte 3.
        if (at_ != text_.size()) return fail("text after the value");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        // The first reason is kept, so a caller that fails again after an inner function has
        // failed does not hide the more exact message.
        if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
        return false;
    }
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Moves on only when the character matches, which lets the callers use it for optional parts
    // such as a sign or an exponent.
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view word) {
        // Near the end substr gives fewer characters, so "tru" differs from "true" and is refused
        // without reading past the text. Letters that follow a whole word are left for the caller,
        // which finds no comma, bracket or end there.
        if (text_.substr(at_, word.size()) != word) return fail("an unknown word");
        at_ += word.size();
        return true;
    }

    bool read_value(JsonValue& value, int depth) {
        // Bounds the recursion, so that a long run of "[" ends in an error and does not use up the
        // stack. The outermost value has depth 0, so 65 arrays may stand one within the other, but
        // the innermost must be empty.
        if (depth > 64) return fail("too deep");
        if (at_ >= text_.size()) return fail("no value");
        switch (text_[at_]) {
            case '{': return read_object(value, depth);
            case '[': return read_array(value, depth);
            case '"': value.kind = JsonValue::Kind::string; return read_string(value.text);
            case 't': value.kind = JsonValue::Kind::boolean; value.boolean = true; return take_word("true");
            case 'f': value.kind = JsonValue::Kind::boolean; value.boolean = false; return take_word("false");
            case 'n': value.kind = JsonValue::Kind::null; return take_word("null");
            // Any other character is tried as a number; "+" or "]" then fails there with "no
            // value".
            default: return read_number(value);
        }
    }

    bool read_object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::object;
        ++at_;
        skip_blanks();
        // The empty object is settled before the loop. Inside the loop a key must follow, so the
        // comma in {"a":1,} leads to "no key".
        if (take('}')) return true;
        for (;;) {
            skip_blanks();
            std::string key;
            if (at_ >= text_.size() || text_[at_] != '"') return fail("no key");
            if (!read_string(key)) return false;
            if (value.get(key) != nullptr) return fail("the key \"" + key + "\" twice");
            skip_blanks();
            if (!take(':')) return fail("no colon");
            skip_blanks();
            JsonValue member;
            if (!read_value(member, depth + 1)) return false;
            // Key and value are added together once the value has been read whole, which keeps
            // keys and items equally long even when a member fails.
            value.keys.push_back(std::move(key));
            value.items.push_back(std::move(member));
            skip_blanks();
            if (take('}')) return true;
            if (!take(',')) return fail("no comma in an object");
        }
    }

    bool read_array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::array;
        ++at_;
        skip_blanks();
        if (take(']')) return true;
        for (;;) {
            skip_blanks();
            // A new item each time, since read_value does not clear what it is given.
            JsonValue item;
            // After a comma a value is required: in "[1,]" the "]" comes here and is refused.
            if (!read_value(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
            skip_blanks();
            if (take(']')) return true;
            if (!take(',')) return fail("no comma in an array");
        }
    }

    // Passes over a run of digits; false when there is none, which is how "1." and "1e" are found
    // out.
    bool digits() {
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > from;
    }

    bool read_number(JsonValue& value) {
        value.kind = JsonValue::Kind::number;
        const std::size_t from = at_;
        take('-');
        // A zero must be the whole integer part: "0" and "-0.5" pass, "01" does not. Other numbers
        // need at least one digit here.
        if (take('0')) {
            if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') return fail("a leading zero");
        } else if (!digits()) {
            return fail("no value");
        }
        bool whole = true;
        if (take('.')) {
            whole = false;
            if (!digits()) return fail("no digits after the point");
        }
        if (take('e') || take('E')) {
            whole = false;
            // At most one sign is taken; a second one is no digit and fails on the next line.
            if (!take('+')) take('-');
            if (!digits()) return fail("no digits in the exponent");
        }
        value.text = std::string(text_.substr(from, at_ - from));
        // Eighteen characters, the sign included, stay below the limit of long long (about
        // 9.2e18), so std::stoll cannot throw. A longer number is still accepted, but only its
        // text is kept and integral stays false.
        if (whole && value.text.size() <= 18) {
            value.integral = true;
            value.integer = std::stoll(value.text);
        }
        return true;
    }

    // Writes one code point as one to four bytes: the lead byte tells the length and each later
    // byte carries six bits. U+20AC gives E2 82 AC. Surrogates must not come here; read_string
    // joins or refuses them first.
    static void append_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool read_hex4(std::uint32_t& unit) {
        // Checked once for the four digits, so the loop can read without looking for the end.
        if (at_ + 4 > text_.size()) return fail("a short \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            unit <<= 4;
            if (h >= '0' && h <= '9') unit |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') unit |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') unit |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return fail("a bad \\u escape");
        }
        return true;
    }

    // A raw character of the string: it must be well-formed UTF-8, decoded
    // here from its value (an overlong form, a surrogate or a value past
    // U+10FFFF is not).
    bool read_raw_character(std::string& out) {
        // The caller has made sure that a character is there and that it is neither a quote nor a
        // backslash.
        const auto first = static_cast<unsigned char>(text_[at_]);
        int more = 0;
        std::uint32_t c = 0;
        if (first < 0x80) {
            if (first < 0x20) return fail("a control character in a string");
            out += static_cast<char>(first);
            ++at_;
            return true;
        }
        // The lead byte tells how many bytes follow and gives the top bits of the value. A
        // continuation byte (80 to BF) or a byte from F8 up, such as a Latin-1 FC, matches none of
        // the three forms.
        if ((first & 0xE0) == 0xC0) more = 1, c = first & 0x1Fu;
        else if ((first & 0xF0) == 0xE0) more = 2, c = first & 0x0Fu;
        else if ((first & 0xF8) == 0xF0) more = 3, c = first & 0x07u;
        else return fail("a byte that begins no UTF-8 character");
        if (at_ + static_cast<std::size_t>(more) >= text_.size()) return fail("a UTF-8 character cut short");
        for (int i = 1; i <= more; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + static_cast<std::size_t>(i)]);
            if ((next & 0xC0) != 0x80) return fail("a UTF-8 character cut short");
            c = (c << 6) | (next & 0x3Fu);
        }
        // The least value that needs each length, indexed by the number of following bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong; ED A0 80 gives D800, a surrogate;
        // F4 90 80 80 gives 110000, past the last code point.
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return fail("a malformed UTF-8 character");
        out.append(text_.data() + at_, static_cast<std::size_t>(more) + 1);
        at_ += static_cast<std::size_t>(more) + 1;
        return true;
    }

    // Appends to out the decoded string whose opening quote is at at_. Both keys and string values
    // come through here, so the same rules hold for both.
    bool read_string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= text_.size()) return fail("a string without its end");
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c != '\\') {
                if (!read_raw_character(out)) return false;
                continue;
            }
            ++at_;
            if (at_ >= text_.size()) return fail("an escape cut short");
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!read_hex4(unit)) return false;
                    // A low surrogate is good only as the second half of a pair, and that half is
                    // consumed below together with its high one.
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a lone low surrogate");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        std::uint32_t low = 0;
                        // The second escape must follow at once. The tests run from left to right,
                        // so read_hex4 is reached only after a backslash and a "u".
                        if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return fail("a lone high surrogate");
                        // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600
                        // (hexadecimal).
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, unit);
                    break;
                }
                default: return fail("an unknown escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

// The lines of a JSON Lines text, each read as one value; false with the
// reason (and the line's number, from 1) when a line is not one, or the
// text does not end with a line end.
inline bool read_json_lines(std::string_view text, std::vector<JsonValue>& values, std::string& error) {
    // An empty text gives no values and true. After a failure the values of the lines before the
    // bad one remain.
    values.clear();
    std::size_t at = 0, number = 0;
    while (at < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            error = "line " + std::to_string(number) + " has no line end";
            return false;
        }
        JsonReader reader(text.substr(at, end - at));
        JsonValue value;
        // An empty line is refused too, as the reader finds no value in it. A CR before the line
        // end passes, because it counts as a blank.
        if (!reader.read(value)) {
            error = "line " + std::to_string(number) + ": " + reader.error();
            return false;
        }
        values.push_back(std::move(value));
        at = end + 1;
    }
    return true;
}

// The characters a byte string stands for in what the program writes as
// JSON, decoded the slow way: at each place the well-formed UTF-8 character
// that begins there, by its value, else the byte as a Latin-1 character; as
// UTF-8.
inline std::string characters_of(std::string_view bytes) {
    std::string out;
    auto put = [&out](std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    // Each round moves on by a whole character or by a single byte, so the loop ends on malformed
    // input as well.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        bool taken = false;
        for (std::size_t n = 2; n <= 4 && !taken && b >= 0x80; ++n) {
            // Longer forms would run past the end too, so no further length is tried.
            if (i + n > bytes.size()) break;
            const unsigned lead_bits = 7 - static_cast<unsigned>(n);
            // For n = 2 the byte is shifted by 5 and must be 7 - 1 = 6, binary 110; for n = 3 the
            // shift is 4 and the result 14; for n = 4 it is 3 and 30.
            if ((static_cast<unsigned>(b) >> lead_bits) != (0xFFu >> lead_bits) - 1) continue;  // 110xxxxx, 1110xxxx, 11110xxx
            std::uint32_t c = b & ((1u << lead_bits) - 1);
            bool continued = true;
            for (std::size_t k = 1; k < n; ++k) {
                const auto next = static_cast<unsigned char>(bytes[i + k]);
                continued = continued && (next >> 6) == 2;
                c = (c << 6) | (next & 0x3Fu);
            }
            const std::uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
            // The same limits as in read_raw_character, but a miss is no error here: the lead byte
            // falls back to Latin-1.
            if (continued && c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
                put(c);
                i += n;
                taken = true;
            }
        }
        if (!taken) {
            // Plain ASCII arrives here as well as bytes that begin no good character. A lone FC
            // becomes U+00FC, written C3 BC; of a cut E2 82 each byte becomes a character of its
            // own.
            put(b);
            ++i;
        }
    }
    return out;
}

}  // namespace vortak::test_support
