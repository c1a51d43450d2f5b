#include "chessbase/database_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "chessbase/move_numbering.h"
#include "rules/attack_tables.h"
#include "rules/check.h"
#include "rules/move_codes.h"

namespace vortak {

std::size_t MemoryBytes::read_at(std::uint64_t offset, unsigned char* data, std::size_t count, std::string&) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
    if (n != 0) std::memcpy(data, bytes_.data() + offset, n);
    return n;
}

std::size_t FileBytes::read_at(std::uint64_t offset, unsigned char* data, std::size_t count, std::string& failure) {
    if (offset >= size()) return 0;
    if (count > size() - offset) count = static_cast<std::size_t>(size() - offset);
    int errno_value = 0;
    const std::size_t done = file_.read_at(offset, data, count, errno_value);
    if (errno_value != 0) failure = std::strerror(errno_value);
    return done;
}

std::string fault_line(const Fault& fault, const std::string& index_name, const std::string& games_name) {
    std::string line = fault.file == Fault::File::index ? index_name : games_name;
    line += ": ";
    // A move number is printed only within a game, so a fault with game 0 shows just the file name
    // and the text.
    if (fault.game > 0) {
        line += "game " + std::to_string(fault.game);
        if (fault.move > 0) line += ", move " + std::to_string(fault.move);
        line += ": ";
    }
    line += fault.text;
    return line;
}

// The code is one byte that wraps around 1900: 0 to 130 give 1900 to 2030, and 131 to 255 give
// 1775 to 1899. Code 127 is taken out first, so 2027 cannot be expressed.
int year_of_code(int year_code) {
    if (year_code == 127) return 0;
    return year_code < 131 ? 1900 + year_code : 1900 + year_code - 256;
}

// ---------------------------------------------------------------------------
// The replay

namespace {

char other(char colour) { return colour == 'W' ? 'B' : 'W'; }

// Whether the king of that colour stands on a square the other side reaches
// (the first king in the board order when there are several).
bool king_attacked(const Position& position, char colour) {
    return !position.illegal && king_reached_by_any(position, colour_slot(colour));
}

// Whether a writer's replay cannot take the entry as it stands: a pawn's
// entry onto another file that is the a-pawn's extra entry or a capture of
// an empty square (en passant). Every other entry of the enumeration is a
// piece of the side to move going to a square that holds none of its own,
// which the board plays.
bool needs_a_look(const Position& p, const BoardEntry& e) {
    return e.from_file != e.to_file && p.at(e.from_file, e.from_rank).piece == 'P' &&
           (e.to_file - e.from_file > 1 || e.from_file - e.to_file > 1 || p.at(e.to_file, e.to_rank).empty());
}

BoardEntry entry_of_squares(int from, int to, char promotion) {
    return BoardEntry{file_of(from) + 1, rank_of(from) + 1, file_of(to) + 1, rank_of(to) + 1, promotion};
}

}  // namespace

void start_replay(Replay& replay) {
    setup_position(replay.position);
    replay.castling = {true, true, true, true};
}

// The piece letter is read from the square the move starts on, so this must be called before the
// move is played on that position. The text has five characters, or six with a promotion.
MoveString long_form(const Position& position, const BoardEntry& entry) {
    char text[6] = {position.at(entry.from_file, entry.from_rank).piece, file_letter(entry.from_file),
                    rank_digit(entry.from_rank),                         file_letter(entry.to_file),
                    rank_digit(entry.to_rank),                           entry.promotion};
    return MoveString(std::string_view(text, entry.promotion != '\0' ? 6 : 5));
}

