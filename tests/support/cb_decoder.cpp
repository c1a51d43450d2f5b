// Independent reader of a classic ChessBase database; see cb_decoder.h.
//
// Layout decoded here:
//   index file : count N+1, then N+1 offset entries, all 32-bit big-endian;
//                entry g = (bytes of the game file before game g) + g + 1, so
//                entry 1 is 2 and game g is entry(g+1) - entry(g) - 1 bytes.
//   game record: 14 header bytes, players text (P bytes), source text
//                (S bytes), one move code per half-move; three XOR passes
//                scramble the header, the texts and the moves.
//   move code  : the ordinal (counted from 1, modulo 256) of the move in a
//                fixed enumeration of the entries of the side to move.
#include "cb_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace cbtest {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kHeaderSize = 14;
constexpr char kEmpty = '.';

// ---------------------------------------------------------------------------
// Board

struct Cell {
    char colour = kEmpty;  // 'W', 'B' or '.'
    char piece = kEmpty;   // 'K', 'Q', 'R', 'B', 'N', 'P' or '.'
};

// One entry of the enumeration: a destination of the piece on the from-square,
// with its promotion letter when it belongs to a promotion group.
struct Entry {
    int from_file = 0;
    int from_rank = 0;
    int to_file = 0;
    int to_rank = 0;
    char promotion = 0;    // 0, or 'Q', 'R', 'B', 'N'
    bool phantom = false;  // the extra entry of an a-pawn on its fifth rank
};

bool on_board(int file, int rank) {
    return file >= 1 && file <= 8 && rank >= 1 && rank <= 8;
}

class Board {
public:
    Board() {
        const char back[8] = {'R', 'N', 'B', 'Q', 'K', 'B', 'N', 'R'};
        for (int f = 1; f <= 8; ++f) {
            cell(f, 1) = Cell{'W', back[f - 1]};
            cell(f, 2) = Cell{'W', 'P'};
            cell(f, 7) = Cell{'B', 'P'};
            cell(f, 8) = Cell{'B', back[f - 1]};
        }
    }

    // Any coordinates; a square off the board reads as empty.
    const Cell& at(int file, int rank) const {
        static const Cell off_board{};
        if (!on_board(file, rank)) return off_board;
        return cells_[index(file, rank)];
    }

    // The board's only test of a destination: both squares on the board, the
    // from-square occupied, the to-square empty or held by the other colour.
    bool may_move_to(int ff, int fr, int tf, int tr) const {
        if (!on_board(ff, fr) || !on_board(tf, tr)) return false;
        const Cell& from = at(ff, fr);
        if (from.colour == kEmpty || from.piece == kEmpty) return false;
        return at(tf, tr).colour != from.colour;
    }

    bool white_to_move() const { return white_to_move_; }
    int ep_file() const { return ep_file_; }

    // Plays a move the way the format's board does: the rook's part in
    // castling, the pawn taken en passant, promotion and the ep_file rule.
    void play(const Entry& e) {
        const Cell from = at(e.from_file, e.from_rank);
        const Cell to = at(e.to_file, e.to_rank);
        const bool en_passant =
            from.piece == 'P' && to.piece == kEmpty && e.from_file != e.to_file;

        const int rank_diff = e.from_rank - e.to_rank;
        const int file_diff = e.from_file - e.to_file;
        if (from.piece == 'P' && (rank_diff == 2 || rank_diff == -2)) {
            ep_file_ = e.from_file;
        } else if (from.piece == 'K' && (file_diff == 2 || file_diff == -2)) {
            // a castling king move keeps ep_file as it was
        } else {
            ep_file_ = 0;
        }

        if (from.piece == 'K' && e.from_file == 5 &&
            ((e.from_rank == 1 && e.to_rank == 1) || (e.from_rank == 8 && e.to_rank == 8)) &&
            (e.to_file == 3 || e.to_file == 7)) {
            const int r = e.from_rank;
            if (e.to_file == 3) {
                cell(4, r) = cell(1, r);
                cell(1, r) = Cell{};
            } else {
                cell(6, r) = cell(8, r);
                cell(8, r) = Cell{};
            }
        }

        if (en_passant) cell(e.to_file, e.from_rank) = Cell{};

        cell(e.to_file, e.to_rank) = from;
        cell(e.from_file, e.from_rank) = Cell{};
        if (e.promotion != 0) cell(e.to_file, e.to_rank).piece = e.promotion;

        white_to_move_ = !white_to_move_;
    }

private:
    static std::size_t index(int file, int rank) {
        return static_cast<std::size_t>((file - 1) * 8 + (rank - 1));
    }
    Cell& cell(int file, int rank) { return cells_[index(file, rank)]; }

