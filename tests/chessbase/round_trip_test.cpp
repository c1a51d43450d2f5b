// The database that the program writes, read back by the test decoder: for
// every corpus file, and for a file of games with the rarer moves, each
// stored game must give back the moves that the program lists for it and the
// texts and codes that its tags call for; and one small file must come out
// byte for byte as worked out by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/cb_decoder.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using vortak::test_support::TempFolder;

// ---------------------------------------------------------------------------
// Files and processes

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) { return vortak::test_support::read_bytes(path); }

void write_text(const fs::path& path, const std::string& text) { vortak::test_support::write_bytes(path, text); }

Bytes read_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return Bytes(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// The program's listing of the replayed games: "N ok|failed PLIES MOVE ..."

struct Listed {
    int number = 0;
    bool ok = false;
    int plies = 0;
    std::vector<std::string> moves;
};

std::vector<Listed> parse_listing(const std::string& text) {
    std::vector<Listed> games;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;  // a console message
        std::istringstream words(line);
        Listed game;
        std::string status;
        words >> game.number >> status >> game.plies;
        game.ok = status == "ok";
        for (std::string move; words >> move;) game.moves.push_back(move);
        games.push_back(game);
    }
    return games;
}

// ---------------------------------------------------------------------------
// A small reader of the tag sections, enough for what the record stores

struct TagValues {
    std::string white, black, event, site, result;
    std::int16_t year = 0, round = 0, white_elo = 0, black_elo = 0;

    std::string players() const {
        std::string text = white;
        if (!black.empty()) text += " - " + black;
        return text.substr(0, 46);
    }
    std::string source() const {
        std::string text = event.empty() ? site : event;
        if (round != 0) text += " (" + std::to_string(round) + ")";
        return text.substr(0, 46);
    }
};

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A whole value as a number: blanks, an optional sign and digits only; the
// field keeps the low 16 bits.
bool read_number(const std::string& text, std::int16_t& field) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return false;
    field = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu));
    return true;
}

void store_tag(TagValues& tags, std::string line) {
    // Lines are read with the bracket and comment characters dropped.
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](char c) { return c == '(' || c == ')' || c == '{' || c == '}' || c == ';'; }),
               line.end());
    const std::size_t close = line.find(']');
    const std::string content = close == std::string::npos ? std::string() : trimmed(line.substr(1, close - 1));
    const std::size_t blank = content.find(' ');
    if (blank == std::string::npos) return;
    std::string name = content.substr(0, blank);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    static const std::string table =
        "EVENT     SITE      DATE      ROUND     WHITE     BLACK     RESULT    "
        "WHITETITLEBLACKTITLEWHITEELO  BLACKELO  ";
    const std::size_t at = table.find(name);
    if (name.empty() || at == std::string::npos) return;
    const int index = static_cast<int>(at / 10) + 1;
    std::string value;
    const std::size_t open_quote = content.find('"');
    const std::size_t close_quote =
        open_quote == std::string::npos ? std::string::npos : content.find('"', open_quote + 1);
    if (close_quote != std::string::npos) value = content.substr(open_quote + 1, close_quote - open_quote - 1);

    switch (index) {
        case 3: {
            const std::size_t stop = value.find('.');
            if (stop != std::string::npos) read_number(value.substr(0, stop), tags.year);
            return;
        }
        case 4: read_number(value, tags.round); return;
        case 10: read_number(value, tags.white_elo); return;
        case 11: read_number(value, tags.black_elo); return;
        default: break;
    }
    if (value.find('?') != std::string::npos) value.clear();
    switch (index) {
        case 1: tags.event = value.substr(0, 20); break;
        case 2: tags.site = value.substr(0, 20); break;
        case 5: tags.white = value.substr(0, 25); break;
        case 6: tags.black = value.substr(0, 25); break;
        case 7:
            tags.result = value.find("1-0") != std::string::npos   ? "1-0"
                          : value.find("0-1") != std::string::npos ? "0-1"
                          : value.find("1/2") != std::string::npos ? "1/2"
                                                                   : " L ";
            break;
        default: break;
    }
}

// One entry per tag section; a section is the run of lines beginning with
// "[" that follows other text.
std::vector<TagValues> read_tag_sections(const std::string& pgn) {
    std::vector<TagValues> games;
    bool in_tags = false;
    std::string line;
    auto take = [&] {
        const std::string text = trimmed(line);
        line.clear();
        if (text.empty()) return;
        if (text[0] != '[') {
            in_tags = false;
            return;
        }
        if (!in_tags) games.emplace_back();
        in_tags = true;
        store_tag(games.back(), text);
    };
    for (char c : pgn) {
        if (c == '\r' || c == '\n') {
            take();
        } else {
            line += c;
        }
    }
    take();
    return games;
}