// Why an entry names no move: always for what no writer can number (no
// piece, the a-pawn's extra entry, an en passant capture of a pawn that did
// not just advance two squares); with the rules of chess also for castling
// after the king or rook has moved or out of or across check, and a move
// that leaves the king in check. A writer numbers castling on the board
// alone and may store such moves, so a database is not damaged by them.
std::string illegal_reason(const Replay& replay, const BoardEntry& e, bool rules_of_chess) {
    const Position& p = replay.position;
    const Cell from = p.at(e.from_file, e.from_rank);
    const char side = p.side_colour();
    // This test comes first because the later ones read the destination square and take the piece
    // to belong to the side to move.
    if (from.empty() || from.colour != side || !Position::on_board(e.to_file, e.to_rank)) return "no piece of the side to move makes it";
    if (from.piece == 'P' && (e.to_file - e.from_file > 1 || e.from_file - e.to_file > 1))
        return "it is the a-pawn's extra entry";
    // A pawn that changes file onto an empty square can only be capturing en passant. The move
    // just played must then be the two-square advance beside it: for White's e5 to d6 the text
    // built here is Pd7d5, its last rank being the capturing pawn's own.
    if (from.piece == 'P' && e.from_file != e.to_file && p.at(e.to_file, e.to_rank).empty()) {
        const bool white = side == 'W';
        const char passed[5] = {'P', file_letter(e.to_file), rank_digit(white ? 7 : 2), file_letter(e.to_file),
                                rank_digit(e.from_rank)};
        if (p.last_move.view() != std::string_view(passed, 5))
            return "it takes en passant a pawn that did not just advance two squares";
    }
    if (rules_of_chess && from.piece == 'K' && (e.to_file - e.from_file == 2 || e.from_file - e.to_file == 2)) {
        // Index into Replay::castling: White uses 0 and 1, Black 2 and 3, with the king's side
        // first. Black castling to file 3 gives 2 + 1 = 3.
        const std::size_t right = (side == 'W' ? 0u : 2u) + (e.to_file == 7 ? 0u : 1u);
        if (!replay.castling[right]) return "it castles after the king or that rook has moved";
        if (king_attacked(p, side)) return "it castles out of check";
        // The square halfway is tested here, for example file (5 + 7) / 2 = 6. The king's
        // destination needs no test of its own, since the check for a king left attacked after the
        // move covers it.
        if (square_reached_by(p, (e.from_file + e.to_file) / 2, e.from_rank, other(side), true))
            return "it castles across an attacked square";
    }
    // The move is tried on a copy, so the caller's replay stays as it was. The side was noted
    // beforehand because the question afterwards is about the king of the player who moved.
    Position after = p;
    apply_move(after, long_form(p, e).view());
    if (after.illegal) return "the board cannot play it";
    if (rules_of_chess && king_attacked(after, side)) return "it leaves the king in check";
    return {};
}

bool entry_is_legal(const Replay& replay, const BoardEntry& e) {
    const Position& p = replay.position;
    if (needs_a_look(p, e)) return illegal_reason(replay, e).empty();
    const int from = square_index(e.from_file, e.from_rank), to = square_index(e.to_file, e.to_rank);
    const Cell moving = p.at(from);
    if (moving.empty() || moving.colour != p.side_colour() || !Position::on_board(e.to_file, e.to_rank) ||
        p.at(to).colour == moving.colour)
        return illegal_reason(replay, e).empty();
    if (moving.piece == 'K' && (e.to_file - e.from_file == 2 || e.from_file - e.to_file == 2)) {
        const char side = p.side_colour();
        const std::size_t right = (side == 'W' ? 0u : 2u) + (e.to_file == 7 ? 0u : 1u);
        if (!replay.castling[right] || king_attacked(p, side) ||
            square_reached_by(p, (e.from_file + e.to_file) / 2, e.from_rank, other(side), true))
            return false;
    }
    return !move_leaves_king_reached(p, from, to, e.promotion);
}

namespace {

// move_leaves_king_reached of a step of the only king of the side `mover`
// from `king` to `step`: whether a piece of the other side, less what stood
// on `step`, reaches that square once the king has left its own.
bool step_reached(const Position& p, int mover, int king, int step) {
    const std::uint64_t t = square_bit(step);
    const std::uint64_t enemy = p.colour_set(1 - mover) & ~t;
    if (tables.knight[step] & enemy & p.piece_set(knight_slot)) return true;
    if (tables.king[step] & enemy & p.piece_set(king_slot)) return true;
    // The squares from which a pawn of the other side takes on `step`: one
    // rank towards its own side, a file to either side.
    const int rank = rank_of(step);
    const std::uint64_t behind = mover == 0 ? (rank == 7 ? 0 : t << 1) : (rank == 0 ? 0 : t >> 1);
    if (((behind << 8) | (behind >> 8)) & enemy & p.piece_set(pawn_slot)) return true;
    const std::uint64_t queens = p.piece_set(queen_slot);
    const std::uint64_t occupied = (p.occupied() & ~square_bit(king)) | t;
    return sliders_reaching(step, occupied, enemy & (queens | p.piece_set(bishop_slot)),
                            enemy & (queens | p.piece_set(rook_slot))) != 0;
}

}  // namespace