    std::array<Cell, 64> cells_{};
    bool white_to_move_ = true;
    int ep_file_ = 0;
};

// ---------------------------------------------------------------------------
// Enumeration of the entries of the side to move

struct Delta {
    int file;
    int rank;
};

constexpr std::array<Delta, 8> kKnight{{{-2, -1}, {-2, 1}, {2, -1}, {2, 1},
                                        {-1, -2}, {-1, 2}, {1, -2}, {1, 2}}};
constexpr std::array<Delta, 8> kKing{{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                      {0, 1}, {1, -1}, {1, 0}, {1, 1}}};
constexpr std::array<Delta, 4> kBishop{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
constexpr std::array<Delta, 4> kRook{{{-1, 0}, {0, -1}, {1, 0}, {0, 1}}};
constexpr std::array<Delta, 8> kQueen{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1},
                                       {-1, 0}, {0, -1}, {1, 0}, {0, 1}}};
constexpr std::array<char, 4> kPromotions{{'Q', 'R', 'B', 'N'}};

class Enumerator {
public:
    Enumerator(const Board& board, std::vector<Entry>& out) : board_(board), out_(out) {}

    // All entries of the side to move, squares a1..a8, b1..b8, ..., h8.
    void run() {
        out_.clear();
        const char own = board_.white_to_move() ? 'W' : 'B';
        for (int f = 1; f <= 8; ++f) {
            for (int r = 1; r <= 8; ++r) {
                const Cell& c = board_.at(f, r);
                if (c.colour == kEmpty || c.piece == kEmpty || c.colour != own) continue;
                piece(c.piece, f, r);
            }
        }
    }

private:
    void piece(char kind, int f, int r) {
        switch (kind) {
            case 'N':
                for (const Delta& d : kKnight) single(f, r, f + d.file, r + d.rank);
                break;
            case 'K':
                for (const Delta& d : kKing) single(f, r, f + d.file, r + d.rank);
                castling(f, r);
                break;
            case 'B':
                for (const Delta& d : kBishop) slide(f, r, d);
                break;
            case 'R':
                for (const Delta& d : kRook) slide(f, r, d);
                break;
            case 'Q':
                for (const Delta& d : kQueen) slide(f, r, d);
                break;
            case 'P':
                pawn(f, r);
                break;
            default:
                break;
        }
    }

    void push(int f, int r, int t, int u, char promotion = 0, bool phantom = false) {
        out_.push_back(Entry{f, r, t, u, promotion, phantom});
    }

    void single(int f, int r, int t, int u) {
        if (board_.may_move_to(f, r, t, u)) push(f, r, t, u);
    }

    void promotion_group(int f, int r, int t, int u) {
        if (!board_.may_move_to(f, r, t, u)) return;
        for (char p : kPromotions) push(f, r, t, u, p);
    }

    void slide(int f, int r, Delta d) {
        for (int k = 1;; ++k) {
            const int t = f + k * d.file;
            const int u = r + k * d.rank;
            if (!board_.may_move_to(f, r, t, u)) return;
            push(f, r, t, u);
            if (board_.at(t, u).colour != kEmpty) return;  // a capture ends the slide
        }
    }

    // Castling is decided by the board alone: king on its square, own rook in
    // the corner, the squares between empty. Rights and attacks play no part.
    void castling(int f, int r) {
        const bool white = board_.white_to_move();
        const int home = white ? 1 : 8;
        const char own = white ? 'W' : 'B';
        if (f != 5 || r != home) return;
        auto empty = [&](int file) { return board_.at(file, home).colour == kEmpty; };
        auto own_rook = [&](int file) {
            const Cell& c = board_.at(file, home);
            return c.colour == own && c.piece == 'R';
        };
        if (own_rook(8) && empty(6) && empty(7)) single(f, r, 7, home);
        if (own_rook(1) && empty(2) && empty(4) && empty(3)) single(f, r, 3, home);
    }

