// The reader against its first, obvious form (support/reference_reader):
// the same bytes, handed over in pieces of every size, must give the same
// lines, the same state after every line, the same tokens and the same
// games, down to the reader's position in the source. The inputs are random
// bytes weighted to the characters the reader treats apart, corpus games
// with brackets, braces, parentheses, semicolons, tabs and line ends thrown
// in, and lines of every length around the edges of the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/buffered_file.h"
#include "pgn/game_record.h"
#include "pgn/line_scan.h"
#include "pgn/movetext.h"
#include "pgn/reader_state.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "platform/console.h"
#include "support/reference_reader.h"
#include "support/sample_sources.h"

namespace vortak::test {
namespace {

namespace ref = vortak::reference;

// A seeded source of 32-bit numbers.
class Rng {
public:
    // The numbers of mt19937 are fixed by the standard, and the tests reduce them with % and not
    // with the library's distributions, whose results may differ between libraries. So a seed
    // names the same sequence everywhere.
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

// The bytes of a text in pieces: every piece BUFFER_SIZE bytes (as a file is
// read), or of sizes drawn from a seed, from 1 byte up.
class PieceSupply : public ByteSupply {
public:
    PieceSupply(std::string_view bytes, std::uint32_t seed, std::size_t largest)
        : bytes_(bytes), rng_(seed), largest_(largest) {}
    // Three limits apply to a piece: what the reader asks for, what is left, and the drawn size, 1
    // to 3 bytes for largest 3. At the end n is 0 and stays 0 under std::min, which tells the
    // reader that no more comes. Two supplies with one seed cut the same pieces as long as they
    // are asked in the same way.
    std::size_t read(unsigned char* data, std::size_t size, int& error) override {
        error = 0;
        std::size_t n = std::min(size, bytes_.size() - at_);
        if (largest_ != 0) n = std::min<std::size_t>(n, 1 + rng_() % largest_);
        std::copy_n(bytes_.data() + at_, n, data);
        at_ += n;
        return n;
    }
    std::uint64_t failure_offset() const override { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    Rng rng_;
    std::size_t largest_;
};

// One source read by both readers, each from its own supply of the same pieces.
struct Twin {
    // Both supplies take the same seed and piece size but keep their own generator and place, so
    // neither reader can disturb the other. They are opened in the body, when every member exists.
    Twin(std::string_view bytes, std::uint32_t seed, std::size_t largest)
        : fast_supply(bytes, seed, largest), ref_supply(bytes, seed, largest) {
        open_supply_reader(fast_reader, "fast", fast_supply);
        open_supply_reader(ref_reader, "ref", ref_supply);
    }
    ~Twin() {
        close_reader(fast_reader);
        close_reader(ref_reader);
    }
    // Order matters: members are constructed from top to bottom, and each reader is bound to its
    // IoState, so the states have to come first.
    IoState fast_io, ref_io;
    PieceSupply fast_supply, ref_supply;
    BufferedReader fast_reader{fast_io}, ref_reader{ref_io};
    ReaderState fast;
    ref::ReaderState ref;
};

// What differs between the two states and readers; empty when nothing does.
// A line held for the next game is compared as text unless it was read in
// pieces (then only what it gives is compared, by the games that follow).
std::string state_difference(const ReaderState& a, const ref::ReaderState& b, const BufferedReader& ra,
                             const BufferedReader& rb, bool held_text = true) {
    std::ostringstream out;
    // Adds one piece of text for each field that differs. It is generic because the fields are
    // flags, numbers and strings; the mode and the site are passed as int, so that they can be
    // both compared and printed whatever their enumeration types are.
    auto field = [&](const char* name, const auto& x, const auto& y) {
        if (!(x == y)) out << name << ": " << x << " against " << y << "; ";
    };
    field("reader_mode", static_cast<int>(a.reader_mode), static_cast<int>(b.reader_mode));
    field("in_comment", a.in_comment, b.in_comment);
    field("rest_of_line", a.rest_of_line, b.rest_of_line);
    field("variation_depth", a.variation_depth, b.variation_depth);
    field("have_held_line", a.have_held_line, b.have_held_line);
    if (a.have_held_line && b.have_held_line && held_text) {
        field("held_line", a.held_line, b.held_line);
        field("held_line_number", a.held_line_number, b.held_line_number);
    }
    field("line_breaks", a.line_breaks, b.line_breaks);
    field("after_cr", a.after_cr, b.after_cr);
    field("line_number", a.line_number, b.line_number);
    field("site", static_cast<int>(a.site), static_cast<int>(b.site));
    field("dropped", a.dropped, b.dropped);
    // The place in the source belongs to the comparison: two readers may give the same line and
    // still have read a different distance, which would otherwise only show in a later line or
    // when the buffer is refilled.
    field("read_pos", ra.read_pos, rb.read_pos);
    field("buffer_base", ra.buffer_base, rb.buffer_base);
    field("last_pos", ra.last_pos, rb.last_pos);
    field("at_end", ra.at_end, rb.at_end);
    return out.str();
}

// The macro returns false from the function around it, so it only fits functions that return bool,
// and the caller's ASSERT_TRUE then names the source. context stands without parentheses in the
// stream, which lets a call pass "after line " << n as one argument.
#define EXPECT_SAME_STATE(t, context)                                                                       \
    do {                                                                                                    \
        const std::string diff = state_difference((t).fast, (t).ref, (t).fast_reader, (t).ref_reader);         \
        if (!diff.empty()) {                                                                                \
            ADD_FAILURE() << context << ": " << diff;                                                          \
            return false;                                                                                   \
        }                                                                                                   \
    } while (false)

// ---- inputs ----------------------------------------------------------------

const std::string weighted = "{}();[]\"\t\r\n. ";
const std::string plain = "abcdefghNBRQKOPxo0123456789-+#=/*!?$,e4 ";

std::string random_text(Rng& rng, std::size_t size) {
    std::string text;
    text.reserve(size);
    // mix sets the share for a whole text: of 100 draws 1 gives any byte, 7 give a character the
    // reader treats apart when mix is 0 and 37 when it is 3, and the rest are plain.
    const unsigned mix = rng() % 4;  // how often the treated-apart characters come
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned r = rng() % 100;
        if (r < 1) text += static_cast<char>(rng() & 0xFF);
        else if (r < 8 + 10 * mix) text += weighted[rng() % weighted.size()];
        else text += plain[rng() % plain.size()];
    }
    if (rng() % 8 == 0) text.insert(0, "\xEF\xBB\xBF");
    return text;
}

const std::string& corpus() {
    static const std::string text = test_support::corpus_text();
    return text;
}

// A piece of the corpus with characters thrown in, dropped or replaced.
std::string mutated_corpus(Rng& rng) {
    const std::string& all = corpus();
    const std::size_t size = 2000 + rng() % 30000;
    // The corpus has to be longer than 31,999 bytes, the largest size drawn; otherwise the
    // unsigned difference would be zero or wrap round and the place would lie outside the text.
    const std::size_t at = rng() % (all.size() - size);
    std::string text = all.substr(at, size);
    const std::size_t changes = rng() % 40;
    static const std::string thrown = "{}();[]\"\t\r\n. \\0O";
    // An erase can take the last bytes away, and drawing a place in an empty text would divide by
    // zero, so the loop checks for text each time. An erase that reaches past the end is cut short
    // by std::string.
    for (std::size_t i = 0; i < changes && !text.empty(); ++i) {
        const std::size_t where = rng() % text.size();
        switch (rng() % 4) {
            case 0: text.erase(where, 1 + rng() % 3); break;
            case 1: text[where] = thrown[rng() % thrown.size()]; break;
            case 2: text.insert(where, 1, thrown[rng() % thrown.size()]); break;
            default: text.insert(where, "[Event \"x\"]\n"); break;
        }
    }
    return text;
}

// Lines whose lengths put their ends, and the characters before them, on
// both sides of the first and second buffer edges.
std::string edge_text(Rng& rng, std::size_t first_length) {
    static const std::string fills[] = {"1. e4 e5 2. Nf3 Nc6 ", "a {b c} d (e f) g ; h\n", "x\ty\tz ",
                                        "[Event \"e\"]\r\n", "{ long comment without end ", "(((((())))))"};
    std::string text;
    const std::string& fill = fills[rng() % std::size(fills)];
    while (text.size() < first_length) text += fill;
    // The text is cut to first_length bytes, whatever the fill was doing there, so the line end
    // chosen next falls exactly on that offset. With "\r\n" and a first_length one below the
    // buffer size, the two bytes land on different sides of the edge.
    text.resize(first_length);
    static const std::string ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
    text += ends[rng() % std::size(ends)];
    if (rng() % 2) text += "[Event \"next\"]\n[Site \"s\"]\n\n1. d4 d5 *\n";
    const std::string& second = fills[rng() % std::size(fills)];
    while (text.size() < 2 * static_cast<std::size_t>(BUFFER_SIZE) + 40) text += second;
    // The whole text ends between 20 bytes before and 19 bytes after the second edge; the loop
    // above has made it long enough, so this only cuts.
    text.resize(2 * static_cast<std::size_t>(BUFFER_SIZE) - 20 + rng() % 40);
    return text;
}

struct Source {
    std::string bytes;
    std::uint32_t seed;
    std::size_t largest;  // of a piece; 0 for whole buffers
};

// Every kind of input, seeded: random bytes, mutated corpus, buffer edges,
// the corpus as it is, and the hand-made lines of the other reader tests.
std::vector<Source> sources(int count) {
    // All draws come from one generator in a fixed order. A draw added or removed here changes the
    // random sources built after it, so a source number from a failure before such a change no
    // longer names the same input.
    Rng rng(20240611);
    std::vector<Source> out;
    // Four ways with equal chance: whole buffers, up to 16 bytes, up to 300, and up to a full
    // buffer. The smallest make a line end, a tag or a byte order mark arrive in several reads.
    auto piece = [&]() -> std::size_t {
        switch (rng() % 4) {
            case 0: return 0;
            case 1: return 1 + rng() % 16;
            case 2: return 1 + rng() % 300;
            default: return 1 + rng() % static_cast<unsigned>(BUFFER_SIZE);
        }
    };
    for (int i = 0; i < count; ++i) {
        Source s;
        // The three random kinds take turns, so a count of 900 gives 300 of each. With the 41 edge
        // lengths, the corpus twice and 11 texts in three piece sizes, all_sources holds 976.
        switch (i % 3) {
            case 0: s.bytes = random_text(rng, rng() % 3 == 0 ? rng() % 60 : rng() % 6000); break;
            case 1: s.bytes = mutated_corpus(rng); break;
            default: s.bytes = edge_text(rng, static_cast<std::size_t>(BUFFER_SIZE) - 24 + rng() % 48); break;
        }
        s.seed = rng();
        s.largest = piece();
        out.push_back(std::move(s));
    }
    // Every length of first line from just before the first buffer edge to
    // just after it, read a whole buffer at a time.
    for (std::size_t length = BUFFER_SIZE - 20; length <= BUFFER_SIZE + 20; ++length) {
        // The parts of a braced list are evaluated from left to right, so the text is drawn before
        // the seed and the list does not depend on the compiler's choice of order.
        out.push_back({edge_text(rng, length), rng(), 0});
    }
    out.push_back({corpus(), 1, 0});
    out.push_back({corpus(), 2, 777});
    // Short texts for single rules: a byte order mark with its third byte missing, mixed line
    // ends, a last line without a break, a tag pair inside an open comment, closing brackets with
    // nothing open, and tag lines with text around them or blanks inside the bracket.
    const char* const hand_made[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB",
        "\r\n\r\n\n\r",
        "e4",
        "[Event \"x\"]",
        "[Event \"x\"]\n{a\n[Site \"y\"]\n1. e4 e5 (1... c5 {x) ; y} d6) 2. Nf3 ; (\n{\n} 3. Bb5 *\n",
        "1. e4 e5.\n2. Nf3, Nc6.. 3...Bb5 a6 4. Qxf7#1-0\n[Event \"B\"]\n1.e4 *",
        "[Event \"A\"]\n1. e4 e5\n[Event \"B\"]\n  [Site \"s\"]\n\t[%clk 1]\n1. d4 [x] d5\n2. c4 *\n",
        "[Event \"A\"]\n\n1. e4 ( e5\n\n[Event \"B\"]\n\n1. d4 ) ) ) d5 *\n",
        "x [Event \"A\"] y\n[ Event \"A\" ]\n[Round \"$1F\"]\n[Date \"1992.01\"]\n 0-0 O-O 0-0-0 *\n",
    };
    for (const char* text : hand_made) {
        for (std::size_t largest : {0u, 1u, 3u}) out.push_back({text, 7, largest});
    }
    return out;
}

const std::vector<Source>& all_sources() {
    // Built at the first use and shared by the tests after it, which only read it: the supplies
    // keep views into these strings, so they have to stay in place.
    static const std::vector<Source> list = sources(900);
    return list;
}

std::string game_difference(const GameRecord& a, const GameRecord& b) {
    std::ostringstream out;
    auto field = [&](const char* name, const auto& x, const auto& y) {
        if (!(x == y)) out << name << ": '" << x << "' against '" << y << "'; ";
    };
    field("event", a.event.view(), b.event.view());
    field("site", a.site.view(), b.site.view());
    field("white", a.white.view(), b.white.view());
    field("black", a.black.view(), b.black.view());
    field("result", a.result.view(), b.result.view());
    field("tournament", a.tournament.view(), b.tournament.view());
    field("players", a.players.view(), b.players.view());
    field("source_text", a.source_text.view(), b.source_text.view());
    field("year", a.year, b.year);
    field("round", a.round, b.round);
    field("white_elo", a.white_elo, b.white_elo);
    field("black_elo", a.black_elo, b.black_elo);
    field("plies", a.plies, b.plies);
    field("move_count", a.move_count, b.move_count);
    field("failed", a.failed, b.failed);
    field("foreign_start", a.foreign_start, b.foreign_start);
    field("failure.kind", static_cast<int>(a.failure.kind), static_cast<int>(b.failure.kind));
    field("failure.ply", a.failure.ply, b.failure.ply);
    field("failure.token", a.failure.token.view(), b.failure.token.view());
    field("failure.line", a.failure.line, b.failure.line);
    field("dropped", a.dropped, b.dropped);
    field("first_line", a.first_line, b.first_line);
    // Slots up to plies are compared; if the two games differ in plies, that is already reported
    // above. The second bound keeps a wrong count from running past the last slot.
    for (int i = 1; i <= a.plies && i <= MAX_PLIES; ++i) {
        const auto k = static_cast<std::size_t>(i);
        field("move", a.moves[k].view(), b.moves[k].view());
        field("move line", a.move_lines[k], b.move_lines[k]);
    }
    return out.str();
}

// ---- lines -----------------------------------------------------------------

bool lines_agree(const Source& s) {
    Twin t(s.bytes, s.seed, s.largest);
    Rng rng(s.seed);
    // Both lines start with old text, so a path that leaves it standing in one reader only shows
    // as a difference.
    std::string fast_line = "stale", ref_line = "stale";
    for (int n = 0; n < 200000; ++n) {
        // Mode and stop are drawn anew for every line, so a change of mode can fall inside a
        // comment or a variation, or come while a line is held.
        const ReaderMode mode = rng() % 2 ? ReaderMode::tag_mode : ReaderMode::movetext_mode;
        const bool stop = rng() % 3 == 0;
        t.fast.reader_mode = t.ref.reader_mode = mode;
        const bool fast_held = read_line(t.fast, t.fast_reader, fast_line, stop);
        const bool ref_held = ref::read_line(t.ref, t.ref_reader, ref_line, stop);
        if (fast_held != ref_held || fast_line != ref_line) {
            ADD_FAILURE() << "line " << n << ": '" << fast_line << "' (held " << fast_held << ") against '" << ref_line
                          << "' (held " << ref_held << ")";
            return false;
        }
        EXPECT_SAME_STATE(t, "after line " << n);
        if (t.ref_reader.at_end) return true;
    }
    return true;
}

TEST(ReaderTwin, LinesAndStateAgreeWithTheFirstReader) {
    for (std::size_t i = 0; i < all_sources().size(); ++i) {
        ASSERT_TRUE(lines_agree(all_sources()[i])) << "source " << i;
    }
}

TEST(ReaderTwin, FilterLineAndTagLineAgreeFromEveryState) {
    const std::unique_ptr<GameRecord> games[] = {std::make_unique<GameRecord>(), std::make_unique<GameRecord>()};
    Rng rng(99);
    for (int i = 0; i < 20000; ++i) {
        const std::string raw = random_text(rng, rng() % 200);
        ReaderState fast;
        ref::ReaderState ref;
        fast.in_comment = ref.in_comment = rng() % 3 == 0;
        // The two top values test where the count stops: from 32766 one "(" still counts, from
        // 32767 none does. 0 is listed twice, so about a third of the rounds begin outside a
        // variation.
        const std::int16_t depths[] = {0, 0, 1, 2, 32766, 32767};
        fast.variation_depth = ref.variation_depth = depths[rng() % std::size(depths)];
        fast.rest_of_line = ref.rest_of_line = rng() % 2;
        const ReaderMode mode = rng() % 2 ? ReaderMode::tag_mode : ReaderMode::movetext_mode;
        // Half of the rounds begin with text already in the line, so that what filter_line does
        // with a line that is not empty is compared as well.
        std::string fast_line = rng() % 2 ? "prefix " : "", ref_line = fast_line;
        filter_line(fast, raw, mode, fast_line);
        ref::filter_line(ref, raw, mode, ref_line);
        ASSERT_EQ(fast_line, ref_line) << "'" << raw << "'";
        ASSERT_EQ(fast.in_comment, ref.in_comment) << "'" << raw << "'";
        ASSERT_EQ(fast.variation_depth, ref.variation_depth) << "'" << raw << "'";
        ASSERT_EQ(fast.rest_of_line, ref.rest_of_line) << "'" << raw << "'";
        ASSERT_EQ(fast.dropped, ref.dropped) << "'" << raw << "'";
        ASSERT_EQ(is_whole_tag_pair(raw), ref::is_whole_tag_pair(raw)) << "'" << raw << "'";
        ASSERT_EQ(opens_with_bracket(raw), ref::opens_with_bracket(raw)) << "'" << raw << "'";
        ASSERT_EQ(is_first_tag_line(raw), ref::is_first_tag_line(raw)) << "'" << raw << "'";
        GameRecord& fast_game = *games[0];
        GameRecord& ref_game = *games[1];
        reset_game(fast_game);
        reset_game(ref_game);
        handle_tag_line(raw, fast_game);
        ref::handle_tag_line(raw, ref_game);
        ASSERT_EQ(game_difference(fast_game, ref_game), "") << "'" << raw << "'";
        reset_game(fast_game);
        // The view covers raw alone, but the bytes behind it are readable and filled with one
        // character, four of the five being ones that matter in a tag line. A scan that took a "]"
        // or a quote from beyond the end could read another value and differ from the game of the
        // first reader, which is still in ref_game.
        const std::string padded = raw + std::string(line_scan::padding, "] \"?x"[rng() % 5]);
        handle_padded_tag_line(std::string_view(padded.data(), raw.size()), fast_game);
        ASSERT_EQ(game_difference(fast_game, ref_game), "") << "padded '" << raw << "'";
    }
}

// Lines shaped like tag pairs (names of the table in any case, blanks,
// quotes, question marks and brackets in and around the value, lengths on
// both sides of 64) read as the first reader reads them, by the padded way
// and the plain one.
TEST(ReaderTwin, TagShapedLinesAgreeByBothWays) {
    // Beside real names the list has near misses: "ITE" and "TITLE" are pieces of a name,
    // "WhiteEl" is one letter short, "WhiteTitleX" one too long, two names hold bytes above 127,
    // and the two alphabet names are 16 and 17 letters long.
    const char* const names[] = {"Event", "site", "DATE", "Round", "White", "Black", "Result", "WhiteElo", "blackelo",
                                 "WhiteTitle", "FEN", "fen", "Annotator", "EventDate", "x", "", "ECO", "eCo", "PlyCount",
                                 "UTCDate", "WhiteRatingDiff", "BlackRatingDiff", "TimeControl", "Termination",
                                 "SubVariation", "ITE", "TITLE", "E", "WhiteTitleX", "WhiteEl", "ABCDEFGHIJKLMNOP",
                                 "ABCDEFGHIJKLMNOPQ", "WhiteRatingDif", "WhiteRatingDiffs", "Ev\xc3\xa9nt", "R\xe9sult"};
    const std::string value_chars = "ab?.1-0/2 \"]['";
    const std::unique_ptr<GameRecord> games[] = {std::make_unique<GameRecord>(), std::make_unique<GameRecord>(),
                                                 std::make_unique<GameRecord>()};
    Rng rng(41);
    for (int i = 0; i < 100000; ++i) {
        std::string line(rng() % 3, ' ');
        // Each of the four marks, both brackets and both quotes, is left out once in eight lines,
        // so about 59 of 100 lines (7/8 to the fourth power) have all four.
        if (rng() % 8 != 0) line += '[';
        line += std::string(rng() % 4 == 0 ? rng() % 3 : 0, ' ');
        line += names[rng() % std::size(names)];
        if (rng() % 16 == 0) line += std::string(20 + rng() % 20, 'N');
        line += std::string(rng() % 4 == 0 ? 0 : 1 + rng() % 3, ' ');
        if (rng() % 8 != 0) line += '"';
        for (std::size_t k = rng() % (rng() % 4 == 0 ? 70 : 16); k > 0; --k) line += value_chars[rng() % value_chars.size()];
        if (rng() % 8 != 0) line += '"';
        line += std::string(rng() % 3, ' ');
        if (rng() % 8 != 0) line += ']';
        line += std::string(rng() % 3, ' ');
        GameRecord& plain_game = *games[0];
        GameRecord& padded_game = *games[1];
        GameRecord& ref_game = *games[2];
        reset_game(plain_game);
        reset_game(padded_game);
        reset_game(ref_game);
        const std::string padded = line + std::string(line_scan::padding, "] \"?x"[rng() % 5]);
        handle_tag_line(line, plain_game);
        handle_padded_tag_line(std::string_view(padded.data(), line.size()), padded_game);
        ref::handle_tag_line(line, ref_game);
        ASSERT_EQ(game_difference(plain_game, ref_game), "") << "'" << line << "'";
        ASSERT_EQ(game_difference(padded_game, ref_game), "") << "padded '" << line << "'";
    }
}

// The names looked up in one look are found as the first reader's substring
// lookup finds them (FEN apart), in any case, and no other name is: those
// of the table's letters, with bytes past the name of any value.
TEST(ReaderTwin, KnownTagNamesAgreeWithTheSubstringLookup) {
    const std::string letters = "EVNTSIDAROUWHBLCKLTEOFZMPYGabcdefghijklmnopqrstuvwxyz_0\xe9";
    Rng rng(17);
    int known = 0;
    // A name that is not known ends the check without a finding; the names listed below have to be
    // known, which the counter proves. Sixteen equal bytes stand behind the name, so a look that
    // reads a fixed width has bytes to read and must not let them change the answer. FEN is the
    // exception: known, with index -1.
    auto check = [&known](const std::string& name, char after) {
        std::string bytes = name + std::string(16, after);
        int index = 7;
        if (!known_tag_name(bytes.data(), name.size(), index)) return;
        ++known;
        std::string upper = name;
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        ASSERT_EQ(index, upper == "FEN" ? -1 : ref::tag_index(upper)) << "'" << name << "'";
    };
    for (const char* name : {"Event", "SITE", "date", "Round", "White", "Black", "Result", "WhiteTitle", "blacktitle",
                             "WhiteElo", "BlackElo", "FEN", "Fen", "ECO", "PlyCount", "EventDate", "WhiteRatingDiff",
                             "BLACKRATINGDIFF", "TimeControl", "UTCTime"}) {
        const int before = known;
        check(name, ' ');
        check(name, 'X');
        // Each name is checked with a blank and with a letter behind it, so the count has to grow
        // by 2. If the "X" behind "Event" were taken into the name, the second look would fail and
        // the count would grow by 1.
        ASSERT_EQ(known, before + 2) << name << " is not looked up in one look";
    }
    for (int i = 0; i < 200000; ++i) {
        std::string name;
        for (std::size_t k = 1 + rng() % 17; k > 0; --k) name += letters[rng() % letters.size()];
        check(name, letters[rng() % letters.size()]);
    }
    // index starts at 7, a value that a refused look must leave as it was; sizes 0 and 17 are both
    // refused.
    int index = 7;
    EXPECT_FALSE(known_tag_name("EVENT", 0, index));
    EXPECT_FALSE(known_tag_name("ABCDEFGHIJKLMNOPQRS", 17, index));
    EXPECT_EQ(index, 7);
}

// Every piece of the table, and names made of its letters, found where the
// first reader's substring lookup finds them.
TEST(ReaderTwin, TagIndexAgreesWithTheSubstringLookup) {
    for (std::size_t at = 0; at < TagNameTable.size(); ++at) {
        // The inner bound lets n reach one past the end of the table, where substr cuts it back to
        // the last piece. A piece that occurs at two places has to be resolved the same way by
        // both lookups.
        for (std::size_t n = 1; at + n <= TagNameTable.size() + 1; ++n) {
            const std::string name(TagNameTable.substr(at, n));
            ASSERT_EQ(tag_index(name), ref::tag_index(name)) << "'" << name << "'";
        }
    }
    const std::string letters = "EVNTSIDAROUWHBLCKLTEO FZ";
    Rng rng(3);
    for (int i = 0; i < 100000; ++i) {
        std::string name;
        for (std::size_t k = 1 + rng() % 12; k > 0; --k) name += letters[rng() % letters.size()];
        ASSERT_EQ(tag_index(name), ref::tag_index(name)) << "'" << name << "'";
    }
}

// ---- tokens ----------------------------------------------------------------

TEST(ReaderTwin, ResultAndMoveTestsAgreeOnEveryShortToken) {
    // Only characters that make up result marks, castling and the start of moves, so that marks
    // and near misses such as "1-" and "0-0" come up often; one token in sixteen gets an arbitrary
    // byte at its end.
    const std::string alphabet = "10-/*2Oo.aeNx";
    Rng rng(5);
    for (int i = 0; i < 200000; ++i) {
        std::string token;
        const std::size_t size = rng() % 10;
        for (std::size_t k = 0; k < size; ++k) token += alphabet[rng() % alphabet.size()];
        if (rng() % 16 == 0) token += static_cast<char>(rng() & 0xFF);
        ASSERT_EQ(is_result(token), ref::is_result(token)) << token;
        ASSERT_EQ(is_move_token(token), ref::is_move_token(token)) << token;
    }
}

// Tokens cut from the bits of 64-byte windows, one after the other along a
// line, against the first reader's tokens, result test and removal, on
// lines as the reader trims them; and the byte-by-byte cut, the slow twin.
TEST(ReaderTwin, TokenCutAgreesWithTheFirstReader) {
    const std::string alphabet = "10-/*2Oo.,  aeNx+#=";
    Rng rng(11);
    IoState io;
    // No source is opened on this reader. The loop below stops when the line is used up, so no
    // take has to read on.
    BufferedReader reader(io);
    ref::ReaderState state;
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        const std::size_t size = 1 + rng() % (rng() % 4 == 0 ? 300 : 40);
        for (std::size_t k = 0; k < size; ++k) text += alphabet[rng() % alphabet.size()];
        for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
            // Runs of up to 89 blanks or letters can be longer than the 64 bytes of a window, so a
            // token or a gap can begin in one window and end in a later one.
            text.insert(rng() % text.size(), std::string(rng() % 90, rng() % 2 ? ' ' : 'x'));
        }
        if (text.find_first_not_of(' ') == std::string::npos) continue;
        ref::MovetextLine line;
        line.assign(text);
        const std::string rest(line.view());
        // Behind the line stand blanks or the digit 1. With the digit, a cut that ran past the end
        // would lengthen the last token, and a last "0-" would pass for a result.
        const std::string padded = rest + std::string(line_scan::padding, rng() % 2 ? ' ' : '1');
        const char* const end = padded.data() + rest.size();
        line_scan::Window window;
        // One window serves the whole line, as start only moves forward. For "1.e4" the first cut
        // has size 1 and next 2: the token is "1", and the full stop is passed over with it. A
        // size of 0 is valid, as for the second stop in "12...Nf6", but next still has to move on
        // or the loop would not end.
        for (const char* start = padded.data(); start < end;) {
            const std::string context = "'" + rest + "' at " + std::to_string(start - padded.data());
            const line_scan::Cut cut = line_scan::cut_token(window, start, end);
            const line_scan::Cut slow = line_scan::cut_token_bytewise(start, end);
            const std::string_view token = ref::take_token(state, reader, line);
            ASSERT_EQ(std::string_view(start, cut.size), token) << context;
            ASSERT_EQ(cut.result, ref::is_result(token)) << context;
            ASSERT_EQ(std::string_view(start + cut.next, static_cast<std::size_t>(end - start) - cut.next), line.view())
                << context;
            ASSERT_EQ(slow.size, cut.size) << context;
            ASSERT_EQ(slow.next, cut.next) << context;
            ASSERT_EQ(slow.result, cut.result) << context;
            start += cut.next;
        }
        ASSERT_TRUE(line.empty());
    }
}

// The tokens that are not empty, taken from the runs of a window's bits,
// against cut_token_bytewise passed along the same line (its empty tokens
// and a lone separator at the end skipped, as the movetext loop skips them).
TEST(ReaderTwin, TokenRunsAgreeWithTheByteByByteCut) {
    const std::string alphabet = "10-/*2Oo.,  aeNx+#=";
    Rng rng(23);
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        const std::size_t size = 1 + rng() % (rng() % 4 == 0 ? 300 : 40);
        for (std::size_t k = 0; k < size; ++k) text += alphabet[rng() % alphabet.size()];
        for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
            text.insert(rng() % text.size(), std::string(rng() % 90, "x. ,"[rng() % 4]));
        }
        const std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string line = text.substr(first, last - first + 1);
        const std::string padded = line + std::string(line_scan::padding, rng() % 2 ? ' ' : '1');
        const char* const end = padded.data() + line.size();
        std::vector<std::string> slow;
        for (const char* start = padded.data(); start < end;) {
            const line_scan::Cut cut = line_scan::cut_token_bytewise(start, end);
            // A stop or comma that stands alone as the very last character is a token to the cut,
            // as in "e4 .", but next_token does not report it, so it is left out here. "e4." is
            // not concerned: its stop belongs to a token of size 3.
            const bool lone_separator = cut.size == 1 && start + 1 == end && (start[0] == '.' || start[0] == ',');
            // Each token is written as its offset, its text and "!" for a result: "1. e4*" gives
            // "0:1" and "3:e4*!". The offset tells equal tokens at different places apart.
            if (cut.size != 0 && !lone_separator)
                slow.push_back(std::to_string(start - padded.data()) + ":" + std::string(start, cut.size) + (cut.result ? "!" : ""));
            start += cut.next;
        }
        std::vector<std::string> fast;
        line_scan::Window window;
        line_scan::Token token;
        for (const char* start = padded.data(); line_scan::next_token(window, start, end, token);) {
            ASSERT_GT(token.size, 0u) << line;
            fast.push_back(std::to_string(token.start - padded.data()) + ":" + std::string(token.start, token.size) +
                           (token.result ? "!" : ""));
            start = token.start + token.size;
        }
        ASSERT_EQ(fast, slow) << "'" << line << "'";
    }
}

