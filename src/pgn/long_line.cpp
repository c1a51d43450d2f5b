#include "pgn/long_line.h"

#include <algorithm>

#include "pgn/game_record.h"
#include "pgn/line_scan.h"
#include "pgn/tag_section.h"

namespace vortak::long_line {

namespace {

constexpr std::int16_t max_depth = 32767;
// A movetext line gives at most this many move tokens that matter: the
// game fails as too long at the next one, whatever came before the line.
constexpr int move_tokens_kept = 401;
// The characters of a token that a move keeps (8), or a failure names (10).
constexpr std::size_t token_chars = 10;
constexpr std::size_t value_prefix = 64;
constexpr std::size_t longest_name = 28;

bool is_separator(char c) { return c == ' ' || c == '.' || c == ','; }

// Whether the three bytes are a result mark other than "*".
bool is_mark(char a, char b, char c) {
    return (a == '1' && b == '-' && c == '0') || (a == '0' && b == '-' && c == '1') || (a == '1' && b == '/' && c == '2');
}

}  // namespace

bool movetext_keeps(FilterState& state, char c) {
    if (state.rest_of_line) return false;
    if (state.in_comment) {
        if (c == '}') state.in_comment = false;
        return false;
    }
    switch (c) {
        case '(':
            if (state.variation_depth < max_depth) ++state.variation_depth;
            state.dropped |= dropped_variation;
            return false;
        case ')':
            if (state.variation_depth > 0) --state.variation_depth;
            return false;
        case '{':
            state.in_comment = true;
            state.dropped |= dropped_comment;
            return false;
        case ';':
            state.rest_of_line = true;
            state.dropped |= dropped_comment;
            return false;
        case '}':
            return false;
        default:
            return state.variation_depth == 0;
    }
}

void TagPairScan::feed(char c) {
    switch (step_) {
        case Step::blanks:
            step_ = c == ' ' ? Step::blanks : c == '[' ? Step::name_first : Step::no;
            return;
        case Step::name_first:
        case Step::name:
            if (c == ' ') step_ = step_ == Step::name ? Step::gap : Step::no;
            else step_ = c == '"' || c == '[' || c == ']' ? Step::no : Step::name;
            return;
        case Step::gap:
            step_ = c == ' ' ? Step::gap : c == '"' ? Step::value : Step::no;
            return;
        case Step::value:
            step_ = c == '\\' ? Step::escaped : c == '"' ? Step::after_value : Step::value;
            return;
        case Step::escaped:
            step_ = Step::value;
            return;
        case Step::after_value:
            step_ = c == ']' ? Step::trailing : Step::no;
            return;
        case Step::trailing:
            if (c != ' ') step_ = Step::no;
            return;
        case Step::no:
            return;
    }
}

bool TagPairScan::whole() const { return step_ == Step::trailing; }

void NumberScan::feed(char c) {
    if (invalid_) return;
    if (phase_ == 0) {
        if (c == ' ') return;
        phase_ = 1;
    }
    if (phase_ == 1) {
        phase_ = 2;
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            return;
        }
    }
    if (phase_ == 2) {
        phase_ = 3;
        if (c == '$') {
            base_ = 16;
            return;
        }
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base_ == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base_ == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) {
        invalid_ = true;
        return;
    }
    digits_ = true;
    value_ = value_ * base_ + digit;
    if (value_ > 2147483648LL) invalid_ = true;
}

bool NumberScan::value(std::int16_t& number) const {
    if (invalid_ || !digits_) return false;
    const std::int64_t v = negative_ ? -value_ : value_;
    if (v > 2147483647LL) return false;
    number = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu));
    return true;
}

void TagLineDigest::feed_slow(char c) {
    feed_byte(c);
    quiet_ = started_ && (part_ == Part::done || ((part_ == Part::rest || name_too_long_) && quotes_ != 1));
}

void TagLineDigest::feed_byte(char c) {
    if (!started_) {
        if (c == ' ') return;
        started_ = true;
    }
    // is_first_tag_line: the first "[" before the first double quote, the
    // first "]" after it.
    const bool first_byte = !first_fed_;
    first_fed_ = true;
    if (c == '[' && !quote_seen_) bracket_before_quote_ = true;
    if (c == '"') quote_seen_ = true;
    if (c == ']' && !close_seen_) {
        close_seen_ = true;
        close_after_quote_ = quote_seen_;
        // The content ends at the first "]"; one that is the first byte
        // leaves no content.
        closed_ = !first_byte;
        part_ = Part::done;
        return;
    }
    if (first_byte || part_ == Part::done) return;
    // The content, from the byte after the first one to the first "]".
    if (c == '"') {
        if (quotes_ < 2) ++quotes_;
    } else if (quotes_ == 1) {
        feed_value(c);
    }
    switch (part_) {
        case Part::lead:
            if (c == ' ') return;
            part_ = Part::name;
            [[fallthrough]];
        case Part::name:
            if (c == ' ') {
                part_ = Part::gap;
            } else if (name_.size() < longest_name) {
                name_.push_back(c);
            } else {
                name_too_long_ = true;
            }
            return;
        case Part::gap:
            if (c != ' ') {
                inner_blank_ = true;
                part_ = Part::rest;
            }
            return;
        case Part::rest:
        case Part::done:
            return;
    }
}