bool has_legal_move(const Replay& replay) {
    const Position& p = replay.position;
    const int mover = p.white_to_move ? 0 : 1;
    const std::uint64_t own = p.colour_set(mover);
    // The king's steps first, the likeliest way out of a check; then every
    // piece's entries (the steps again among them).
    const std::uint64_t kings = own & p.piece_set(king_slot);
    if (kings != 0 && !p.illegal) {
        const int king = std::countr_zero(kings);
        const bool alone = (kings & (kings - 1)) == 0;
        for (std::uint64_t steps = tables.king[king] & ~own; steps != 0; steps &= steps - 1) {
            const int step = std::countr_zero(steps);
            if (alone ? !step_reached(p, mover, king, step) : !move_leaves_king_reached(p, king, step, '\0'))
                return true;
        }
    }
    for (std::uint64_t pieces = own; pieces != 0; pieces &= pieces - 1) {
        const int square = std::countr_zero(pieces);
        const int f = file_of(square) + 1, r = rank_of(square) + 1;
        const bool none = generate_cb_piece_moves(p, f, r, [&](int t, int u, char promotion) {
            return !entry_is_legal(replay, BoardEntry{f, r, t, u, promotion});
        });
        if (!none) return true;
    }
    return false;
}

namespace {

// The castlings a move from or to each square ends (bit i for castling[i]):
// the kings' and the rooks' first squares.
struct CastlingsEnded {
    std::uint8_t of[64] = {};
    constexpr CastlingsEnded() {
        of[square_index(5, 1)] = 1 | 2;
        of[square_index(8, 1)] = 1;
        of[square_index(1, 1)] = 2;
        of[square_index(5, 8)] = 4 | 8;
        of[square_index(8, 8)] = 4;
        of[square_index(1, 8)] = 8;
    }
};
constexpr CastlingsEnded castlings_ended;

// The squares of castlings_ended.
constexpr std::uint64_t castling_squares = [] {
    std::uint64_t squares = 0;
    for (int i = 0; i < 64; ++i)
        if (castlings_ended.of[i] != 0) squares |= std::uint64_t{1} << i;
    return squares;
}();

}  // namespace

void play(Replay& replay, const BoardEntry& e) {
    if (may_move_to(replay.position, e.from_file, e.from_rank, e.to_file, e.to_rank) &&
        (e.promotion == '\0' || e.promotion == 'Q' || e.promotion == 'R' || e.promotion == 'B' || e.promotion == 'N')) {
        // What apply_move does with the long form, without writing it out.
        play_long_form(replay.position, square_index(e.from_file, e.from_rank), square_index(e.to_file, e.to_rank),
                       e.promotion);
    } else {
        apply_move(replay.position, long_form(replay.position, e).view());
    }
    end_castlings(replay, e);
}

void end_castlings(Replay& replay, const BoardEntry& e) {
    auto ended_at = [](int file, int rank) {
        return Position::on_board(file, rank) ? castlings_ended.of[square_index(file, rank)] : 0u;
    };
    const unsigned ended = ended_at(e.from_file, e.from_rank) | ended_at(e.to_file, e.to_rank);
    if (ended == 0) return;
    for (std::size_t i = 0; i < 4; ++i)
        if (ended & (1u << i)) replay.castling[i] = false;
}