// The header codes that the tag values call for.
int year_code_of(int year) {
    const int d = year - 1900;
    if (d <= -126) return 127;
    if (d <= -1) return d + 256;
    if (d > 255) return 127;  // no byte holds it: stored as no year
    return d;
}
int result_code_of(const std::string& result) {
    if (result == "1-0") return 2;
    if (result == "0-1") return 0;
    if (result.find("1/2") != std::string::npos) return 1;
    return 3;
}
int rating_code_of(int rating) { return rating > 1604 ? std::min((rating - 1600) / 5, 255) : 0; }

// ---------------------------------------------------------------------------
// One conversion, and everything it must agree on

struct Conversion {
    int convert_status = -1;
    int listing_status = -1;
    std::string console;
    std::vector<Listed> listed;
    std::vector<TagValues> tags;
    cbtest::DecodeResult decoded;
    Bytes cbi;
    Bytes cbf;
    std::vector<std::pair<int, std::string>> log;  // number, players
    bool offsets_file_left = false;
};

// Runs "vortak SOURCE TARGET" and "vortak --moves SOURCE" in folder on the
// file name given, which must be there already.
Conversion convert(const fs::path& folder, const std::string& source) {
    Conversion c;
    const std::string cd = "cd " + quoted(folder.string()) + " && " + quoted(VORTAK_BINARY) + " ";
    c.convert_status = run_shell(cd + quoted(source) + " TARGET < /dev/null > console.txt 2>&1");
    c.listing_status = run_shell(cd + "--moves " + quoted(source) + " < /dev/null > listing.txt 2> listing.err");
    c.console = read_text(folder / "console.txt");
    c.listed = parse_listing(read_text(folder / "listing.txt"));
    c.tags = read_tag_sections(read_text(folder / source));
    c.cbi = read_bytes(folder / "TARGET.CBI");
    c.cbf = read_bytes(folder / "TARGET.CBF");
    c.decoded = cbtest::decode_bytes(c.cbi, c.cbf);
    c.offsets_file_left = fs::exists(folder / "TARGET.III");
    const fs::path log = folder / (fs::path(source).stem().string() + ".log");
    if (fs::exists(log)) {
        std::istringstream lines(read_text(log));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() < 10) continue;
            c.log.emplace_back(std::atoi(line.substr(0, 6).c_str()), line.substr(10));
        }
    }
    return c;
}

void verify(const Conversion& c) {
    ASSERT_EQ(c.convert_status, 0) << c.console;
    ASSERT_EQ(c.listing_status, 0);
    ASSERT_FALSE(c.listed.empty());
    ASSERT_TRUE(c.decoded.ok) << c.decoded.error;
    EXPECT_FALSE(c.offsets_file_left);
    ASSERT_EQ(c.tags.size(), c.listed.size()) << "tag sections and listed games differ in number";

    // Omitted games: in the error log, with their players, in order; never
    // in the database.
    std::vector<std::pair<int, std::string>> failed;
    std::vector<const Listed*> stored;
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
        EXPECT_EQ(c.listed[i].number, static_cast<int>(i) + 1);
        if (c.listed[i].ok) {
            stored.push_back(&c.listed[i]);
        } else {
            failed.emplace_back(c.listed[i].number, c.tags[i].players());
        }
    }
    EXPECT_EQ(c.log, failed);
    EXPECT_NE(c.console.find(std::to_string(c.listed.size()) + "  Games examined  " + std::to_string(failed.size()) +
                             "  Games omitted"),
              std::string::npos);

    // The index: a count, then one entry per stored game and the closing one.
    const std::size_t n = stored.size();
    ASSERT_EQ(c.decoded.games.size(), n);
    EXPECT_EQ(c.cbi.size(), 4 * (n + 2));
    ASSERT_EQ(c.decoded.index_entries.size(), n + 1);
    EXPECT_EQ(c.decoded.index_entries[0], 2u);
    std::size_t bytes = 0;

    std::vector<std::string> problems;
    for (std::size_t g = 0; g < n && problems.size() < 10; ++g) {
        const Listed& listed = *stored[g];
        const TagValues& tags = c.tags[static_cast<std::size_t>(listed.number - 1)];
        const cbtest::DecodedGame& game = c.decoded.games[g];
        const std::string where = "game " + std::to_string(listed.number) + ": ";
        const std::size_t length = 14 + game.players.size() + game.source.size() + static_cast<std::size_t>(game.plies);
        if (game.record_offset != bytes || game.record_length != length ||
            c.decoded.index_entries[g + 1] != c.decoded.index_entries[g] + length + 1)
            problems.push_back(where + "record place or length");
        bytes += length;
        if (game.plies != listed.plies) problems.push_back(where + "plies " + std::to_string(game.plies));
        if (game.moves != listed.moves) {
            std::size_t k = 0;
            while (k < game.moves.size() && k < listed.moves.size() && game.moves[k] == listed.moves[k]) ++k;
            problems.push_back(where + "moves differ from ply " + std::to_string(k + 1));
        }
        if (game.ambiguous_codes != 0) problems.push_back(where + "ambiguous codes");
        if (game.players != tags.players()) problems.push_back(where + "players \"" + game.players + "\"");
        if (game.source != tags.source()) problems.push_back(where + "source \"" + game.source + "\"");
        if (game.year_code != year_code_of(tags.year)) problems.push_back(where + "year code");
        if (game.result_code != result_code_of(tags.result)) problems.push_back(where + "result code");
        if (game.white_rating_code != rating_code_of(tags.white_elo)) problems.push_back(where + "White's rating code");
        if (game.black_rating_code != rating_code_of(tags.black_elo)) problems.push_back(where + "Black's rating code");
    }
    EXPECT_EQ(c.cbf.size(), bytes);
    std::string report;
    for (const std::string& p : problems) report += p + "\n";
    EXPECT_TRUE(problems.empty()) << report;
}