// The classes of a window's 64 bytes found 16 at a step from nibble tables,
// against the table read byte by byte: every byte value at every place, and
// windows drawn from the bytes of movetext.
TEST(ReaderTwin, WindowBitsAgreeWithTheByteByByteTable) {
    // The bytes a0, aa, ad and bf are the blank, "*", "-" and "?" with the top bit set. They share
    // their low four bits with characters of movetext, so they test that the upper half of a byte
    // is looked at too. The literal is split before "ab", as the hex escape would otherwise take
    // these letters as further digits.
    const std::string alphabet = " .,*-/$!?10O=+#x\t\x7f\x80\xa0\xaa\xad\xbf\xe4" "ab";
    Rng rng(31);
    auto agree = [](const char* base) {
        const line_scan::WindowBits fast = line_scan::window_bits(base);
        const line_scan::WindowBits slow = line_scan::window_bits_bytewise(base);
        return fast.separators == slow.separators && fast.blanks == slow.blanks && fast.hints == slow.hints &&
               fast.dollars == slow.dollars && fast.enders == slow.enders;
    };
    char bytes[64];
    // 256 values at 64 places make 16,384 windows, the other 63 bytes being "e". As a step covers
    // 16 bytes, each of the four steps meets every value at each of its own places.
    for (int value = 0; value < 256; ++value) {
        for (int at = 0; at < 64; ++at) {
            for (char& b : bytes) b = 'e';
            bytes[at] = static_cast<char>(value);
            ASSERT_TRUE(agree(bytes)) << "byte " << value << " at " << at;
        }
    }
    for (int i = 0; i < 20000; ++i) {
        for (char& b : bytes) b = i % 2 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        ASSERT_TRUE(agree(bytes)) << std::string(bytes, 64);
    }
}