void write_san(const Replay& replay, const BoardEntry& e, SanText& san) {
    const Position& p = replay.position;
    const Cell from = p.at(e.from_file, e.from_rank);
    char* out = san.chars.data();
    std::size_t n = 0;
    san.named = 0;
    san.named_by = '\0';
    san.castling = false;
    if (from.piece == 'K' && (e.to_file - e.from_file == 2 || e.from_file - e.to_file == 2)) {
        san.castling = true;
        for (const char c : std::string_view(e.to_file == 7 ? "O-O" : "O-O-O")) out[n++] = c;
    } else {
        const bool capture = !p.at(e.to_file, e.to_rank).empty() || (from.piece == 'P' && e.from_file != e.to_file);
        if (from.piece == 'P') {
            if (capture) {
                san.named = 1;
                san.named_by = file_letter(e.from_file);
                out[n++] = san.named_by;
                out[n++] = 'x';
            }
            out[n++] = file_letter(e.to_file);
            out[n++] = rank_digit(e.to_rank);
            if (e.promotion != '\0') {
                out[n++] = '=';
                out[n++] = e.promotion;
            }
        } else {
            out[n++] = from.piece;
            // The other pieces of the kind with a legal move to the square:
            // a knight's jump, a slider's line with nothing between, a
            // king's step or castling (the side's other kings, if any, by
            // their lists).
            const int to = square_index(e.to_file, e.to_rank), at = square_index(e.from_file, e.from_rank);
            const std::uint64_t mine = p.colour_set(colour_slot(from.colour)) & p.piece_set(piece_slot(from.piece));
            const std::uint64_t others_of_kind = mine & ~square_bit(at);
            std::uint64_t reaching = 0;
            if (others_of_kind != 0) {
                switch (piece_slot(from.piece)) {
                    case knight_slot:
                        reaching = tables.knight[to] & others_of_kind;
                        break;
                    case bishop_slot:
                        reaching = sliders_reaching(to, p.occupied(), others_of_kind, 0);
                        break;
                    case rook_slot:
                        reaching = sliders_reaching(to, p.occupied(), 0, others_of_kind);
                        break;
                    case queen_slot:
                        reaching = sliders_reaching(to, p.occupied(), others_of_kind, others_of_kind);
                        break;
                    default:
                        for (std::uint64_t k = others_of_kind; k != 0; k &= k - 1) {
                            const int f = file_of(std::countr_zero(k)) + 1, r = rank_of(std::countr_zero(k)) + 1;
                            generate_cb_piece_moves(p, f, r, [&](int t, int u, char) {
                                if (square_index(t, u) != to) return true;
                                reaching |= square_bit(square_index(f, r));
                                return false;
                            });
                        }
                        break;
                }
            }
            bool others = false, same_file = false, same_rank = false;
            for (std::uint64_t c = reaching; c != 0; c &= c - 1) {
                const int f = file_of(std::countr_zero(c)) + 1, r = rank_of(std::countr_zero(c)) + 1;
                if (!entry_is_legal(replay, BoardEntry{f, r, e.to_file, e.to_rank, '\0'})) continue;
                others = true;
                same_file = same_file || f == e.from_file;
                same_rank = same_rank || r == e.from_rank;
            }
            if (others) {
                if (!same_file) {
                    san.named = 1;
                    san.named_by = file_letter(e.from_file);
                    out[n++] = san.named_by;
                } else if (!same_rank) {
                    san.named = 1;
                    san.named_by = rank_digit(e.from_rank);
                    out[n++] = san.named_by;
                } else {
                    san.named = 2;
                    san.named_by = file_letter(e.from_file);
                    out[n++] = san.named_by;
                    out[n++] = rank_digit(e.from_rank);
                }
            }
            if (capture) out[n++] = 'x';
            out[n++] = file_letter(e.to_file);
            out[n++] = rank_digit(e.to_rank);
        }
    }
    if (const char mark = check_mark(replay, e)) out[n++] = mark;
    san.size = static_cast<std::uint8_t>(n);
}

char check_mark(const Replay& replay, const BoardEntry& e) {
    // Whether the move gives check is asked of the board before it; only a
    // check needs the board after it, for the mate.
    if (!move_gives_check(replay.position, square_index(e.from_file, e.from_rank), square_index(e.to_file, e.to_rank),
                          e.promotion))
        return '\0';
    Replay after = replay;
    play(after, e);
    return has_legal_move(after) ? '+' : '#';
}

void write_san(const Replay& replay, const BoardEntry& e, std::string& san) {
    SanText text;
    write_san(replay, e, text);
    san.assign(text.view());
}

std::string san_text(const Replay& replay, const BoardEntry& e) {
    std::string san;
    write_san(replay, e, san);
    return san;
}