    void pawn(int f, int r) {
        const bool white = board_.white_to_move();
        const int dir = white ? 1 : -1;
        const int start = white ? 2 : 7;
        const int ep_rank = white ? 5 : 4;
        const char other = white ? 'B' : 'W';
        const int next = r + dir;
        const bool last = white ? next >= 8 : next <= 1;
        auto step = [&](int t) {
            if (last) {
                promotion_group(f, r, t, next);
            } else {
                single(f, r, t, next);
            }
        };
        const int ep = board_.ep_file();

        if (r == start && board_.at(f, r + dir).colour == kEmpty &&
            board_.at(f, r + 2 * dir).colour == kEmpty) {
            single(f, r, f, r + 2 * dir);
        }
        if (board_.at(f, next).colour == kEmpty) step(f);
        if (board_.at(f - 1, next).colour == other) step(f - 1);
        if (board_.at(f + 1, next).colour == other) step(f + 1);
        if (ep == f - 1 && r == ep_rank) single(f, r, f - 1, next);
        // The a-pawn on its fifth rank with no ep_file gets one extra entry,
        // to the h-file, that no move ever uses; it only shifts later codes.
        if (f == 1 && r == ep_rank && ep == 0) push(f, r, 8, next, 0, true);
        if (ep == f + 1 && r == ep_rank) single(f, r, f + 1, next);
    }

    const Board& board_;
    std::vector<Entry>& out_;
};

std::string square_name(int file, int rank) {
    std::string s;
    s += static_cast<char>('a' + file - 1);
    s += static_cast<char>('0' + rank);
    return s;
}

std::string entry_text(const Entry& e) {
    return square_name(e.from_file, e.from_rank) + square_name(e.to_file, e.to_rank) +
           (e.promotion != 0 ? std::string(1, e.promotion) : std::string());
}

int promotion_offset(char p) {
    for (std::size_t i = 0; i < kPromotions.size(); ++i) {
        if (kPromotions[i] == p) return static_cast<int>(i);
    }
    return 0;
}

// Turns one code back into a move and plays it. Returns an empty text on
// success, else what was wrong.
//
// The encoder counts the entries of the side to move up to the first one
// with the move's from- and to-square, adds the promotion offset (Q 0, R 1,
// B 2, N 3) and keeps the count modulo 256. An entry can therefore stand for
// a code only when that count, taken for the entry, gives the code back: the
// phantom entry never does (no move uses it), and neither does a later entry
// whose squares an earlier one already lists. With more than 256 entries
// several entries may fit one code; the first is taken and the code counted
// as ambiguous.
std::string decode_move(Board& board, int code, std::vector<Entry>& entries,
                        std::string& move, bool& ambiguous) {
    Enumerator(board, entries).run();

    std::size_t found = entries.size();
    int fitting = 0;
    std::string rejected;  // why the first entry at the code's place does not fit
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<int>((i + 1) % 256) != code) continue;
        const Entry& e = entries[i];
        if (e.phantom) {
            if (rejected.empty()) rejected = " names the extra a-pawn entry " + entry_text(e) + ", which no move uses";
            continue;
        }
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j) {
            const Entry& d = entries[j];
            if (d.from_file == e.from_file && d.from_rank == e.from_rank &&
                d.to_file == e.to_file && d.to_rank == e.to_rank) {
                first = j;
                break;
            }
        }
        const std::size_t count = first + 1 + static_cast<std::size_t>(promotion_offset(e.promotion));
        if (static_cast<int>(count % 256) != code) {
            if (rejected.empty()) {
                rejected = " names entry " + entry_text(e) + " whose squares an earlier entry already lists";
            }
            continue;
        }
        if (fitting == 0) found = i;
        ++fitting;
    }
    if (fitting == 0) {
        if (rejected.empty()) {
            rejected = " matches none of the " + std::to_string(entries.size()) + " entries of the side to move";
        }
        return "move code " + std::to_string(code) + rejected;
    }
    ambiguous = fitting > 1;
    const Entry& e = entries[found];
    move.clear();
    move += board.at(e.from_file, e.from_rank).piece;
    move += entry_text(e);
    board.play(e);
    return {};
}

