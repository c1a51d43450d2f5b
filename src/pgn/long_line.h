// A physical line too long to be held is read in pieces, and what its
// readers would take from it whole is worked out as its bytes go by: whether
// it is one whole tag pair, what the filter keeps of it in each mode and the
// state the filter leaves, and a short text that the tag section or the
// movetext reads exactly as it would read the whole kept line. A tag line
// comes down to its name and what its value stores; a movetext line to its
// first move tokens (each cut to the characters a move keeps), the result
// mark that ends it, or a "[" when it holds one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pgn/reader_state.h"

namespace vortak::long_line {

// The filter's state along one physical line.
struct FilterState {
    bool in_comment = false;
    std::int16_t variation_depth = 0;
    bool rest_of_line = false;
    std::uint16_t dropped = 0;  // the DroppedPart bits of what the filter passed over
};

// Whether the movetext filter keeps the byte, updating its state as the
// filter of a whole line does.
bool movetext_keeps(FilterState& state, char c);

// Whether the bytes fed so far, as a whole line, are exactly one tag pair.
class TagPairScan {
public:
    void feed(char c);
    bool whole() const;

private:
    enum class Step : std::uint8_t { blanks, name_first, name, gap, value, escaped, after_value, trailing, no };
    Step step_ = Step::blanks;
};

// read_tag_number, one byte at a time.
class NumberScan {
public:
    void feed(char c);
    // What read_tag_number gives for the bytes fed: false for no number.
    bool value(std::int16_t& number) const;

private:
    std::uint8_t phase_ = 0;  // 0 blanks, 1 sign, 2 "$", 3 digits
    bool invalid_ = false;
    bool digits_ = false;
    bool negative_ = false;
    int base_ = 10;
    std::int64_t value_ = 0;
};

// The kept characters of a line read in tag mode, as the tag section reads
// them trimmed: whether they open a tag section, and what they store.
class TagLineDigest {
public:
    // Once the name is known to store nothing and no value is being read,
    // only the bytes that is_first_tag_line looks at count.
    void feed(char c) {
        if (quiet_ && c != '"' && c != '[' && c != ']') return;
        feed_slow(c);
    }
    bool empty() const { return !started_; }
    // A line of at most 100 bytes that the tag section reads as it would
    // read the whole line: no "(){};", none of the bytes after its "]".
    void write(std::string& out) const;

private:
    void feed_slow(char c);
    void feed_byte(char c);
    void feed_value(char c);

    bool quiet_ = false;
    bool started_ = false;          // a byte that is not a blank came
    bool first_fed_ = false;        // the first of them has been looked at
    bool quote_seen_ = false;       // of is_first_tag_line
    bool bracket_before_quote_ = false;
    bool close_seen_ = false;
    bool close_after_quote_ = false;
    bool closed_ = false;           // the first "]" came after the first byte
    // The tag: the content between the first byte and the first "]".
    enum class Part : std::uint8_t { lead, name, gap, rest, done } part_ = Part::lead;
    std::string name_;       // up to 29 bytes: a longer name stores nothing
    bool name_too_long_ = false;
    bool inner_blank_ = false;  // a byte that is not a blank after the name's blank
    int quotes_ = 0;            // in the content, counted up to 2
    // The value, between the content's first two double quotes.
    std::string prefix_;  // its first 64 bytes
    bool asked_ = false;  // a "?"
    bool won_ = false, lost_ = false, drawn_ = false;  // "1-0", "0-1", "1/2"
    char before_last_ = 0, last_ = 0;
    NumberScan number_;
    NumberScan year_;  // the bytes before the first full stop
    bool full_stop_ = false;
};

// The kept characters of a line read in movetext mode, as the movetext cuts
// them into tokens.
class MovetextDigest {
public:
    void feed(char c);
    // Ends the token in progress; the digest is then complete.
    void finish();
    bool bracket() const { return bracket_; }
    // Whether a token the movetext looks at is a NAG or an annotation mark
    // ("$1", "!?", "e4!"), which the record does not keep.
    bool nag() const { return nag_; }
    // A text that gives the same tokens to the movetext, and is empty
    // exactly when the kept line has nothing but blanks; at most a few KB.
    const std::string& text() const;

private:
    void close_token(char separator);  // 0 at the line's end

    std::string out_;
    bool bracket_ = false;
    bool nag_ = false;
    bool started_ = false;
    bool done_ = false;          // a result mark was met: nothing after it counts
    int move_tokens_ = 0;        // written so far
    // The token in progress.
    bool in_token_ = false;
    std::size_t token_size_ = 0;
    char first_ = 0;
    char token_[10] = {};
    bool result_ = false;
    char before_last_ = 0, last_ = 0;
    // After a token written with its separator: a later byte that is not a
    // blank must be marked, as the separator is then not the line's last.
    bool guard_ = false;
};

}  // namespace vortak::long_line