namespace {

// decode_code, with found_move() called once the move is found and
// before the board plays it.
template <class Found>
bool decode_on(Position& p, std::uint8_t code, DecodedMove& move, std::string& fault, const Found& found_move) {
    int from = 0, to = 0;
    char promotion = '\0';
    bool passing = false;
    // Nearly always the first entry the code can name is the move: any
    // entry but a pawn's en passant or phantom entry, which is numbered and
    // played as it stands (a pawn's capture takes a piece of the other side,
    // which a writer numbers by this, its move's first entry).
    if (entry_of_ordinal(p, code == 0 ? 256 : code, from, to, promotion, passing) && !passing) {
        const char piece = p.at(from).piece;
        move.entry = entry_of_squares(from, to, promotion);
        const std::uint64_t word = long_form_word(piece, from, to, promotion);
        write_move_words(move.move, word, 0);
        move.code = code;
        found_move();
        if (piece == 'K' && files_apart(from, to) == 2) {
            move_on_board(p, from, to, promotion);
        } else {
            // move_on_board of a move that is neither castling nor en
            // passant: the file of a two-square advance kept, and whatever
            // stood on `to`, never a piece of the mover's, taken without a
            // look at it.
            ++p.ply_count;
            const int ranks = rank_of(from) - rank_of(to);
            p.ep_file = static_cast<std::uint8_t>(piece == 'P' && (ranks == 2 || ranks == -2) ? file_of(from) + 1 : 0);
            p.move_known(from, to, p.white_to_move ? 0 : 1, piece_slot(piece), piece, promotion);
            p.white_to_move = !p.white_to_move;
        }
        write_move_words(p.last_move, word, 0);
        return true;
    }
    // The entries whose ordinal the code gives, modulo 256: the first that
    // a writer can number is the move.
    Replay replay;
    replay.position = p;
    BoardEntry chosen;
    bool found = false;
    std::string reason;
    for (unsigned k = code == 0 ? 256 : code; entry_of_ordinal(p, k, from, to, promotion); k += 256) {
        const BoardEntry candidate = entry_of_squares(from, to, promotion);
        std::string why = needs_a_look(p, candidate) ? illegal_reason(replay, candidate, false) : std::string();
        if (why.empty()) {
            chosen = candidate;
            found = true;
            break;
        }
        if (reason.empty()) reason = long_form(p, candidate).str() + ": " + why;
    }
    if (!found) {
        fault = "code " + std::to_string(code) + " names no move";
        fault += reason.empty() ? " (the side to move has " + std::to_string(count_all_entries(p)) + " entries)"
                                : " (" + reason + ")";
        return false;
    }
    // A writer numbers a move by its first entry; a later entry for the
    // same move (en passant beside a capture) is a code no writer gives.
    // Only a pawn's entry onto another file can follow an entry of the same
    // move in its list; any other is its move's first entry.
    const Cell moving = p.at(from);
    std::uint8_t own_code = code;
    if (moving.piece == 'P' && chosen.from_file != chosen.to_file) {
        count_to_entry(p, from, to, own_code);
        if (chosen.promotion != '\0')
            own_code = static_cast<std::uint8_t>(own_code + std::string_view("QRBN").find(chosen.promotion));
    }
    if (own_code != code) {
        fault = "code " + std::to_string(code) + " names " + long_form(p, chosen).str() + ", whose code is " +
                std::to_string(own_code);
        return false;
    }
    move.entry = chosen;
    write_move_words(move.move, long_form_word(moving.piece, from, to, chosen.promotion), 0);
    move.code = code;
    found_move();
    play_long_form(p, from, to, chosen.promotion);
    return true;
}

}  // namespace

bool decode_code(Position& p, std::uint8_t code, DecodedMove& move, std::string& fault) {
    return decode_on(p, code, move, fault, [] {});
}

bool decode_code(Replay& replay, std::uint8_t code, DecodedMove& move, std::string& fault, MoveWatcher* watcher) {
    if (watcher == nullptr) return decode_on(replay.position, code, move, fault, [] {});
    if (!decode_on(replay.position, code, move, fault, [&] { watcher->decoded(replay, move); })) return false;
    // Only a move from or to a king's or a rook's first square ends one.
    const std::uint64_t touched = square_bit(square_index(move.entry.from_file, move.entry.from_rank)) |
                                  square_bit(square_index(move.entry.to_file, move.entry.to_rank));
    if ((touched & castling_squares) != 0) end_castlings(replay, move.entry);
    return true;
}

// ---------------------------------------------------------------------------
// The reader