void TagLineDigest::feed_value(char c) {
    if (prefix_.size() < value_prefix) prefix_.push_back(c);
    if (c == '?') asked_ = true;
    if (is_mark(before_last_, last_, c)) {
        if (c == '0') won_ = true;
        else if (c == '1') lost_ = true;
        else drawn_ = true;
    }
    before_last_ = last_;
    last_ = c;
    number_.feed(c);
    if (!full_stop_) {
        if (c == '.') full_stop_ = true;
        else year_.feed(c);
    }
}

void TagLineDigest::write(std::string& out) const {
    out.clear();
    if (!started_) return;
    const bool first_tag_line = bracket_before_quote_ && quote_seen_ && close_seen_ && close_after_quote_;
    out.push_back(first_tag_line ? '[' : 'x');
    int index = 0;
    std::string upper;
    if (closed_ && inner_blank_ && !name_too_long_) {
        upper = name_;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        index = upper == "FEN" ? -1 : tag_index(upper);
    }
    if (index == 0) {
        // Nothing is stored: only whether the line opens a tag section, and
        // whether the tag section would take it for a tag it drops (a name,
        // a blank and more before the "]"): a name no table holds says so.
        if (first_tag_line) out.push_back('"');
        if (closed_ && inner_blank_) out += "? x";
        out.push_back(']');
        return;
    }
    // The name holds letters only (the table holds nothing else), so the
    // value lies after it.
    out += name_;
    if (quotes_ < 2) {
        out += quotes_ == 0 ? " x]" : " \"]";
        return;
    }
    out += " \"";
    std::int16_t number = 0;
    switch (index) {
        case -1:
            out += prefix_;
            break;
        case 3:
            if (full_stop_) {
                out += year_.value(number) ? std::to_string(number) : "x";
                out.push_back('.');
            } else {
                out.push_back('x');
            }
            break;
        case 4:
        case 10:
        case 11:
            out += number_.value(number) ? std::to_string(number) : "x";
            break;
        case 7:
            out += asked_ ? "?" : won_ ? "1-0" : lost_ ? "0-1" : drawn_ ? "1/2" : "x";
            break;
        case 8:
        case 9:
            break;
        default:
            out += asked_ ? std::string("?") : prefix_;
            break;
    }
    out += "\"]";
}

void MovetextDigest::feed(char c) {
    if (bracket_) return;
    if (c == '[') {
        bracket_ = true;
        return;
    }
    if (!started_) {
        if (c == ' ') return;
        started_ = true;
        out_.assign(1, '-');  // no move, no mark: the line is not empty
    }
    if (is_separator(c)) {
        if (in_token_) {
            close_token(c);
        } else if (c != ' ' && guard_) {
            out_.push_back('.');
            guard_ = false;
        }
        return;
    }
    if (guard_) {
        out_.push_back('.');
        guard_ = false;
    }
    if (!in_token_) {
        in_token_ = true;
        token_size_ = 0;
        first_ = c;
        result_ = false;
        before_last_ = last_ = 0;
    }
    if (token_size_ < token_chars) token_[token_size_] = c;
    ++token_size_;
    if (c == '*' || is_mark(before_last_, last_, c)) result_ = true;
    before_last_ = last_;
    last_ = c;
}

void MovetextDigest::finish() {
    if (in_token_) close_token(0);
    if (bracket_) {
        // The movetext takes no token of a line that holds a "[".
        out_.assign(1, '[');
        nag_ = false;
    }
}

void MovetextDigest::close_token(char separator) {
    in_token_ = false;
    if (done_ || bracket_) return;
    if (result_) {
        out_ += " *";
        done_ = true;
        return;
    }
    if (first_ == '$' || last_ == '!' || last_ == '?') nag_ = true;
    if ((line_scan::class_of(first_) & line_scan::move_start) == 0 || move_tokens_ >= move_tokens_kept) return;
    ++move_tokens_;
    out_.push_back(' ');
    out_.append(token_, std::min(token_size_, token_chars));
    if (separator != 0) {
        // The movetext keeps a separator in the token when it is the line's
        // last byte that is not a blank.
        out_.push_back(separator);
        guard_ = true;
    }
}

const std::string& MovetextDigest::text() const { return out_; }

}  // namespace vortak::long_line