// The runs of the window's bits also tell a NAG or an annotation mark: the
// token's first byte "$", or its last "!" or "?", as the token's own bytes
// tell it; on lines of such tokens and of tokens longer than a window.
TEST(ReaderTwin, TokenRunsTellAnnotationsAsTheirBytesDo) {
    const std::string alphabet = "$!?10-/*.,  aeNx+#=";
    Rng rng(37);
    for (int i = 0; i < 30000; ++i) {
        std::string line;
        const std::size_t size = 1 + rng() % (rng() % 4 == 0 ? 300 : 40);
        for (std::size_t k = 0; k < size; ++k) line += alphabet[rng() % alphabet.size()];
        if (rng() % 3 == 0) line.insert(rng() % line.size(), std::string(rng() % 90, "x!$"[rng() % 3]));
        const std::size_t first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
        if (first == std::string::npos) continue;
        line = line.substr(first, last - first + 1);
        // Three of the four fillers are marks themselves, so a look one byte past the line would
        // turn a plain last token such as "e4" into an annotated one.
        const std::string padded = line + std::string(line_scan::padding, "$! ?"[rng() % 4]);
        const char* const end = padded.data() + line.size();
        line_scan::Window window;
        line_scan::Token token;
        for (const char* start = padded.data(); line_scan::next_token(window, start, end, token);) {
            const std::string_view text(token.start, token.size);
            // "$1", "e4!" and "?" count; "e!4" does not, since its mark is neither first nor last.
            const bool annotated = text.front() == '$' || text.back() == '!' || text.back() == '?';
            ASSERT_EQ(token.annotated, annotated) << "'" << line << "' token '" << text << "'";
            ASSERT_EQ(token.annotated, line_scan::is_annotation(token.start, token.size)) << text;
            start = token.start + token.size;
        }
    }
}