namespace {

// Each byte is widened to 32 unsigned bits before its shift, so a first byte of 128 or more does
// not overflow a signed int.
std::uint32_t big_endian(const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

constexpr std::int64_t MAX_STORED = 2147483647;
constexpr std::size_t WINDOW = 4096;
constexpr std::size_t GAMES_WINDOW = 256 * 1024;  // holds the longest record more than twice

}  // namespace

DatabaseReader::DatabaseReader(ByteSource& index, ByteSource& games, FaultSink sink)
    : index_(index), games_(games), sink_(std::move(sink)), window_(WINDOW), records_(games) {
    const std::uint64_t size = index_.size();
    if (size == 0) {
        report(Fault::File::index, 0, 0, "the index is empty: it holds no count", nullptr);
        return;
    }
    if (size < 4) {
        report(Fault::File::index, 0, 0, "the index holds " + std::to_string(size) + " bytes, too few for its count",
               nullptr);
        return;
    }
    if (size % 4 != 0)
        report(Fault::File::index, 0, 0,
               "the index ends with " + std::to_string(size % 4) + " bytes that make no entry", nullptr);
    const std::uint64_t present = (size - 4) / 4;
    unsigned char bytes[4];
    std::string failure;
    if (index_.read_at(0, bytes, 4, failure) != 4) {
        report(Fault::File::index, 0, 0, "the count cannot be read: " + failure, nullptr);
        return;
    }
    const std::uint32_t count = big_endian(bytes);
    index_usable_ = true;
    std::uint64_t used = present;
    if (count == 0 || count > MAX_STORED) {
        report(Fault::File::index, 0, 0, "the count " + std::to_string(count) + " is not between 1 and 2147483647",
               nullptr);
    } else {
        if (count != present)
            report(Fault::File::index, 0, 0,
                   "the count gives " + std::to_string(count) + " entries, the index holds " + std::to_string(present),
                   nullptr);
        used = std::min<std::uint64_t>(count, present);
    }
    if (used == 0) {  // the faults above already say there is no entry
        index_usable_ = false;
        return;
    }
    games_listed_ = static_cast<std::int64_t>(used) - 1;
}

// A fault of a game is kept in it until the game is delivered; one of the
// files goes to the sink at once.
void DatabaseReader::report(Fault::File file, std::int64_t game, int move, std::string text, StoredGame* owner) {
    if (owner != nullptr) {
        ++owner->faults;
        owner->found.push_back(Fault{file, game, move, std::move(text)});
        return;
    }
    ++faults_;
    ++file_faults_;
    if (sink_) sink_(Fault{file, game, move, std::move(text)});
}

void RecordDecoder::report(Fault::File file, std::int64_t game, int move, std::string text, StoredGame* owner) {
    ++owner->faults;
    owner->found.push_back(Fault{file, game, move, std::move(text)});
}

void DatabaseReader::deliver(StoredGame& game) {
    faults_ += static_cast<std::int64_t>(game.found.size());
    if (game.faults > 0) ++faulty_games_;
    if (sink_) {
        for (const Fault& fault : game.found) sink_(fault);
    }
    game.found.clear();
}

bool DatabaseReader::entry(std::int64_t number, std::int64_t& value, StoredGame& game) {
    const std::uint64_t at = 4 * static_cast<std::uint64_t>(number);
    if (at < window_start_ || at + 4 > window_start_ + window_size_) {
        window_start_ = at;
        std::string failure;
        window_size_ = index_.read_at(at, window_.data(), window_.size(), failure);
        if (window_size_ < 4) {
            window_size_ = 0;
            report(Fault::File::index, game.number, 0, "entry " + std::to_string(number) + " cannot be read: " + failure,
                   &game);
            return false;
        }
    }
    value = big_endian(window_.data() + (at - window_start_));
    if (number > checked_entry_) {
        checked_entry_ = number;
        if (value < 1 || value > MAX_STORED)
            report(Fault::File::index, game.number, 0,
                   "entry " + std::to_string(number) + " is " + std::to_string(value) +
                       ", not between 1 and 2147483647",
                   &game);
    }
    return true;
}

bool DatabaseReader::next(StoredGame& game) {
    if (!fetch(game)) {
        finish();
        return false;
    }
    decoder_.decode(game);
    deliver(game);
    return true;
}

bool DatabaseReader::fetch(StoredGame& game) {
    if (!locate(game)) return false;
    records_.fetch(game);
    return true;
}

bool DatabaseReader::locate(StoredGame& game) {
    if (next_game_ > games_listed_) return false;
    const std::int64_t g = next_game_++;
    game.number = g;
    game.offset = 0;
    game.length = 0;
    game.record_read = false;
    game.header = {};
    game.year_code = 127;
    game.result_code = 3;
    game.plies = 0;
    game.white_rating_code = 0;
    game.black_rating_code = 0;
    game.players.clear();
    game.source.clear();
    game.moves.clear();
    game.moves_complete = false;
    game.faults = 0;
    game.found.clear();
    game.located = false;
    game.fetched = false;

    std::int64_t first = 0, last = 0;
    if (entry(g, first, game) && entry(g + 1, last, game)) {
        if (g == 1 && first != 2) report(Fault::File::index, g, 0, "entry 1 is " + std::to_string(first) + ", not 2", &game);
        const std::int64_t start = first - g - 1;
        const std::int64_t length = last - first - 1;
        game.length = length;
        auto entries = [&] {
            return "entries " + std::to_string(g) + " and " + std::to_string(g + 1) + " (" + std::to_string(first) +
                   ", " + std::to_string(last) + ")";
        };
        if (start < 0) {
            report(Fault::File::index, g, 0, "entry " + std::to_string(g) + " (" + std::to_string(first) +
                                                 ") puts the record before the start of the game file",
                   &game);
        } else if (last <= first) {
            report(Fault::File::index, g, 0,
                   "entry " + std::to_string(g + 1) + " (" + std::to_string(last) + ") does not exceed entry " +
                       std::to_string(g) + " (" + std::to_string(first) + ")",
                   &game);
        } else if (length < RECORD_HEADER_LENGTH) {
            report(Fault::File::index, g, 0,
                   entries() + " give a record of " + std::to_string(length) + " bytes, shorter than a header", &game);
        } else if (length > MAX_RECORD_LENGTH) {
            report(Fault::File::index, g, 0,
                   entries() + " give a record of " + std::to_string(length) + " bytes, longer than any record",
                   &game);
        } else {
            game.offset = static_cast<std::uint64_t>(start);
            const std::uint64_t end = game.offset + static_cast<std::uint64_t>(length);
            if (end > games_.size()) {
                report(Fault::File::games, g, 0,
                       "the record (bytes " + std::to_string(start) + " to " + std::to_string(end - 1) +
                           ") runs past the end of the game file (" + std::to_string(games_.size()) + " bytes)",
                       &game);
            } else {
                game.located = true;
            }
        }
    }
    return true;
}

// The record's bytes into the game: from the window of the game file, read
// anew from the record on when the record is not all in it. A window that
// cannot be filled is no fault: the record alone is read then, and only its
// own bytes can fail it.
void RecordFetcher::fetch(StoredGame& game) {
    if (!game.located) return;
    const auto length = static_cast<std::size_t>(game.length);
    game.record.resize(length);
    if (game.offset < window_start_ || game.offset + length > window_start_ + window_size_) {
        if (window_.empty()) window_.resize(GAMES_WINDOW);
        const std::uint64_t wanted = std::min<std::uint64_t>(GAMES_WINDOW, games_.size() - game.offset);
        window_start_ = game.offset;
        std::string failure;
        window_size_ = games_.read_at(game.offset, window_.data(), static_cast<std::size_t>(wanted), failure);
        if (window_size_ < length) {
            window_size_ = 0;
            failure.clear();
            if (games_.read_at(game.offset, game.record.data(), length, failure) != length) {
                ++game.faults;
                game.found.push_back(Fault{Fault::File::games, game.number, 0, "the record cannot be read: " + failure});
                return;
            }
            game.fetched = true;
            return;
        }
    }
    std::memcpy(game.record.data(), window_.data() + (game.offset - window_start_), length);
    game.fetched = true;
}

void RecordDecoder::decode(StoredGame& game) {
    if (!game.fetched) return;
    game.fetched = false;
    read_record(game);
}

void RecordDecoder::read_record(StoredGame& game) {
    const auto length = static_cast<std::size_t>(game.length);
    unsigned char* rec = game.record.data();
    auto fault = [&](std::string text) { report(Fault::File::games, game.number, 0, std::move(text), &game); };

    std::uint32_t key = 101;
    for (int i = 13; i >= 0; --i, key *= 3) game.header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rec[i] ^ (key & 0xFFu));
    const auto& h = game.header;
    game.record_read = true;
    game.year_code = h[0];
    game.result_code = h[1];
    game.white_rating_code = h[8];
    game.black_rating_code = h[9];
    const int plies_plus_one = h[2] * 256 + h[3];
    const int p = h[4], s = h[5];
    game.plies = plies_plus_one > 0 ? plies_plus_one - 1 : 0;

