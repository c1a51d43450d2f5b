#include "rules/move_codes.h"

#include <bit>
#include <cstring>

// The four-lane count of the sliders' entries is built where the compiler
// can build AVX2 code for a function of its own and ask the processor.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORTAK_FOUR_LANES 1
#endif

#if defined(__SSSE3__) || defined(VORTAK_FOUR_LANES)
#include <immintrin.h>
#endif

#include "platform/processor.h"
#include "rules/attack_tables.h"
#include "rules/check.h"
#include "rules/move_generator.h"

namespace vortak {

namespace {

// The order of cb_piece_moves seen from the piece's square: before[s][t] is
// the set of squares that a knight on s lists before t when t is one of its
// jumps, and the squares that a queen on s lists before t along its lines
// when t lies on one of them (each line read to the board's edge; what the
// pieces actually reach is intersected later). A bishop's four directions
// are the queen's first four and a rook's the queen's last four, and jumps
// and lines never share a square, so one table serves all four pieces.
struct ListOrder {
    std::uint64_t before[64][64] = {};
    constexpr ListOrder() {
        constexpr int jumps[8][2] = {{-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
        constexpr int lines[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};
        for (int f = 1; f <= 8; ++f) {
            for (int r = 1; r <= 8; ++r) {
                auto& row = before[square_index(f, r)];
                std::uint64_t listed = 0;
                for (const auto& j : jumps) {
                    if (!Position::on_board(f + j[0], r + j[1])) continue;
                    row[square_index(f + j[0], r + j[1])] = listed;
                    listed |= square_bit(square_index(f + j[0], r + j[1]));
                }
                listed = 0;
                for (const auto& d : lines) {
                    for (int t = f + d[0], u = r + d[1]; Position::on_board(t, u); t += d[0], u += d[1]) {
                        row[square_index(t, u)] = listed;
                        listed |= square_bit(square_index(t, u));
                    }
                }
            }
        }
    }
};
constexpr ListOrder list_order;

// The board as the encoder's generator sees it for the side to move, one
// kind of view for each side, so that the side's ranks and directions are
// constants of the code.
template <bool White>
struct SideView {
    static constexpr bool white = White;
    const Position& position;
    std::uint64_t own;
    std::uint64_t occupied;
    std::uint64_t enemy;

    explicit SideView(const Position& p)
        : position(p), own(p.colour_set(White ? 0 : 1)), occupied(p.occupied()), enemy(p.colour_set(White ? 1 : 0)) {}

    std::uint64_t pieces(int slot) const { return own & position.piece_set(slot); }
    static constexpr int home() { return White ? 1 : 8; }
    bool free(int file) const { return (occupied & square_bit(square_index(file, home()))) == 0; }
    bool rook_at(int file) const { return (pieces(rook_slot) & square_bit(square_index(file, home()))) != 0; }
    // The two castling entries of a king on e1 (e8), judged by the board alone.
    bool king_side_castling() const { return rook_at(8) && free(6) && free(7); }
    bool queen_side_castling() const { return rook_at(1) && free(2) && free(4) && free(3); }
    // The number of the two, from the bits alone.
    unsigned castlings() const {
        const int h = home() - 1;
        const std::uint64_t rooks = pieces(rook_slot) >> h, taken = occupied >> h;
        const std::uint64_t king_side = (rooks >> 56) & ~(taken >> 40) & ~(taken >> 48);
        const std::uint64_t queen_side = rooks & ~(taken >> 8) & ~(taken >> 16) & ~(taken >> 24);
        return static_cast<unsigned>((king_side & 1) + (queen_side & 1));
    }
};

// A set moved one step along a direction of the board index: +1 a rank up,
// +8 a file to the right and so on; bits that would leave the board, or
// come back on the other edge, are dropped by the mask of the squares a
// step can reach (all squares off the wrapping rank or ranks).
template <int Step>
constexpr std::uint64_t shifted(std::uint64_t set) {
    return Step > 0 ? set << Step : set >> -Step;
}

// The squares that the sliders of the set reach in one direction (Step,
// with `entered` the squares a step in it can reach): every square up to
// and including the first occupied one, for all of them at once by doubling
// the steps taken over empty squares.
template <int Step>
std::uint64_t ray_fill(std::uint64_t sliders, std::uint64_t empty, std::uint64_t entered) {
    std::uint64_t through = empty & entered;
    sliders |= through & shifted<Step>(sliders);
    through &= shifted<Step>(through);
    sliders |= through & shifted<2 * Step>(sliders);
    through &= shifted<2 * Step>(through);
    sliders |= through & shifted<4 * Step>(sliders);
    return shifted<Step>(sliders) & entered;
}

constexpr std::uint64_t off_rank_1 = ~rank_squares(1), off_rank_8 = ~rank_squares(8);
constexpr std::uint64_t anywhere = ~std::uint64_t{0};

inline unsigned count(std::uint64_t set) { return static_cast<unsigned>(std::popcount(set)); }

// What a promotion adds to the code of its pawn's move: its place in Q, R,
// B, N.
inline unsigned promotion_offset(char played) { return played == 'Q' ? 0 : played == 'R' ? 1 : played == 'B' ? 2 : 3; }

// The table entry of the lowest square of the set, the empty set for none
// (read without a branch: an empty set reads the entry of h8 and keeps
// nothing of it).
inline std::uint64_t first_of(const std::uint64_t (&table)[64], std::uint64_t set) {
    return table[std::countr_zero(set | square_bit(63))] & (std::uint64_t{0} - static_cast<std::uint64_t>(set != 0));
}

#if defined(__SSSE3__)
// The board turned half a turn in each 64-bit lane: bit i goes to bit
// 63 - i, a square to the one opposite the board's centre. A step down the
// board index becomes a step up it, and a square set keeps its size.
inline __m128i half_turn(__m128i x) {
    x = _mm_shuffle_epi8(x, _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i nibble_reversed = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i low_nibbles = _mm_shuffle_epi8(nibble_reversed, _mm_and_si128(x, low));
    const __m128i high_nibbles = _mm_shuffle_epi8(nibble_reversed, _mm_and_si128(_mm_srli_epi16(x, 4), low));
    return _mm_or_si128(_mm_slli_epi16(low_nibbles, 4), high_nibbles);
}

// ray_fill of two lanes at once, a step up the board index in both.
template <int Step>
inline __m128i lane_fill(__m128i sliders, __m128i empty, __m128i entered) {
    __m128i through = _mm_and_si128(empty, entered);
    sliders = _mm_or_si128(sliders, _mm_and_si128(through, _mm_slli_epi64(sliders, Step)));
    through = _mm_and_si128(through, _mm_slli_epi64(through, Step));
    sliders = _mm_or_si128(sliders, _mm_and_si128(through, _mm_slli_epi64(sliders, 2 * Step)));
    through = _mm_and_si128(through, _mm_slli_epi64(through, 2 * Step));
    sliders = _mm_or_si128(sliders, _mm_and_si128(through, _mm_slli_epi64(sliders, 4 * Step)));
    return _mm_and_si128(_mm_slli_epi64(sliders, Step), entered);
}

inline unsigned lane_count(__m128i set) {
    return count(static_cast<std::uint64_t>(_mm_cvtsi128_si64(set))) +
           count(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(set, set))));
}
#endif


#if defined(VORTAK_FOUR_LANES)
#define VORTAK_AVX2 __attribute__((target("avx2,popcnt")))

// Each lane shifted by its own count: up the board index or down it.
template <bool Up>
VORTAK_AVX2 inline __m256i lanes_shifted(__m256i x, __m256i counts) {
    return Up ? _mm256_sllv_epi64(x, counts) : _mm256_srlv_epi64(x, counts);
}

// ray_fill of four lanes at once, each lane with its own step (`steps`)
// and the mask of the squares that step can reach (`entered`).
template <bool Up>
VORTAK_AVX2 inline __m256i four_lane_fill(__m256i sliders, __m256i empty, __m256i entered, __m256i steps) {
    const __m256i twice = _mm256_add_epi64(steps, steps), four_times = _mm256_add_epi64(twice, twice);
    __m256i through = _mm256_and_si256(empty, entered);
    sliders = _mm256_or_si256(sliders, _mm256_and_si256(through, lanes_shifted<Up>(sliders, steps)));
    through = _mm256_and_si256(through, lanes_shifted<Up>(through, steps));
    sliders = _mm256_or_si256(sliders, _mm256_and_si256(through, lanes_shifted<Up>(sliders, twice)));
    through = _mm256_and_si256(through, lanes_shifted<Up>(through, twice));
    sliders = _mm256_or_si256(sliders, _mm256_and_si256(through, lanes_shifted<Up>(sliders, four_times)));
    return _mm256_and_si256(lanes_shifted<Up>(sliders, steps), entered);
}

// The set bits of each byte, by its two nibbles looked up in a table.
VORTAK_AVX2 inline __m256i byte_counts(__m256i x) {
    const __m256i bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    return _mm256_add_epi8(_mm256_shuffle_epi8(bits, _mm256_and_si256(x, low)),
                           _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
}

// The eight directions in two fills of four lanes, on processors with AVX2,
// which shifts each lane by its own count: the directions up the board
// index (+9, +7, +1, +8) in one, those down it (-7, -9, -1, -8) in the
// other, each lane with the mask of the squares its step can reach.
[[gnu::const]] VORTAK_AVX2 unsigned four_lane_entries(std::uint64_t diagonal, std::uint64_t straight,
                                                      std::uint64_t empty, std::uint64_t open) {
    const auto word = [](std::uint64_t x) { return static_cast<long long>(x); };
    const __m256i pieces = _mm256_set_epi64x(word(straight), word(straight), word(diagonal), word(diagonal));
    const __m256i empties = _mm256_set1_epi64x(word(empty));
    const long long r1 = word(off_rank_1), r8 = word(off_rank_8);
    const __m256i up = four_lane_fill<true>(pieces, empties, _mm256_set_epi64x(-1, r1, r8, r1), _mm256_set_epi64x(8, 1, 7, 9));
    const __m256i down =
        four_lane_fill<false>(pieces, empties, _mm256_set_epi64x(-1, r8, r8, r1), _mm256_set_epi64x(8, 1, 9, 7));
    const __m256i opens = _mm256_set1_epi64x(word(open));
    // At most 16 in a byte: eight bits of each of the two sets.
    const __m256i counts = _mm256_add_epi8(byte_counts(_mm256_and_si256(up, opens)), byte_counts(_mm256_and_si256(down, opens)));
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

#if defined(__AVX2__)
// Built for processors that all have it. A copy of the program built so
// asks nothing when the program starts.
constexpr bool four_lanes = true;
#else
// Asked once, when the program starts.
const bool four_lanes = platform::processor_has_avx2();
#endif
#endif
}  // namespace

unsigned slider_entries_by_rays(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open) {
    unsigned n = 0;
    if (diagonal != 0) {
        n += count(ray_fill<9>(diagonal, empty, off_rank_1) & open) + count(ray_fill<7>(diagonal, empty, off_rank_8) & open) +
             count(ray_fill<-7>(diagonal, empty, off_rank_1) & open) + count(ray_fill<-9>(diagonal, empty, off_rank_8) & open);
    }
    if (straight != 0) {
        n += count(ray_fill<1>(straight, empty, off_rank_1) & open) + count(ray_fill<-1>(straight, empty, off_rank_8) & open) +
             count(ray_fill<8>(straight, empty, anywhere) & open) + count(ray_fill<-8>(straight, empty, anywhere) & open);
    }
    return n;
}

bool slider_entries_four_lanes(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open,
                               unsigned& entries) {
#if defined(VORTAK_FOUR_LANES)
    if (!four_lanes) return false;
    entries = four_lane_entries(diagonal, straight, empty, open);
    return true;
#else
    (void)diagonal, (void)straight, (void)empty, (void)open, (void)entries;
    return false;
#endif
}

unsigned slider_entries(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open) {
    unsigned entries = 0;
    if (slider_entries_four_lanes(diagonal, straight, empty, open, entries)) return entries;
    return slider_entries_two_lanes(diagonal, straight, empty, open);
}

unsigned slider_entries_two_lanes(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open) {
#if defined(__SSSE3__)
    // Each lane pair holds a set and its half turn, so that the directions
    // down the board index are taken as the ones up it on the turned board;
    // what a turned direction may enter is the turned mask, which is the
    // mask of the direction up the index.
    const __m128i pieces = _mm_set_epi64x(static_cast<long long>(straight), static_cast<long long>(diagonal));
    const __m128i squares = _mm_set_epi64x(static_cast<long long>(open), static_cast<long long>(empty));
    const __m128i turned_pieces = half_turn(pieces), turned_squares = half_turn(squares);
    const __m128i diagonals = _mm_unpacklo_epi64(pieces, turned_pieces);
    const __m128i straights = _mm_unpackhi_epi64(pieces, turned_pieces);
    const __m128i empties = _mm_unpacklo_epi64(squares, turned_squares);
    const __m128i opens = _mm_unpackhi_epi64(squares, turned_squares);
    const __m128i rank_1_closed = _mm_set1_epi64x(static_cast<long long>(off_rank_1));
    const __m128i rank_8_closed = _mm_set1_epi64x(static_cast<long long>(off_rank_8));
    const __m128i all = _mm_set1_epi64x(-1);
    return lane_count(_mm_and_si128(lane_fill<9>(diagonals, empties, rank_1_closed), opens)) +
           lane_count(_mm_and_si128(lane_fill<7>(diagonals, empties, rank_8_closed), opens)) +
           lane_count(_mm_and_si128(lane_fill<1>(straights, empties, rank_1_closed), opens)) +
           lane_count(_mm_and_si128(lane_fill<8>(straights, empties, all), opens));
#else
    return slider_entries_by_rays(diagonal, straight, empty, open);
#endif
}

namespace {

// The number of entries that the pieces of the side to move on the given
// squares have, modulo 2^32: the rules of generate_cb_piece_moves counted on
// the square sets, each kind of piece all at once. The entries of one kind
// in one direction land on distinct squares (the jump or the step of a piece
// moves each square to another one, and a slider's ray ends at the first
// piece on it, before the next slider's ray begins), so each direction is
// one population count.
template <bool White>
unsigned entries_on(const SideView<White>& v, std::uint64_t squares) {
    const std::uint64_t open = ~v.own;
    const std::uint64_t empty = ~v.occupied;
    unsigned n = 0;
    // Each knight counted from its table of jumps: the first two without a
    // branch, whose outcome no predictor could know, any more (after a
    // promotion) in a loop.
    std::uint64_t knights = squares & v.pieces(knight_slot);
    n += count(first_of(tables.knight, knights) & open);
    knights &= knights - 1;
    n += count(first_of(tables.knight, knights) & open);
    knights &= knights - 1;
    for (; knights != 0; knights &= knights - 1) n += count(tables.knight[std::countr_zero(knights)] & open);
    // A queen's entries are those of a bishop and of a rook on its square.
    // The sliders, and below the pawns, are counted even when there are
    // none: whether there are depends on the game, and a branch on it costs
    // more than the count.
    const std::uint64_t queens = v.pieces(queen_slot);
    const std::uint64_t diagonal = squares & (v.pieces(bishop_slot) | queens);
    const std::uint64_t straight = squares & (v.pieces(rook_slot) | queens);
    n += slider_entries(diagonal, straight, empty, open);
    // The king likewise, and for a king on e1 (e8) its castlings, told by
    // bits (the first king's when it is the one on that square); more kings
    // in a loop.
    std::uint64_t kings = squares & v.pieces(king_slot);
    n += count(first_of(tables.king, kings) & open);
    if (((kings & (0 - kings)) >> square_index(5, v.home())) & 1) n += v.castlings();
    kings &= kings - 1;
    for (; kings != 0; kings &= kings - 1) {
        const int square = std::countr_zero(kings);
        n += count(tables.king[square] & open);
        if (square == square_index(5, v.home())) n += v.castlings();
    }

    const std::uint64_t pawns = squares & v.pieces(pawn_slot);
    const std::uint64_t not_a = ~file_squares(1), not_h = ~file_squares(8);
    // Each landing is an entry, and a landing on the last rank is a
    // promotion group of four: three more, looked for only when a pawn
    // stands on the rank before it.
    const int ep_rank = v.white ? 5 : 4;
    const int ahead = v.white ? 6 : 3;
    auto landings = [&n](std::uint64_t two_squares, std::uint64_t ahead_of, std::uint64_t left, std::uint64_t right,
                         bool promoting, std::uint64_t last_rank) {
        n += static_cast<unsigned>(std::popcount(two_squares) + std::popcount(ahead_of) + std::popcount(left) +
                                   std::popcount(right));
        if (promoting) {
            n += 3 * static_cast<unsigned>(std::popcount(ahead_of & last_rank) + std::popcount(left & last_rank) +
                                           std::popcount(right & last_rank));
        }
    };
    if constexpr (White) {
        const std::uint64_t movers = pawns & ~rank_squares(8);  // a pawn on rank 8 has nowhere to go
        const std::uint64_t step = ((pawns & rank_squares(2)) << 1) & empty;
        landings((step << 1) & empty, (movers << 1) & empty, ((movers & not_a) >> 7) & v.enemy,
                 ((movers & not_h) << 9) & v.enemy, (pawns & rank_squares(7)) != 0, rank_squares(8));
    } else {
        const std::uint64_t movers = pawns & ~rank_squares(1);
        const std::uint64_t step = ((pawns & rank_squares(7)) >> 1) & empty;
        landings((step >> 1) & empty, (movers >> 1) & empty, ((movers & not_a) >> 9) & v.enemy,
                 ((movers & not_h) << 7) & v.enemy, (pawns & rank_squares(2)) != 0, rank_squares(1));
    }
    // En passant by the file alone: the pawns beside the file of the latest
    // two-square advance, when the square behind that pawn is open. And the
    // phantom entry of an a-pawn on that rank when there was none.
    const int e = v.position.ep_file;
    auto pawn_on = [&](int file) {
        return Position::on_board(file, ep_rank) && (pawns & square_bit(square_index(file, ep_rank))) != 0;
    };
    if (e >= 1 && e <= 8 && (v.own & square_bit(square_index(e, ahead))) == 0)
        n += static_cast<unsigned>(pawn_on(e + 1)) + static_cast<unsigned>(pawn_on(e - 1));
    if (e == 0) n += static_cast<unsigned>(pawn_on(1));
    return n;
}

// Walks the list of the pawn of the side to move on `from` by the pawn rules
// of cb_piece_moves in their order: visit(to, entries) for each rule that
// lists a square, `entries` 4 for a promotion group and 1 for any other; a
// visit that returns true ends the walk, which then returns true.
template <bool White, class Visit>
bool walk_pawn_list(const SideView<White>& v, int from, Visit&& visit) {
    const int f = file_of(from) + 1, r = rank_of(from) + 1;
    const int dir = v.white ? 1 : -1;
    const int next = r + dir;
    const bool last_rank = v.white ? next >= 8 : next <= 1;
    const unsigned group = last_rank ? 4 : 1;
    const int ep_rank = v.white ? 5 : 4;
    const int e = v.position.ep_file;
    auto holds = [&](std::uint64_t set, int file, int rank) {
        return Position::on_board(file, rank) && (set & square_bit(square_index(file, rank))) != 0;
    };
    auto open = [&](int file, int rank) { return Position::on_board(file, rank) && !holds(v.own, file, rank); };
    auto empty = [&](int file, int rank) { return Position::on_board(file, rank) && !holds(v.occupied, file, rank); };
    auto entry = [&](bool listed, int file, int rank, unsigned entries) {
        return listed && visit(square_index(file, rank), entries);
    };
    if (entry(r == (v.white ? 2 : 7) && empty(f, r + dir) && empty(f, r + 2 * dir), f, r + 2 * dir, 1)) return true;
    if (entry(empty(f, next), f, next, group)) return true;
    if (entry(holds(v.enemy, f - 1, next), f - 1, next, group)) return true;
    if (entry(holds(v.enemy, f + 1, next), f + 1, next, group)) return true;
    if (entry(r == ep_rank && e == f - 1 && open(f - 1, next), f - 1, next, 1)) return true;
    // The phantom entry, listed without a look at the board.
    if (entry(f == 1 && r == ep_rank && e == 0, 8, next, 1)) return true;
    return entry(r == ep_rank && e == f + 1 && open(f + 1, next), f + 1, next, 1);
}

// The ordinal (from 1) of the first entry from -> to in the list of the pawn
// of the side to move on `from`, by the pawn rules of cb_piece_moves in
// their order; false when the list has none.
template <bool White>
bool pawn_ordinal(const SideView<White>& v, int from, int to, unsigned& ordinal) {
    unsigned n = 0;
    // Each rule adds its entries; the first whose square is `to` ends it.
    return walk_pawn_list(v, from, [&](int square, unsigned entries) {
        if (square == to) {
            ordinal = n + 1;
            return true;
        }
        n += entries;
        return false;
    });
}

// The ordinal (from 1) of the first entry from -> to in the list of the
// piece of the side to move on `from`; false when the list has none.
template <bool White>
bool ordinal_in_list(const SideView<White>& v, int from, int to, unsigned& ordinal) {
    const std::uint64_t open = ~v.own;
    const std::uint64_t target = square_bit(to);
    const int slot = piece_slot(v.position.at(from).piece);
    if (slot >= queen_slot && slot <= knight_slot) {
        // A knight, bishop, rook or queen: what the kind reaches.
        std::uint64_t reach;
        switch (slot) {
            case knight_slot:
                reach = tables.knight[from];
                break;
            case bishop_slot:
                reach = diagonal_reach(from, v.occupied);
                break;
            case rook_slot:
                reach = straight_reach(from, v.occupied);
                break;
            default:
                reach = queen_reach(from, v.occupied);
                break;
        }
        reach &= open;
        if ((reach & target) == 0) return false;
        ordinal = static_cast<unsigned>(std::popcount(reach & list_order.before[from][to])) + 1;
        return true;
    }
    switch (v.position.at(from).piece) {
        case 'K': {
            // The eight steps come in the square order, then the castlings.
            const std::uint64_t steps = tables.king[from] & open;
            if (steps & target) {
                ordinal = static_cast<unsigned>(std::popcount(steps & (target - 1))) + 1;
                return true;
            }
            if (from != square_index(5, v.home())) return false;
            const bool king_side = v.king_side_castling();
            const unsigned listed = static_cast<unsigned>(std::popcount(steps));
            if (king_side && to == square_index(7, v.home())) {
                ordinal = listed + 1;
                return true;
            }
            if (v.queen_side_castling() && to == square_index(3, v.home())) {
                ordinal = listed + static_cast<unsigned>(king_side) + 1;
                return true;
            }
            return false;
        }
        default:
            return pawn_ordinal(v, from, to, ordinal);
    }
}

template <bool White>
unsigned entries_of_square(const Position& position, int square) {
    const SideView<White> view(position);
    return entries_on(view, view.own & square_bit(square));
}

template <bool White>
bool side_count_to_entry(const Position& position, int from, int to, std::uint8_t& count) {
    const SideView<White> view(position);
    unsigned ordinal = 0;
    if ((view.own & square_bit(from)) && ordinal_in_list(view, from, to, ordinal)) {
        count = static_cast<std::uint8_t>(entries_on(view, view.own & (square_bit(from) - 1)) + ordinal);
        return true;
    }
    count = static_cast<std::uint8_t>(entries_on(view, view.own));
    return false;
}

// The pawns of the side to move by the rules of their lists, each rule a
// set of the pawns it lists a square for (walk_pawn_list's rules, for all
// the pawns at once); `promoting` the pawns whose step and captures are
// promotion groups of four.
struct PawnRules {
    std::uint64_t two = 0, step = 0, left = 0, right = 0, passing = 0, promoting = 0;

    template <bool White>
    explicit PawnRules(const SideView<White>& v) {
        const std::uint64_t pawns = v.pieces(pawn_slot);
        const std::uint64_t empty = ~v.occupied;
        const std::uint64_t not_a = ~file_squares(1), not_h = ~file_squares(8);
        if constexpr (White) {
            const std::uint64_t movers = pawns & ~rank_squares(8);
            step = movers & (empty >> 1);
            two = pawns & rank_squares(2) & (empty >> 1) & (empty >> 2);
            left = movers & not_a & (v.enemy << 7);
            right = movers & not_h & (v.enemy >> 9);
            promoting = pawns & rank_squares(7);
        } else {
            const std::uint64_t movers = pawns & ~rank_squares(1);
            step = movers & (empty << 1);
            two = pawns & rank_squares(7) & (empty << 1) & (empty << 2);
            left = movers & not_a & (v.enemy << 9);
            right = movers & not_h & (v.enemy >> 7);
            promoting = pawns & rank_squares(2);
        }
        // En passant by the file alone, beside the file of the latest
        // two-square advance when the square behind that pawn is open, and
        // the phantom entry of an a-pawn when there was none: one entry each.
        const int ep_rank = White ? 5 : 4, ahead = White ? 6 : 3;
        const int e = v.position.ep_file;
        const std::uint64_t on_rank = pawns & rank_squares(ep_rank);
        if (e >= 1 && e <= 8 && (v.own & square_bit(square_index(e, ahead))) == 0) {
            if (e < 8) passing |= on_rank & square_bit(square_index(e + 1, ep_rank));
            if (e > 1) passing |= on_rank & square_bit(square_index(e - 1, ep_rank));
        }
        if (e == 0) passing |= on_rank & file_squares(1);
    }

    // The entries of the pawns on the squares of the set.
    unsigned entries_on(std::uint64_t squares) const {
        unsigned n = count(two & squares) + count(passing & squares) + count(step & squares) + count(left & squares) +
                     count(right & squares);
        if (promoting != 0) {
            const std::uint64_t grouped = promoting & squares;
            n += 3 * (count(step & grouped) + count(left & grouped) + count(right & grouped));
        }
        return n;
    }

    // The entries of the pawn on the square.
    unsigned entries(int square) const {
        const auto bit = [square](std::uint64_t set) { return static_cast<unsigned>((set >> square) & 1); };
        return bit(two) + bit(passing) + (bit(step) + bit(left) + bit(right)) * (1 + 3 * bit(promoting));
    }
};

// The square of the k-th lowest bit of the set (k from 1, at most the
// number of its bits): one deposit of a bit where the processor has it,
// else the lower bits cleared one by one (a piece has few entries on a
// line).
inline int nth_square(std::uint64_t set, unsigned k) {
#if defined(__BMI2__)
    return std::countr_zero(_pdep_u64(std::uint64_t{1} << (k - 1), set));
#else
    for (; k > 1; --k) set &= set - 1;
    return std::countr_zero(set);
#endif
}

// The knight's jumps from each square in the order of its list (64 for a
// jump off the board), so that its entries are bits 0 to 7 of a byte.
struct KnightOrder {
    std::uint8_t jump[64][8] = {};
    constexpr KnightOrder() {
        constexpr int jumps[8][2] = {{-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
        for (int f = 1; f <= 8; ++f) {
            for (int r = 1; r <= 8; ++r) {
                for (int j = 0; j < 8; ++j) {
                    const int t = f + jumps[j][0], u = r + jumps[j][1];
                    jump[square_index(f, r)][j] = static_cast<std::uint8_t>(Position::on_board(t, u) ? square_index(t, u) : 64);
                }
            }
        }
    }
};
constexpr KnightOrder knight_order;

// The place (from 0) of the group among those of the sizes given that holds
// the entry `ordinal` (from 1, within their total), and the entries of the
// groups before it: each group whose running total is below the ordinal is
// passed, without a branch (an empty group is passed with the one before).
template <std::size_t N>
inline unsigned group_of(const unsigned (&sizes)[N], unsigned ordinal, unsigned& before) {
    unsigned place = 0, total = 0, passed = 0;
    for (std::size_t i = 0; i < N; ++i) {
        total += sizes[i];
        const unsigned beyond = static_cast<unsigned>(ordinal > total);
        place += beyond;
        passed = beyond ? total : passed;
    }
    before = passed;
    return place;
}

// The decoding direction for one piece: the entry whose ordinal in the list
// of the piece of the side to move on `from` is `ordinal` (from 1, at most
// the piece's count), by the same rules that ordinal_in_list counts by.
// First for a pawn, from the sets of its rules.
template <bool White>
inline void pawn_entry(const SideView<White>& v, const PawnRules& pawns, int from, unsigned ordinal, int& to,
                       char& promotion, bool& in_passing) {
    promotion = '\0';
    // The rules in their order: the two-square advance, the step, the
    // capture towards the a-file and the one towards the h-file (groups
    // of four on the last rank but the first), then the one entry of en
    // passant or of the phantom.
    constexpr int d = White ? 1 : -1;
    const auto bit = [from](std::uint64_t set) { return static_cast<unsigned>((set >> from) & 1); };
    const unsigned group = 1 + 3 * bit(pawns.promoting);
    const unsigned sizes[5] = {bit(pawns.two), bit(pawns.step) * group, bit(pawns.left) * group, bit(pawns.right) * group,
                               bit(pawns.passing)};
    unsigned before = 0;
    const unsigned rule = group_of(sizes, ordinal, before);
    // En passant takes towards the file of the latest two-square
    // advance; the phantom entry (no such file) names the h-file.
    const int e = v.position.ep_file;
    const int next = from + d;
    const int beside = e == 0 ? square_index(8, rank_of(next) + 1) : (e - 1) * 8 + rank_of(next);
    const int squares[5] = {from + 2 * d, next, next - 8, next + 8, beside};
    to = squares[rule];
    in_passing = rule == 4;
    if (group == 4 && rule >= 1 && rule <= 3) promotion = "QRBN"[ordinal - before - 1];
}

// Then for a piece of another kind, a knight, a king or else a slider,
// from what it reaches (its own squares left out).
template <bool White>
inline void piece_entry(const SideView<White>& v, int from, std::uint64_t reach, bool knight, bool king, unsigned ordinal,
                        int& to, char& promotion) {
    promotion = '\0';
    if (king) {
        // The steps in the square order, then the castlings.
        const unsigned listed = count(reach);
        if (ordinal <= listed) {
            to = nth_square(reach, ordinal);
            return;
        }
        to = square_index(ordinal == listed + 1 && v.king_side_castling() ? 7 : 3, v.home());
        return;
    }
    if (knight) {
        // The jumps in their list order as the bits of a byte.
        const std::uint8_t* jumps = knight_order.jump[from];
        std::uint64_t listed = 0;
        for (int j = 0; j < 8; ++j) listed |= ((reach >> (jumps[j] & 63)) & static_cast<std::uint64_t>(jumps[j] < 64)) << j;
        to = jumps[nth_square(listed, ordinal)];
        return;
    }
    // A slider lists its lines in the order of the queen's (a bishop its
    // first four, a rook its last four, the others empty for it), each from
    // the nearest square out: up the board index the lowest bit first, down
    // it the highest.
    unsigned sizes[8];
    for (int d = 0; d < 8; ++d) sizes[d] = count(reach & tables.ray[d][from]);
    unsigned before = 0;
    const unsigned d = group_of(sizes, ordinal, before);
    const std::uint64_t line = reach & tables.ray[d][from];
    const bool up = AttackTables::line_step[d][0] * 8 + AttackTables::line_step[d][1] > 0;
    const unsigned k = ordinal - before;
    to = nth_square(line, up ? k : sizes[d] + 1 - k);
}

// The entries of each piece of the side to move, one piece at a time in the
// square order: what entries_on counts for it. Each piece's squares are
// found by its kind: the run of kinds met in the square order is the same
// from one move of a side to its next, which the processor's predictor
// learns (faster than taking the reach of every kind and keeping one).
template <bool White>
struct PieceEntries {
    const SideView<White>& v;
    PawnRules pawns;
    std::uint64_t knights, kings, diagonal, straight;
    int castling_square;
    unsigned castlings;

    explicit PieceEntries(const SideView<White>& view)
        : v(view),
          pawns(view),
          knights(view.pieces(knight_slot)),
          kings(view.pieces(king_slot)),
          diagonal(view.pieces(bishop_slot) | view.pieces(queen_slot)),
          straight(view.pieces(rook_slot) | view.pieces(queen_slot)),
          castling_square(square_index(5, view.home())),
          castlings((kings >> castling_square) & 1 ? view.castlings() : 0) {}

    // What the piece on the square reaches, its own squares left out: the
    // piece is not a pawn.
    std::uint64_t reach(int square) const {
        const auto has = [square](std::uint64_t of) { return ((of >> square) & 1) != 0; };
        std::uint64_t r;
        if (has(knights)) {
            r = tables.knight[square];
        } else if (has(kings)) {
            r = tables.king[square];
        } else {
            r = 0;
            if (has(diagonal)) r |= diagonal_reach(square, v.occupied);
            if (has(straight)) r |= straight_reach(square, v.occupied);
        }
        return r & ~v.own;
    }

    // The entries of the piece on the square, which is not a pawn and
    // reaches `reach`.
    unsigned entries(int square, std::uint64_t reach) const {
        return count(reach) + (square == castling_square ? castlings : 0);
    }
};

// The pieces other than pawns are taken one by one in the square order; the
// entries of all the pawns below a square are counted at once from the sets
// of their rules, and a pawn's own only when the ordinal falls among them.
template <bool White>
bool side_entry_of_ordinal(const Position& position, unsigned ordinal, int& from, int& to, char& promotion,
                           bool& passing) {
    const SideView<White> v(position);
    const PieceEntries<White> entries(v);
    const std::uint64_t pawns = v.pieces(pawn_slot);
    unsigned pieces_before = 0;  // the entries of the other pieces below the square
    unsigned pawns_before = 0;   // and those of the pawns below the last piece taken
    std::uint64_t passed = 0;    // the squares up to the last piece taken
    for (std::uint64_t pieces = v.own & ~pawns;; pieces &= pieces - 1) {
        const int square = pieces != 0 ? std::countr_zero(pieces) : 64;
        const std::uint64_t below = pieces != 0 ? square_bit(square) - 1 : ~std::uint64_t{0};
        const unsigned pawns_below = entries.pawns.entries_on(below);
        if (ordinal <= pieces_before + pawns_below) {
            // One of the pawns between the last piece taken and this one.
            unsigned left = ordinal - pieces_before - pawns_before;
            for (std::uint64_t p = pawns & below & ~passed; p != 0; p &= p - 1) {
                const int at = std::countr_zero(p);
                const unsigned n = entries.pawns.entries(at);
                if (left <= n) {
                    from = at;
                    pawn_entry(v, entries.pawns, at, left, to, promotion, passing);
                    return true;
                }
                left -= n;
            }
            return false;  // not reached: the pawns below hold the entry
        }
        if (pieces == 0) return false;
        const std::uint64_t reach = entries.reach(square);
        const unsigned n = entries.entries(square, reach);
        if (ordinal <= pieces_before + pawns_below + n) {
            from = square;
            passing = false;
            piece_entry(v, square, reach, ((entries.knights >> square) & 1) != 0, ((entries.kings >> square) & 1) != 0,
                        ordinal - pieces_before - pawns_below, to, promotion);
            return true;
        }
        pieces_before += n;
        pawns_before = pawns_below;
        passed = below | square_bit(square);
    }
}

}  // namespace

int count_cb_entries(const Position& position, int f, int r) {
    if (!Position::on_board(f, r) || position.illegal) return 0;
    const int square = square_index(f, r);
    return static_cast<int>(position.white_to_move ? entries_of_square<true>(position, square)
                                                   : entries_of_square<false>(position, square));
}

unsigned count_all_entries(const Position& position) {
    if (position.illegal) return 0;
    if (position.white_to_move) {
        const SideView<true> v(position);
        return entries_on(v, v.own);
    }
    const SideView<false> v(position);
    return entries_on(v, v.own);
}

bool entry_of_ordinal(const Position& position, unsigned ordinal, int& from, int& to, char& promotion, bool& passing) {
    if (position.illegal || ordinal == 0) return false;
    return position.white_to_move ? side_entry_of_ordinal<true>(position, ordinal, from, to, promotion, passing)
                                  : side_entry_of_ordinal<false>(position, ordinal, from, to, promotion, passing);
}

bool entry_of_ordinal(const Position& position, unsigned ordinal, int& from, int& to, char& promotion) {
    bool passing = false;
    return entry_of_ordinal(position, ordinal, from, to, promotion, passing);
}

bool count_to_entry(const Position& position, int from, int to, std::uint8_t& count) {
    return position.white_to_move ? side_count_to_entry<true>(position, from, to, count)
                                  : side_count_to_entry<false>(position, from, to, count);
}

std::uint8_t code_and_play(Position& position, int from, int to, std::string_view normal, bool& found) {
    std::uint8_t count = 0;
    if (!count_to_entry(position, from, to, count)) found = false;
    const char last = normal.back();
    if (position.at(from).piece == 'P') {
        const std::size_t offset = std::string_view("QRBN").find(last);
        if (offset != std::string_view::npos) count = static_cast<std::uint8_t>(count + offset);
    }
    play_move(position, from, to, normal.size() > 5 ? last : '\0', normal);
    return count;
}

// Flattened: the count, the ordinal and the sliders' lanes are taken in
// place, which the reader's replay notices.
[[gnu::flatten]] CodedMove play_coded_squares(Position& position, int from, int to, char promotion, std::uint8_t& code) {
    // code_and_play of the canonical text: the piece letter from the board,
    // and for a pawn reaching the first or last rank the promotion letter,
    // else Q, whose place in Q, R, B, N is added to the count.
    const char piece = position.at(from).piece;
    const int to_rank = rank_of(to);
    char played = '\0';
    std::uint8_t count = 0;
    const bool found = count_to_entry(position, from, to, count);
    if (piece == 'P' && (to_rank == 0 || to_rank == 7)) {
        played = promotion != '\0' ? promotion : 'Q';
        count = static_cast<std::uint8_t>(count + promotion_offset(played));
    }
    play_long_form(position, from, to, played);
    code = count;
    return found ? CodedMove::numbered : CodedMove::not_listed;
}

CodedMove play_coded_move(Position& position, std::string_view move, std::uint8_t& code) {
    if (move.size() > 10) move = move.substr(0, 10);
    bool found = true;
    int from = 0, to = 0;
    if (long_form_squares(position, move, from, to)) {
        // Normalising a long-form move only takes its piece letter from the
        // board and completes a promotion.
        char normal[6];
        const std::size_t length = canonical_text(position, move, from, to, normal);
        code = code_and_play(position, from, to, std::string_view(normal, length), found);
        return found ? CodedMove::numbered : CodedMove::not_listed;
    }
    if ((move == "O-O" || move == "O-O-O") && !position.illegal) {
        // What normalising a castling token comes to: the king's square to
        // the g- or c-file of the home rank, to be played when the board can.
        const int home = position.white_to_move ? 1 : 8;
        const int to_file = move.size() == 3 ? 7 : 3;
        if (may_move_to(position, 5, home, to_file, home))
            return play_coded_squares(position, square_index(5, home), square_index(to_file, home), '\0', code);
    }
    MoveString normal(move);
    normalize_move(position, normal);
    int ff = 0, fr = 0, tf = 0, tr = 0;
    if (normal.size() >= 5) {
        ff = square_file(normal[1]);
        fr = square_rank(normal[2]);
        tf = square_file(normal[3]);
        tr = square_rank(normal[4]);
    }
    if (position.illegal || normal.size() < 5 || !may_move_to(position, ff, fr, tf, tr)) {
        position.illegal = true;
        code = 0;
        return CodedMove::refused;
    }
    // The text is already in the form the board plays, so normalising it
    // again would change nothing.
    code = code_and_play(position, square_index(ff, fr), square_index(tf, tr), normal.view(), found);
    return found ? CodedMove::numbered : CodedMove::not_listed;
}

namespace {

// The choice of parse_pgn_move among the candidates when the token names a
// file or a rank of the from-square, or when more than one piece reaches
// the square: seldom, and so apart.
[[gnu::noinline]] int choose_among(const Position& position, std::uint64_t candidates, const SanParts& parts) {
    const int to = parts.to;
    return choose_from(
        candidates, parts.disambiguation != '\0', true, parts.check_mark,
        [&](int square) { return move_leaves_king_attacked(position, square, to, parts.promotion); },
        [&](int square) { return move_gives_check(position, square, to, parts.promotion); });
}

// play_common_move for a piece of one kind (Slot) of one side: the search of
// parse_pgn_move and the count and the play of play_coded_squares, with the
// kind and the side constants of the code. False, with nothing changed,
// when the move is not one that this path answers for.
template <bool White, int Slot>
[[gnu::always_inline]] inline bool play_kind(Position& position, const SanParts& parts, MoveString& text, std::uint8_t& code,
                                             bool& numbered) {
    constexpr int mover = White ? 0 : 1;
    const SideView<White> v(position);
    const int to = parts.to;
    const std::uint64_t target = square_bit(to);
    // No piece lists a square of its own side.
    if (v.own & target) return false;
    const bool target_empty = (v.occupied & target) == 0;
    const std::uint64_t mine = v.pieces(Slot);
    std::uint64_t candidates;
    if constexpr (Slot == knight_slot) {
        candidates = tables.knight[to] & mine;
    } else if constexpr (Slot == bishop_slot) {
        candidates = sliders_reaching(to, v.occupied, mine, 0);
    } else if constexpr (Slot == rook_slot) {
        candidates = sliders_reaching(to, v.occupied, 0, mine);
    } else if constexpr (Slot == queen_slot) {
        candidates = sliders_reaching(to, v.occupied, mine, mine);
    } else if constexpr (Slot == king_slot) {
        // Steps only: a move to the g- or c-file of the home rank with the
        // king on e1 (e8), which the board may read as castling, and a king's
        // move that names a promotion are left to the other path.
        constexpr int home = White ? 1 : 8;
        if (parts.promotion != '\0') return false;
        if (rank_of(to) == home - 1 && (file_of(to) == 6 || file_of(to) == 2) && (mine & square_bit(square_index(5, home))))
            return false;
        candidates = tables.king[to] & mine;
    } else {
        if (rank_of(to) == (White ? 0 : 7)) return false;
        candidates = pawns_listing<White>(position, mine, v.occupied, to);
    }
    if (parts.disambiguation != '\0') {
        const char c = parts.disambiguation;
        candidates &= c >= 'a' && c <= 'h' ? file_squares(c - 'a' + 1) : rank_squares(c - '0');
    }
    // A pawn's capture of an empty square takes en passant.
    auto in_passing = [&](int from) { return Slot == pawn_slot && target_empty && (from ^ to) >= 8; };
    int from;
    if ((candidates & (candidates - 1)) == 0) {
        // A lone candidate, as nearly always, is tested here: with a file or
        // a rank named (a pawn's capture names its file) the choice would
        // take it as well, when the move leaves the king safe.
        if (candidates == 0) return false;
        from = std::countr_zero(candidates);
        if (in_passing(from)) return false;
        const std::uint64_t kings = v.pieces(king_slot);
        const bool attacked = kings != 0 && (kings & (kings - 1)) == 0
                                  // A king's step leaves it on `to`.
                                  ? king_reached_after_plain_move(position, mover, Slot == king_slot ? to : std::countr_zero(kings),
                                                                  from, to)
                                  : move_leaves_king_attacked(position, from, to, parts.promotion);
        if (attacked) return false;
    } else {
        from = choose_among(position, candidates, parts);
        if (from < 0 || in_passing(from)) return false;
    }

    // The ordinal of the entry in the list of the piece on `from`, which
    // lists `to`: the search found it among the pieces that reach it.
    unsigned ordinal = 0;
    bool found = true;
    const std::uint64_t open = ~v.own;
    if constexpr (Slot == pawn_slot) {
        // The pawn's first four entries, in their order: the two-square
        // advance, the step, the capture towards the a-file, the one
        // towards the h-file (a group of four each on the last rank but
        // the first). A move of this path is one of them and is listed
        // (the search found the pawn by the same rules); any other goes
        // through the whole list.
        constexpr int d = White ? 1 : -1;
        const int rank = rank_of(from), file = file_of(from);
        const auto piece_on = [](std::uint64_t set, int square) { return ((set >> (square & 63)) & 1) != 0; };
        const bool step = !piece_on(v.occupied, from + d);
        const bool two = (rank == (White ? 1 : 6)) & step & !piece_on(v.occupied, from + 2 * d);
        const bool left = (file > 0) & piece_on(v.enemy, from - 8 + d);
        const bool right = (file < 7) & piece_on(v.enemy, from + 8 + d);
        const unsigned group = rank + d == (White ? 7 : 0) ? 4 : 1;
        const int move = to - from;
        const bool listed = move == 2 * d ? two : move == d ? step : move == d - 8 ? left : move == d + 8 && right;
        if (listed) {
            const bool capture = move == d - 8 || move == d + 8;
            ordinal = 1 + static_cast<unsigned>(move != 2 * d && two) + static_cast<unsigned>(capture && step) * group +
                      static_cast<unsigned>(move == d + 8 && left) * group;
        } else {
            found = pawn_ordinal(v, from, to, ordinal);
        }
    } else if constexpr (Slot == king_slot) {
        // The eight steps come in the square order.
        ordinal = static_cast<unsigned>(std::popcount(tables.king[from] & open & (target - 1))) + 1;
    } else {
        std::uint64_t reach;
        if constexpr (Slot == knight_slot)
            reach = tables.knight[from];
        else if constexpr (Slot == bishop_slot)
            reach = diagonal_reach(from, v.occupied);
        else if constexpr (Slot == rook_slot)
            reach = straight_reach(from, v.occupied);
        else
            reach = queen_reach(from, v.occupied);
        ordinal = static_cast<unsigned>(std::popcount(reach & open & list_order.before[from][to])) + 1;
    }
    std::uint8_t count =
        static_cast<std::uint8_t>(found ? entries_on(v, v.own & (square_bit(from) - 1)) + ordinal : entries_on(v, v.own));
    char played = '\0';
    if constexpr (Slot == pawn_slot) {
        if (rank_of(to) == (White ? 7 : 0)) {
            played = parts.promotion != '\0' ? parts.promotion : 'Q';
            count = static_cast<std::uint8_t>(count + promotion_offset(played));
        }
    }
    code = count;
    numbered = found;

    // The text that parse_pgn_move gives, then the move as play_long_form
    // plays it.
    // The two differ only for a pawn's promotion that the token leaves
    // unnamed, which plays a queen: one word serves both otherwise.
    constexpr char letter = "KQRBNP"[Slot];
    const std::uint64_t word = long_form_word(letter, from, to, parts.promotion);
    write_move_words(text, word, 0);
    ++position.ply_count;
    if constexpr (Slot == pawn_slot) {
        const int ranks = rank_of(from) - rank_of(to);
        position.ep_file = static_cast<std::uint8_t>(ranks == 2 || ranks == -2 ? file_of(from) + 1 : 0);
    } else {
        position.ep_file = 0;
    }
    position.move_known(from, to, mover, Slot, letter, played);
    position.white_to_move = !White;
    write_move_words(position.last_move, played == parts.promotion ? word : long_form_word(letter, from, to, played), 0);
    return true;
}

template <bool White>
bool play_side(Position& position, const SanParts& parts, MoveString& text, std::uint8_t& code, bool& numbered) {
    switch (parts.piece) {
        case 'P':
            return play_kind<White, pawn_slot>(position, parts, text, code, numbered);
        case 'N':
            return play_kind<White, knight_slot>(position, parts, text, code, numbered);
        case 'B':
            return play_kind<White, bishop_slot>(position, parts, text, code, numbered);
        case 'R':
            return play_kind<White, rook_slot>(position, parts, text, code, numbered);
        case 'Q':
            return play_kind<White, queen_slot>(position, parts, text, code, numbered);
        case 'K':
            return play_kind<White, king_slot>(position, parts, text, code, numbered);
        default:
            return false;
    }
}

// play_castling for one side: counted, numbered and played as
// play_coded_squares does a king's move from e1 (e8) to g1 or c1 (g8, c8).
template <bool White>
bool castle(Position& position, bool king_side, std::uint8_t& code, bool& numbered) {
    constexpr int mover = White ? 0 : 1;
    constexpr int home = White ? 1 : 8;
    const SideView<White> v(position);
    const int from = square_index(5, home), to = square_index(king_side ? 7 : 3, home);
    // The king of the side on e1 (e8), and the square it goes to not one of
    // its own: any other board is left to the general path.
    if ((v.pieces(king_slot) & square_bit(from)) == 0 || (v.own & square_bit(to)) != 0) return false;
    // The castlings come after the king's steps in its list.
    const bool king_side_listed = v.king_side_castling();
    const bool listed = king_side ? king_side_listed : v.queen_side_castling();
    const unsigned ordinal = static_cast<unsigned>(std::popcount(tables.king[from] & ~v.own)) +
                             (king_side ? 0 : static_cast<unsigned>(king_side_listed)) + 1;
    const std::uint64_t counted = v.own & (listed ? square_bit(from) - 1 : ~std::uint64_t{0});
    code = static_cast<std::uint8_t>(entries_on(v, counted) + (listed ? ordinal : 0));
    numbered = listed;
    // As move_on_board plays it: the corner's piece goes beside the king,
    // whatever it is, and the file of the latest two-square advance stays.
    ++position.ply_count;
    const int corner = square_index(king_side ? 8 : 1, home), beside = square_index(king_side ? 6 : 4, home);
    position.put(beside, position.at(corner));
    position.put(corner, Cell{});
    position.move_known(from, to, mover, king_slot, 'K', '\0');
    position.white_to_move = !White;
    write_move_words(position.last_move, long_form_word('K', from, to, '\0'), 0);
    return true;
}

}  // namespace

bool play_castling(Position& position, bool king_side, std::uint8_t& code, bool& numbered) {
    if (position.illegal) return false;
    return position.white_to_move ? castle<true>(position, king_side, code, numbered)
                                  : castle<false>(position, king_side, code, numbered);
}

bool play_common_move(Position& position, const SanParts& parts, MoveString& text, std::uint8_t& code, bool& numbered) {
    if (position.illegal) return false;
    return position.white_to_move ? play_side<true>(position, parts, text, code, numbered)
                                  : play_side<false>(position, parts, text, code, numbered);
}

}  // namespace vortak