// One call in four only looks and the others take, so a look that changes the line or the state
// shows in the comparison after it. The rest of the line, its flags and its line number are
// compared each time, along with the token, before a further call can change what the views point
// to.
bool tokens_agree(const Source& s) {
    Twin t(s.bytes, s.seed, s.largest);
    Rng rng(s.seed + 1);
    t.fast.reader_mode = t.ref.reader_mode = ReaderMode::movetext_mode;
    MovetextLine fast_line;
    ref::MovetextLine ref_line;
    const std::string first = random_text(rng, rng() % 30);
    fast_line.assign(first);
    ref_line.assign(first);
    for (int n = 0; n < 400000; ++n) {
        const bool take = rng() % 4 != 0;
        const std::string_view fast_token = take ? take_token(t.fast, t.fast_reader, fast_line)
                                                 : first_token(t.fast, t.fast_reader, fast_line);
        const std::string_view ref_token = take ? ref::take_token(t.ref, t.ref_reader, ref_line)
                                                : ref::first_token(t.ref, t.ref_reader, ref_line);
        if (fast_token != ref_token || fast_line.view() != ref_line.view() ||
            fast_line.holds_bracket != ref_line.holds_bracket || fast_line.stopped_at_tag != ref_line.stopped_at_tag ||
            fast_line.line_number != ref_line.line_number) {
            ADD_FAILURE() << "token " << n << ": '" << fast_token << "' against '" << ref_token << "', rest '"
                          << fast_line.view() << "' against '" << ref_line.view() << "'";
            return false;
        }
        EXPECT_SAME_STATE(t, "after token " << n);
        if (t.ref_reader.at_end || ref_line.stopped_at_tag) return true;
    }
    return true;
}