    if (h[1] > 3) fault("the result code is " + std::to_string(h[1]) + ", not 0 to 3");
    if (plies_plus_one == 0) fault("the half-moves plus one are stored as 0");
    for (const int byte : {6, 7, 10}) {
        if (h[static_cast<std::size_t>(byte)] != 0)
            fault("header byte " + std::to_string(byte) + " is " + std::to_string(h[static_cast<std::size_t>(byte)]) + ", not 0");
    }
    const int first_move = 14 + p + s;
    if (h[11] != (first_move & 0xFF))
        fault("header byte 11 is " + std::to_string(h[11]) + ", not the first move byte " + std::to_string(first_move & 0xFF));
    const int move_count = ((game.plies - 1) / 2 + 1) & 0xFF;
    if (h[12] != move_count)
        fault("the move count is " + std::to_string(h[12]) + ", not " + std::to_string(move_count) + " for " +
              std::to_string(game.plies) + " half-moves");
    const int check = (h[0] * 37 + s + h[9]) & 0xFF;
    if (h[13] != check) fault("the check byte is " + std::to_string(h[13]) + ", not " + std::to_string(check));
    const std::int64_t described = first_move + game.plies;
    if (described != game.length)
        fault("the header describes a record of " + std::to_string(described) + " bytes, the index gives " +
              std::to_string(game.length));