// ---------------------------------------------------------------------------
// The corpus

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    for (const auto& file : vortak::test_support::corpus_files()) names.push_back(file.filename().string());
    return names;
}

class RoundTripCorpus : public testing::TestWithParam<std::string> {};

TEST_P(RoundTripCorpus, DecodedGamesMatchTheListing) {
    TempFolder folder("vortak-round-trip");
    ASSERT_FALSE(folder.path().empty());
    fs::copy_file(fs::path(VORTAK_CORPUS_DIR) / GetParam(), folder.path() / GetParam());
    fs::permissions(folder.path() / GetParam(), fs::perms::owner_write, fs::perm_options::add);
    verify(convert(folder.path(), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(RoundTripFiles, RoundTripCorpus, testing::ValuesIn(corpus_files()),
                         [](const testing::TestParamInfo<std::string>& p) {
                             std::string name = fs::path(p.param).stem().string();
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Rare moves, an omitted game and a game without moves

const char* const kRareMoveGames =
    "[Event \"Rarities\"]\n[Site \"Here\"]\n[Date \"2001.02.03\"]\n[Round \"2\"]\n"
    "[White \"White, W\"]\n[Black \"Black, B\"]\n[Result \"1/2-1/2\"]\n[WhiteElo \"1605\"]\n[BlackElo \"2875\"]\n\n"
    // The phantom entry, en passant onto b6, both long castlings.
    "1. a4 Nf6 2. a5 Ng8 3. e4 b5 4. axb6 Nc6 5. bxc7 Qxc7 6. d4 d6 7. Nc3 Be6\n"
    "8. Be3 O-O-O 9. Qd2 Kb8 10. O-O-O a5 1/2-1/2\n\n"
    "[Event \"\"]\n[Site \"Town\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"A\"]\n[Result \"1-0\"]\n\n"
    // Promotion to a rook by a capture, and Black's to a knight.
    "1. e4 d5 2. exd5 c6 3. dxc6 e5 4. cxb7 e4 5. bxa8=R e3 6. Rxb8 exf2+ 7. Ke2\n"
    "fxg1=N+ 8. Rxg1 1-0\n\n"
    "[White \"Bad\"]\n[Black \"Game\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Ke5 1-0\n\n"
    // Black's phantom entry on a4, then en passant onto b3.
    "[Event \"Phantom\"]\n[Round \"7\"]\n[White \"C\"]\n[Black \"D\"]\n[Result \"0-1\"]\n\n"
    "1. Nf3 a5 2. Ng1 a4 3. Nf3 Nc6 4. b4 axb3 5. axb3 Rxa1 0-1\n\n"
    // Black's d-pawn advance still counts for its e-pawn after White castles.
    "[Event \"Castled\"]\n[White \"G\"]\n[Black \"H\"]\n[Result \"*\"]\n\n"
    "1. Nf3 e5 2. g3 e4 3. Bg2 d5 4. O-O exf3 5. Bxf3 *\n\n"
    "[White \"E\"]\n[Black \"F\"]\n[Result \"1-0\"]\n\n1-0\n\n"
    "[Event \"Last\"]\n[Date \"1950.01.01\"]\n[White \"I\"]\n[Black \"J\"]\n[Result \"1/2-1/2\"]\n"
    "[WhiteElo \"2100\"]\n[BlackElo \"1500\"]\n\n"
    "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 Nbd7 1/2-1/2\n\n\n";

TEST(RoundTripRareMoves, RareMovesOmittedGameAndEmptyGame) {
    TempFolder folder("vortak-round-trip");
    ASSERT_FALSE(folder.path().empty());
    write_text(folder.path() / "rare.pgn", kRareMoveGames);
    const Conversion c = convert(folder.path(), "rare.pgn");
    verify(c);
    ASSERT_EQ(c.listed.size(), 7u);
    EXPECT_EQ(c.log, (std::vector<std::pair<int, std::string>>{{3, "Bad - Game"}}));
    ASSERT_EQ(c.decoded.games.size(), 6u);
    // The moves that this file is about really are in the stored games.
    const struct {
        std::size_t game;  // among the stored ones
        std::string move;
    } expected[] = {{0, "Pa5b6"}, {0, "Ke8c8"}, {0, "Ke1c1"}, {1, "Pb7a8R"}, {1, "Pf2g1N"},
                    {2, "Pa4b3"}, {3, "Ke1g1"}, {3, "Pe4f3"}, {5, "Ke8g8"}};
    for (const auto& e : expected) {
        const auto& moves = c.decoded.games[e.game].moves;
        EXPECT_NE(std::find(moves.begin(), moves.end(), e.move), moves.end()) << e.move;
    }
    EXPECT_EQ(c.decoded.games[4].plies, 0);
    EXPECT_EQ(c.decoded.games[0].white_rating_code, 1);
    EXPECT_EQ(c.decoded.games[0].black_rating_code, 255);
    EXPECT_EQ(c.decoded.games[1].source, "Town");
    EXPECT_EQ(c.decoded.games[1].players, "A");
}

// ---------------------------------------------------------------------------
// One small file, byte for byte

TEST(RoundTripExact, OneShortGame) {
    TempFolder folder("vortak-round-trip");
    ASSERT_FALSE(folder.path().empty());
    write_text(folder.path() / "tiny.pgn",
               "[Event \"E\"]\n[Date \"1994.??.??\"]\n[Round \"1\"]\n[White \"A\"]\n[Black \"B\"]\n"
               "[Result \"1-0\"]\n[WhiteElo \"2000\"]\n[BlackElo \"2400\"]\n\n1. e4 e5 1-0\n");
    const std::string cd = "cd " + quoted(folder.path().string()) + " && " + quoted(VORTAK_BINARY);
    ASSERT_EQ(run_shell(cd + " tiny.pgn TARGET < /dev/null > console.txt 2>&1"), 0);

    // players "A - B" (P = 5), source "E (1)" (S = 5), two plies.
    // Header before scrambling, then XORed with 63, 21, 7, 173, 143, 133,
    // 215, 157, 223, 245, 167, 141, 47, 101 for bytes 0 to 13:
    //   0 year 1994 - 1900 = 94          94 ^ 63  = 97
    //   1 result 1-0 = 2                  2 ^ 21  = 23
    //   2 (2 + 1) div 256 = 0             0 ^ 7   = 7
    //   3 (2 + 1) mod 256 = 3             3 ^ 173 = 174
    //   4 P = 5                           5 ^ 143 = 138
    //   5 S = 5                           5 ^ 133 = 128
    //   6, 7 zero                       215, 157
    //   8 White (2000 - 1600) div 5 = 80  80 ^ 223 = 143
    //   9 Black (2400 - 1600) div 5 = 160 160 ^ 245 = 85
    //  10 zero                          167
    //  11 14 + 5 + 5 = 24                24 ^ 141 = 149
    //  12 one full move                   1 ^ 47  = 46
    //  13 (94 * 37 + 5 + 160) mod 256 = 3643 mod 256 = 59, 59 ^ 101 = 94
    // Texts "A - BE (1)", T = 10: keys from byte 23 down 30, 90, 14, 42,
    // 126, 122, 110, 74, 222, 154 (each three times the one before, mod 256):
    //  14 'A' 65 ^ 154 = 219    15 ' ' 32 ^ 222 = 254   16 '-' 45 ^ 74 = 103
    //  17 ' ' 32 ^ 110 = 78     18 'B' 66 ^ 122 = 56    19 'E' 69 ^ 126 = 59
    //  20 ' ' 32 ^ 42 = 10      21 '(' 40 ^ 14 = 38     22 '1' 49 ^ 90 = 107
    //  23 ')' 41 ^ 30 = 55
    // Moves: e4 is code 11, stored plain; e5 is code 11, XORed with
    // 49 * 3 = 147: 152.
    const Bytes cbf = {97,  23,  7,   174, 138, 128, 215, 157, 143, 85, 167, 149, 46, 94,
                       219, 254, 103, 78,  56,  59,  10,  38,  107, 55, 11,  152};
    // Index: the count 2, entry 1 = 2, entry 2 = 26 + 1 + 2 = 29.
    const Bytes cbi = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 29};
    EXPECT_EQ(read_bytes(folder.path() / "TARGET.CBF"), cbf);
    EXPECT_EQ(read_bytes(folder.path() / "TARGET.CBI"), cbi);
    EXPECT_FALSE(fs::exists(folder.path() / "TARGET.III"));
    EXPECT_FALSE(fs::exists(folder.path() / "tiny.log"));
}

}  // namespace