TEST(ReaderTwin, TokensAgreeWithTheFirstReader) {
    for (std::size_t i = 0; i < all_sources().size(); ++i) {
        ASSERT_TRUE(tokens_agree(all_sources()[i])) << "source " << i;
    }
}

// ---- games -----------------------------------------------------------------

bool games_agree(const Source& s, GameRecord& fast_game, GameRecord& ref_game) {
    // Neither record is reset here, and both come from the previous source, so read_game has to
    // begin each game the same way from whatever an earlier one left.
    Twin t(s.bytes, s.seed, s.largest);
    for (int n = 0; n < 100000; ++n) {
        std::string fast_console, ref_console;
        {
            // The capture ends with its block, so the console lines of one reader do not run into
            // the other's, and both texts are complete before they are compared.
            platform::ConsoleCapture capture(fast_console);
            read_game(t.fast, t.fast_reader, fast_game);
        }
        {
            platform::ConsoleCapture capture(ref_console);
            ref::read_game(t.ref, t.ref_reader, ref_game);
        }
        const std::string d = game_difference(fast_game, ref_game);
        if (!d.empty() || fast_console != ref_console || t.fast.pending_line != t.ref.pending_line ||
            t.fast.pending_line_number != t.ref.pending_line_number) {
            ADD_FAILURE() << "game " << n << ": " << d << " console '" << fast_console << "' against '" << ref_console
                          << "', pending '" << t.fast.pending_line << "' against '" << t.ref.pending_line << "'";
            return false;
        }
        EXPECT_SAME_STATE(t, "after game " << n);
        if (t.ref_reader.at_end) return true;
    }
    return true;
}

