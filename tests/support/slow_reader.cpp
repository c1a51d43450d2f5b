/*
 * Builds the numbered list of board entries for the side to move and derives the rest from it by
 * plain search. An entry is judged by playing it on a copy of the board, legal moves are the
 * entries that pass, and notation looks for rival pieces among those moves. Decoding goes the
 * other way, from a one-byte code to places in the list, and changes the caller's position only
 * once the move is settled. Castling rights travel in Replay beside the position, since the board
 * tests alone do not consult them.
 */
#include "support/slow_reader.h"

#include <algorithm>
#include <string_view>

#include "chessbase/move_numbering.h"
#include "rules/board_fixture.h"
#include "rules/check.h"

namespace vortak::slow_reader {

namespace {

char other(char colour) { return colour == 'W' ? 'B' : 'W'; }

std::string square_name(int file, int rank) { return {file_letter(file), rank_digit(rank)}; }

// Whether the king of that colour stands on a square the other side reaches.
bool king_attacked(const Position& position, char colour) {
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            const Cell c = position.at(f, r);
            // The first king found decides; a board with no king of that colour falls through to
            // false, so it never counts as in check.
            if (c.colour == colour && c.piece == 'K') return square_reached_by(position, f, r, other(colour), true);
        }
    }
    return false;
}

void play_entry(Replay& replay, const BoardEntry& e) {
    // The long form is worked out from the board before the move, as the argument is complete when
    // apply_move starts.
    apply_move(replay.position, long_form(replay.position, e).view());
    auto touched = [&](int f, int r) {
        return (e.from_file == f && e.from_rank == r) || (e.to_file == f && e.to_rank == r);
    };
    // Arriving counts as well as leaving: a capture on h1 ends White's right 0 just as a move of
    // the rook from h1 does. Rights 0 and 1 are White's towards the h- and a-file, 2 and 3
    // Black's.
    if (touched(5, 1)) replay.castling[0] = replay.castling[1] = false;
    if (touched(8, 1)) replay.castling[0] = false;
    if (touched(1, 1)) replay.castling[1] = false;
    if (touched(5, 8)) replay.castling[2] = replay.castling[3] = false;
    if (touched(8, 8)) replay.castling[2] = false;
    if (touched(1, 8)) replay.castling[3] = false;
}

}  // namespace

std::vector<BoardEntry> cb_entries(const Position& position) {
    std::vector<BoardEntry> entries;
    // The loop order fixes the numbering: a1 to a8, then b1 and so on. Swapping the loops would
    // give moves other codes.
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            generate_cb_piece_moves(position, f, r, [&](int t, int u, char promotion) {
                entries.push_back(BoardEntry{f, r, t, u, promotion});
                return true;
            });
        }
    }
    return entries;
}

std::string illegal_reason(const Replay& replay, const BoardEntry& e, bool rules_of_chess) {
    const Position& p = replay.position;
    const Cell from = p.at(e.from_file, e.from_rank);
    const char side = p.side_colour();
    if (from.empty() || from.colour != side || !Position::on_board(e.to_file, e.to_rank)) return "no piece of the side to move makes it";
    // This has to come before the en passant test, which would otherwise take such an entry to an
    // empty square for a capture.
    if (from.piece == 'P' && (e.to_file - e.from_file > 1 || e.from_file - e.to_file > 1))
        return "it is the a-pawn's extra entry";
    if (from.piece == 'P' && e.from_file != e.to_file && p.at(e.to_file, e.to_rank).empty()) {
        const bool white = side == 'W';
        // The only last move that allows the capture: for a white pawn going e5 to d6 it is
        // "Pd7d5", for a black one going d4 to e3 it is "Pe2e4".
        const char passed[5] = {'P', file_letter(e.to_file), rank_digit(white ? 7 : 2), file_letter(e.to_file),
                                rank_digit(e.from_rank)};
        if (p.last_move.view() != std::string_view(passed, 5))
            return "it takes en passant a pawn that did not just advance two squares";
    }
    if (rules_of_chess && from.piece == 'K' && (e.to_file - e.from_file == 2 || e.from_file - e.to_file == 2)) {
        // White's e1 to g1 gives 0 + 0 = 0, Black's e8 to c8 gives 2 + 1 = 3, matching the order
        // play_entry clears.
        const std::size_t right = (side == 'W' ? 0u : 2u) + (e.to_file == 7 ? 0u : 1u);
        if (!replay.castling[right]) return "it castles after the king or that rook has moved";
        if (king_attacked(p, side)) return "it castles out of check";
        // The midpoint is the square crossed: e1 to g1 gives (5 + 7) / 2 = 6, the f-file. An
        // attack on the landing square is caught after the move, by the last test.
        if (square_reached_by(p, (e.from_file + e.to_file) / 2, e.from_rank, other(side), true))
            return "it castles across an attacked square";
    }
    Position after = p;
    apply_move(after, long_form(p, e).view());
    if (after.illegal) return "the board cannot play it";
    if (rules_of_chess && king_attacked(after, side)) return "it leaves the king in check";
    return {};
}