    if (first_move > static_cast<int>(length)) return;  // the texts are not all there
    const int texts = p + s;
    key = 3u * static_cast<std::uint32_t>(texts);
    for (int i = 14 + texts - 1; i >= 14; --i, key *= 3) rec[i] = static_cast<unsigned char>(rec[i] ^ (key & 0xFFu));
    game.players.assign(reinterpret_cast<const char*>(rec + 14), static_cast<std::size_t>(p));
    game.source.assign(reinterpret_cast<const char*>(rec + 14 + p), static_cast<std::size_t>(s));
    // The texts hold the bytes of the source as they were, control
    // characters included: no byte of a text is a fault.

    const std::size_t available = length - static_cast<std::size_t>(first_move);
    decode_moves(game, static_cast<std::size_t>(first_move),
                 std::min(available, static_cast<std::size_t>(game.plies)));
}

void RecordDecoder::decode_moves(StoredGame& game, std::size_t first, std::size_t count) {
    unsigned char* codes = game.record.data() + first;
    // The move pass runs from the last move byte of the header's count down
    // to the second, with the key multiplied by 7 at each step.
    const auto plies = static_cast<std::size_t>(game.plies);
    std::uint32_t key = 49u * static_cast<std::uint32_t>(plies + 1);
    for (std::size_t i = plies; i > count; --i) key *= 7;
    for (std::size_t j = count; j-- > 1; key *= 7) codes[j] = static_cast<unsigned char>(codes[j] ^ (key & 0xFFu));

    // The castling rights of the replay are kept up only for a watcher: a
    // writer numbers castling on the board alone.
    Replay replay;
    start_replay(replay);
    std::string fault;
    auto failed = [&](std::size_t j) {
        game.moves.pop_back();
        report(Fault::File::games, game.number, static_cast<int>(j + 1), std::move(fault), &game);
    };
    // Without a watcher the board alone is kept, move after move.
    if (watcher_ == nullptr) {
        for (std::size_t j = 0; j < count; ++j) {
            if (!decode_code(replay.position, codes[j], game.moves.emplace_back(), fault)) return failed(j);
        }
    } else {
        watcher_->start();
        for (std::size_t j = 0; j < count; ++j) {
            if (!decode_code(replay, codes[j], game.moves.emplace_back(), fault, watcher_)) {
                failed(j);
                watcher_->finish(replay);
                return;
            }
        }
        watcher_->finish(replay);
    }
    game.moves_complete = count == plies;
}

void DatabaseReader::finish() {
    if (finished_) return;
    finished_ = true;
    if (!index_usable_) return;
    StoredGame none;  // faults of the closing entry belong to no game
    std::int64_t closing = 0;
    const bool read = entry(games_listed_ + 1, closing, none);
    for (Fault& fault : none.found) report(fault.file, 0, 0, std::move(fault.text), nullptr);
    if (!read || none.faults > 0) return;
    if (games_listed_ == 0 && closing != 2) {
        report(Fault::File::index, 0, 0, "entry 1 is " + std::to_string(closing) + ", not 2", nullptr);
        return;
    }
    const std::int64_t expected = closing - games_listed_ - 2;
    const std::uint64_t size = games_.size();
    if (expected >= 0 && size > static_cast<std::uint64_t>(expected))
        report(Fault::File::games, 0, 0,
               std::to_string(size - static_cast<std::uint64_t>(expected)) +
                   " bytes follow the last record (the closing entry ends the games at byte " +
                   std::to_string(expected) + ")",
               nullptr);
}

}  // namespace vortak