TEST(ReaderTwin, GamesAgreeWithTheFirstReader) {
    auto fast_game = std::make_unique<GameRecord>();
    auto ref_game = std::make_unique<GameRecord>();
    for (std::size_t i = 0; i < all_sources().size(); ++i) {
        ASSERT_TRUE(games_agree(all_sources()[i], *fast_game, *ref_game)) << "source " << i;
    }
}

// Sources whose lines run long: tag lines with long names and values (with
// escapes, marks, numbers and dates among them), movetext of many moves,
// long tokens and comments on one line, each line far longer than the
// pieces it is read in.
std::string long_line_text(Rng& rng) {
    static const char* const names[] = {"Event", "site", "Date", "Round", "White", "Black", "Result", "WhiteElo",
                                        "FEN",   "ECO",  "Title", "Whitetitlexxxxxxxxxxxxxxxxxxxxxxxxx", ""};
    static const char* const values[] = {"1-0", "0-1", "1/2", "?", "  -000000000000000000012", "$1f", "1992.",
                                         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "a]b", "\\\"",
                                         "2147483648", "-2147483648", "1.2.3", " "};
    static const char* const moves[] = {"1.", "e4", "e5", "2.", "Nf3", "Nc6", "Bb5", "a6", "0-0", "O-O", "$1", "!?",
                                        "exd5", "Qxf7#1-0", "*", "12...", "Nbd7,", "{c}", "(d)", ";", "[", "	", ""};
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < lines; ++k) {
        // repeat sets the length of the line: up to 399 values in a tag, up to 400 tokens of
        // movetext, or up to about 3200 random characters.
        const std::size_t repeat = 1 + rng() % 400;
        switch (rng() % 3) {
            case 0: {
                std::string value;
                for (std::size_t r = rng() % repeat; r > 0; --r) value += values[rng() % std::size(values)];
                text += std::string(rng() % 3, ' ') + "[" + names[rng() % std::size(names)] + std::string(rng() % 3, ' ') +
                        "\"" + value + (rng() % 8 ? "\"" : "") + (rng() % 8 ? "]" : "") + std::string(rng() % 3, ' ');
                break;
            }
            case 1:
                for (std::size_t r = repeat; r > 0; --r) {
                    text += moves[rng() % std::size(moves)];
                    // Four tokens in five are followed by a blank; the others by a full stop or by
                    // nothing, which glues them together into longer tokens such as "e4Nf3".
                    text += rng() % 5 ? " " : rng() % 2 ? "." : "";
                }
                break;
            default:
                text += random_text(rng, repeat * 8);
                break;
        }
        text += rng() % 4 ? "\n" : rng() % 2 ? "\r\n" : "\n\n";
    }
    return text;
}