std::vector<BoardEntry> legal_moves(const Replay& replay) {
    std::vector<BoardEntry> moves;
    for (const BoardEntry& e : cb_entries(replay.position)) {
        // The list may hold the same entry twice; only its first accepted place is kept.
        if (std::find(moves.begin(), moves.end(), e) != moves.end()) continue;
        if (slow_reader::illegal_reason(replay, e).empty()) moves.push_back(e);
    }
    return moves;
}

std::string san_text(const Replay& replay, const BoardEntry& e) {
    const Position& p = replay.position;
    const Cell from = p.at(e.from_file, e.from_rank);
    std::string san;
    if (from.piece == 'K' && (e.to_file - e.from_file == 2 || e.from_file - e.to_file == 2)) {
        san = e.to_file == 7 ? "O-O" : "O-O-O";
    } else {
        // A pawn that changes file captures even when the target is empty, as in en passant.
        const bool capture = !p.at(e.to_file, e.to_rank).empty() || (from.piece == 'P' && e.from_file != e.to_file);
        if (from.piece == 'P') {
            if (capture) {
                san += file_letter(e.from_file);
                san += 'x';
            }
            san += square_name(e.to_file, e.to_rank);
            if (e.promotion != '\0') {
                san += '=';
                san += e.promotion;
            }
        } else {
            san += from.piece;
            bool others = false, same_file = false, same_rank = false;
            // Rivals come from the legal moves, so a pinned piece that could not go there forces
            // no disambiguation.
            for (const BoardEntry& m : legal_moves(replay)) {
                if (m.to_file != e.to_file || m.to_rank != e.to_rank) continue;
                if (m.from_file == e.from_file && m.from_rank == e.from_rank) continue;
                if (p.at(m.from_file, m.from_rank).piece != from.piece) continue;
                others = true;
                same_file = same_file || m.from_file == e.from_file;
                same_rank = same_rank || m.from_rank == e.from_rank;
            }
            if (others) {
                // Knights on b1 and f3 that both reach d2 give "Nbd2"; rooks on a1 and a5 that
                // both reach a3 share the file and give "R1a3". The full square is needed only
                // when rivals share the file and the rank.
                if (!same_file) {
                    san += file_letter(e.from_file);
                } else if (!same_rank) {
                    san += rank_digit(e.from_rank);
                } else {
                    san += square_name(e.from_file, e.from_rank);
                }
            }
            if (capture) san += 'x';
            san += square_name(e.to_file, e.to_rank);
        }
    }
    Replay after = replay;
    play_entry(after, e);
    // Replies are listed only when the king is attacked, so a stalemate gets no sign.
    if (king_attacked(after.position, after.position.side_colour())) san += legal_moves(after).empty() ? '#' : '+';
    return san;
}

bool decode_code(Position& position, std::uint8_t code, DecodedMove& move, std::string& fault) {
    Replay replay;
    replay.position = position;
    const std::vector<BoardEntry> entries = cb_entries(position);
    const BoardEntry* chosen = nullptr;
    std::string reason;
    // A byte holds the ordinal modulo 256, so code 44 tries entries 44, 300 and so on, and code 0
    // starts at 256. The rules of check and castling are left out here, which is why a Replay with
    // no history will do.
    for (std::size_t k = code == 0 ? 256 : code; k <= entries.size(); k += 256) {
        const BoardEntry& candidate = entries[k - 1];
        std::string why = slow_reader::illegal_reason(replay, candidate, false);
        if (why.empty()) {
            chosen = &candidate;
            break;
        }
        // Only the first refusal is kept for the fault text.
        if (reason.empty()) reason = long_form(position, candidate).str() + ": " + why;
    }
    if (chosen == nullptr) {
        fault = "code " + std::to_string(code) + " names no move";
        fault += reason.empty() ? " (the side to move has " + std::to_string(entries.size()) + " entries)" : " (" + reason + ")";
        return false;
    }
    // An entry listed at places 5 and 9 has code 5, so code 9 is refused even though it leads to
    // the same move.
    const auto earliest = static_cast<std::size_t>(std::find(entries.begin(), entries.end(), *chosen) - entries.begin());
    if (((earliest + 1) & 0xFFu) != code) {
        fault = "code " + std::to_string(code) + " names " + long_form(position, *chosen).str() + ", whose code is " +
                std::to_string((earliest + 1) & 0xFFu);
        return false;
    }
    // The long form needs the board as it stands before the move, so the result is filled in
    // first.
    move = DecodedMove{*chosen, long_form(position, *chosen), code};
    apply_move(position, move.move.view());
    return true;
}

std::string entry_text(const BoardEntry& entry) {
    std::string text = board_fixture::square_name(entry.from_file, entry.from_rank) +
                       board_fixture::square_name(entry.to_file, entry.to_rank);
    if (entry.promotion != '\0') text += entry.promotion;
    return text;
}

}  // namespace vortak::slow_reader