// Replays codes from the starting position; the moves go to moves, the
// number of ambiguous codes to ambiguous. Returns what was wrong, or empty.
std::string replay_codes(const std::vector<int>& codes, std::vector<std::string>& moves, int& ambiguous_codes) {
    Board board;
    std::vector<Entry> entries;
    entries.reserve(320);
    std::string move;
    for (std::size_t ply = 1; ply <= codes.size(); ++ply) {
        bool ambiguous = false;
        const std::string err = decode_move(board, codes[ply - 1], entries, move, ambiguous);
        if (!err.empty()) {
            return "ply " + std::to_string(ply) + " (" + (board.white_to_move() ? "White" : "Black") +
                   " to move, after " + std::to_string(moves.size()) + " decoded moves): " + err;
        }
        if (ambiguous) ++ambiguous_codes;
        moves.push_back(move);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Records

std::uint32_t read_be32(const Bytes& b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

// XORs bytes [first, last] from the last one down with key, key*mult, ...
// (only the low eight bits of the key matter).
void unscramble(Bytes& rec, std::size_t first, std::size_t last, std::uint32_t key,
                std::uint32_t mult) {
    for (std::size_t i = last + 1; i-- > first;) {
        rec[i] = static_cast<unsigned char>(rec[i] ^ (key & 0xFFu));
        key *= mult;
    }
}

std::string decode_record(Bytes rec, DecodedGame& game) {
    if (rec.size() < kHeaderSize) {
        return "record of " + std::to_string(rec.size()) + " bytes is shorter than its header";
    }
    unscramble(rec, 0, kHeaderSize - 1, 101, 3);
    const int year = rec[0];
    const int result = rec[1];
    const int plies_plus_one = rec[2] * 256 + rec[3];
    const int p = rec[4];
    const int s = rec[5];
    const int white = rec[8];
    const int black = rec[9];
    const int move_count = rec[12];

    for (int i : {6, 7, 10}) {
        if (rec[static_cast<std::size_t>(i)] != 0) {
            return "header byte " + std::to_string(i) + " is " +
                   std::to_string(rec[static_cast<std::size_t>(i)]) + ", not 0";
        }
    }
    if (rec[11] != 14 + p + s) {
        return "header byte 11 is " + std::to_string(rec[11]) + ", not 14+P+S = " +
               std::to_string(14 + p + s);
    }
    const int check = (year * 37 + s + black) % 256;
    if (rec[13] != check) {
        return "bad check byte " + std::to_string(rec[13]) + ", expected " + std::to_string(check);
    }
    if (result > 3) return "result code " + std::to_string(result) + " is not 0..3";
    if (plies_plus_one < 1) return "plies+1 field is 0";
    const int plies = plies_plus_one - 1;
    const std::size_t expected_size = kHeaderSize + static_cast<std::size_t>(p + s + plies);
    if (rec.size() != expected_size) {
        return "record is " + std::to_string(rec.size()) + " bytes, but 14+P+S+plies = " +
               std::to_string(expected_size);
    }
    const int expected_moves = (plies - 1) / 2 + 1;  // truncation toward zero
    if (move_count != expected_moves % 256) {
        return "move count byte is " + std::to_string(move_count) + ", expected " +
               std::to_string(expected_moves) + " for " + std::to_string(plies) + " plies";
    }

    const std::size_t texts = static_cast<std::size_t>(p + s);
    if (texts > 0) {
        unscramble(rec, kHeaderSize, kHeaderSize + texts - 1, 3u * static_cast<std::uint32_t>(texts), 3);
    }
    const std::size_t first_move = kHeaderSize + texts;
    if (plies >= 2) {
        // The first move byte is stored as it is.
        unscramble(rec, first_move + 1, first_move + static_cast<std::size_t>(plies) - 1,
                   49u * static_cast<std::uint32_t>(plies_plus_one), 7);
    }

    for (std::size_t i = 0; i < kHeaderSize; ++i) game.header[i] = rec[i];
    game.year_code = year;
    game.result_code = result;
    game.plies = plies;
    game.white_rating_code = white;
    game.black_rating_code = black;
    game.move_count = move_count;
    game.players.assign(rec.begin() + static_cast<std::ptrdiff_t>(kHeaderSize),
                        rec.begin() + static_cast<std::ptrdiff_t>(kHeaderSize) + p);
    game.source.assign(rec.begin() + static_cast<std::ptrdiff_t>(kHeaderSize) + p,
                       rec.begin() + static_cast<std::ptrdiff_t>(first_move));
    game.codes.assign(rec.begin() + static_cast<std::ptrdiff_t>(first_move), rec.end());
    return replay_codes(game.codes, game.moves, game.ambiguous_codes);
}

bool read_file(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

DecodeResult decode_bytes(const std::vector<unsigned char>& cbi,
                          const std::vector<unsigned char>& cbf) {
    DecodeResult res;
    auto fail = [&res](std::string msg) {
        res.ok = false;
        res.error = std::move(msg);
        return res;
    };

    constexpr std::uint64_t kMaxValue = 2147483647u;
    if (cbi.size() < 4) return fail("index: file of " + std::to_string(cbi.size()) + " bytes has no count");
    const std::uint64_t count = read_be32(cbi, 0);
    if (count < 1 || count > kMaxValue) {
        return fail("index: entry count " + std::to_string(count) + " out of range");
    }
    if (static_cast<std::uint64_t>(cbi.size()) != 4 * (count + 1)) {
        return fail("index: count " + std::to_string(count) + " needs " + std::to_string(4 * (count + 1)) +
                    " bytes, file has " + std::to_string(cbi.size()));
    }

    std::vector<std::uint64_t> entry(static_cast<std::size_t>(count) + 1);  // entry[1..count]
    for (std::size_t g = 1; g <= count; ++g) {
        entry[g] = read_be32(cbi, 4 * g);
        if (entry[g] < 1 || entry[g] > kMaxValue) {
            return fail("index: entry " + std::to_string(g) + " = " + std::to_string(entry[g]) +
                        " out of range");
        }
    }
    for (std::size_t g = 1; g <= count; ++g) res.index_entries.push_back(static_cast<std::uint32_t>(entry[g]));
    if (entry[1] != 2) return fail("index: first entry is " + std::to_string(entry[1]) + ", not 2");

    const std::size_t games = static_cast<std::size_t>(count) - 1;
    std::uint64_t start = 0;
    for (std::size_t g = 1; g <= games; ++g) {
        if (entry[g + 1] < entry[g] + 1 + kHeaderSize) {
            return fail("index: entries " + std::to_string(g) + " and " + std::to_string(g + 1) + " (" +
                        std::to_string(entry[g]) + ", " + std::to_string(entry[g + 1]) +
                        ") leave less than a header for game " + std::to_string(g));
        }
        start += entry[g + 1] - entry[g] - 1;
    }
    const std::uint64_t closing_size = entry[count] - count - 1;
    if (closing_size != start || closing_size != cbf.size()) {
        return fail("index: closing entry " + std::to_string(entry[count]) + " gives a game file of " +
                    std::to_string(closing_size) + " bytes, file has " + std::to_string(cbf.size()));
    }

    for (std::size_t g = 1; g <= games; ++g) {
        const std::uint64_t from = entry[g] - g - 1;
        const std::uint64_t length = entry[g + 1] - entry[g] - 1;
        const Bytes rec(cbf.begin() + static_cast<std::ptrdiff_t>(from),
                        cbf.begin() + static_cast<std::ptrdiff_t>(from + length));
        DecodedGame game;
        game.record_offset = static_cast<std::size_t>(from);
        game.record_length = static_cast<std::size_t>(length);
        const std::string err = decode_record(rec, game);
        if (!err.empty()) {
            return fail("game " + std::to_string(g) + " (record at byte " + std::to_string(from) +
                        ", " + std::to_string(length) + " bytes): " + err);
        }
        res.games.push_back(std::move(game));
    }
    res.ok = true;
    return res;
}

DecodedMoves decode_move_codes(const std::vector<int>& codes) {
    DecodedMoves res;
    res.error = replay_codes(codes, res.moves, res.ambiguous_codes);
    res.ok = res.error.empty();
    return res;
}

DecodeResult decode_database(const std::string& cbi_path, const std::string& cbf_path) {
    Bytes cbi;
    Bytes cbf;
    DecodeResult res;
    if (!read_file(cbi_path, cbi)) {
        res.error = "cannot read index file " + cbi_path;
        return res;
    }
    if (!read_file(cbf_path, cbf)) {
        res.error = "cannot read game file " + cbf_path;
        return res;
    }
    return decode_bytes(cbi, cbf);
}

}  // namespace cbtest