// Lines longer than the reader's limit are read in pieces and never held
// whole: for every limit, the games, what they write on the console, and
// the reader's state and place in the source stay those of the first
// reader, which holds every line whole.
bool games_agree_in_pieces(const Source& s, std::size_t limit, GameRecord& fast_game, GameRecord& ref_game) {
    Twin t(s.bytes, s.seed, s.largest);
    t.fast.line_limit = limit;
    for (int n = 0; n < 100000; ++n) {
        std::string fast_console, ref_console;
        {
            platform::ConsoleCapture capture(fast_console);
            read_game(t.fast, t.fast_reader, fast_game);
        }
        {
            platform::ConsoleCapture capture(ref_console);
            ref::read_game(t.ref, t.ref_reader, ref_game);
        }
        // What a game drops (for the report) is told exactly for the lines
        // held whole; a line read in pieces may hide a tag that stores
        // nothing, or a comment or NAG, among its pieces.
        if (limit < s.bytes.size()) fast_game.dropped = ref_game.dropped;
        const std::string d = game_difference(fast_game, ref_game);
        if (!d.empty() || fast_console != ref_console || t.fast.pending_line_number != t.ref.pending_line_number) {
            ADD_FAILURE() << "limit " << limit << ", game " << n << ": " << d << " console '" << fast_console
                          << "' against '" << ref_console << "'";
            return false;
        }
        // The last argument is false because a held line that was read in pieces has no whole text
        // to compare; only the flag that a line is held is checked. For the pending line, too, the
        // number alone is compared above.
        const std::string diff = state_difference(t.fast, t.ref, t.fast_reader, t.ref_reader, false);
        if (!diff.empty()) {
            ADD_FAILURE() << "limit " << limit << ", after game " << n << ": " << diff;
            return false;
        }
        if (t.ref_reader.at_end) return true;
    }
    return true;
}

TEST(ReaderTwin, GamesAgreeWhenLongLinesAreReadInPieces) {
    auto fast_game = std::make_unique<GameRecord>();
    auto ref_game = std::make_unique<GameRecord>();
    // Small limits cut inside tokens and tag names, and 64 and 65 lie on both sides of a window's
    // length. The 976 sources run under all 15 limits, which makes 14,640 runs.
    static const std::size_t limits[] = {0, 1, 2, 3, 5, 8, 13, 31, 64, 65, 100, 255, 1000, 9999, 10001};
    for (std::size_t i = 0; i < all_sources().size(); ++i) {
        for (const std::size_t limit : limits) {
            ASSERT_TRUE(games_agree_in_pieces(all_sources()[i], limit, *fast_game, *ref_game)) << "source " << i;
        }
    }
    // The numbers lie at the edges of 32 bits: 2147483647 is the largest signed value and
    // 2147483648 one more. The first game has 110 times 4, or 440, half-moves on one line, so it
    // passes the limit of 400 in the middle of that line, and the second game has to be found
    // behind it.
    std::string shuffles = "[Event \"e\"]\n[Round \"2147483648\"]\n[WhiteElo \"-2147483648\"]\n[BlackElo \"2147483647\"]\n";
    for (int i = 0; i < 110; ++i) shuffles += "Nf3 Nf6 Ng1 Ng8 ";
    shuffles += "*\n[Event \"f\"]\n[Date \"  +2147483648.1\"]\n[Round \"  -$7fffffff\"]\n1. e4 *\n";
    for (const std::size_t limit : limits) {
        ASSERT_TRUE(games_agree_in_pieces({shuffles, 3, 0}, limit, *fast_game, *ref_game)) << "shuffles";
    }
    Rng rng(4242);
    for (int i = 0; i < 3000; ++i) {
        const Source s{long_line_text(rng), rng(), rng() % 2 ? 1 + rng() % 64 : 0};
        ASSERT_TRUE(games_agree_in_pieces(s, limits[rng() % std::size(limits)], *fast_game, *ref_game))
            << "long lines " << i << ": " << s.bytes;
    }
}

// A tag section read alone, from a state a random earlier game could leave.
TEST(ReaderTwin, TagSectionsAgreeFromEveryState) {
    auto fast_game = std::make_unique<GameRecord>();
    auto ref_game = std::make_unique<GameRecord>();
    Rng rng(77);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int lines = static_cast<int>(rng() % 8);
        static const char* const names[] = {"Event", "site", "DATE", "Round", "White", "Black", "Result", "WhiteElo",
                                            "BlackElo", "FEN", "ECO", "Title", "e", "EventDate", "WhiteTitle", ""};
        for (int k = 0; k < lines; ++k) {
            if (rng() % 5 == 0) {
                text += random_text(rng, rng() % 30);
            } else {
                std::string value;
                switch (rng() % 4) {
                    case 0: value = random_text(rng, rng() % 12); break;
                    // Numbers from -100 to 69,899, so a numeric tag can get a value that is
                    // negative or above what 16 bits hold.
                    case 1: value = std::to_string(static_cast<int>(rng() % 70000) - 100); break;
                    case 2: value = std::string(1 + rng() % 40, static_cast<char>('a' + rng() % 26)); break;
                    default: value = "19" + std::to_string(rng() % 100) + ".01.01"; break;
                }
                text += std::string(rng() % 2, ' ') + "[" + names[rng() % std::size(names)] + std::string(rng() % 3, ' ') +
                        "\"" + value + "\"" + (rng() % 4 ? "]" : "");
            }
            text += rng() % 2 ? "\n" : "\r\n";
        }
        text += random_text(rng, rng() % 40);
        Twin t(text, rng(), rng() % 2 ? 0 : 5);
        // A quarter of the rounds begin inside a comment and a quarter inside a variation, as
        // after a game that left one open; both readers have to come out of it at the same line.
        t.fast.in_comment = t.ref.in_comment = rng() % 4 == 0;
        t.fast.variation_depth = t.ref.variation_depth = static_cast<std::int16_t>(rng() % 4 == 0 ? 1 : 0);
        // read_tag_section is called without read_game, so the test itself makes both records
        // equal before it.
        reset_game(*fast_game);
        reset_game(*ref_game);
        read_tag_section(t.fast, t.fast_reader, *fast_game);
        ref::read_tag_section(t.ref, t.ref_reader, *ref_game);
        ASSERT_EQ(game_difference(*fast_game, *ref_game), "") << text;
        ASSERT_EQ(t.fast.pending_line, t.ref.pending_line) << text;
        ASSERT_EQ(t.fast.pending_line_number, t.ref.pending_line_number) << text;
        ASSERT_EQ(state_difference(t.fast, t.ref, t.fast_reader, t.ref_reader), "") << text;
    }
}

}  // namespace
}  // namespace vortak::test
