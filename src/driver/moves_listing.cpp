/*
 * Turns a source into a text listing, one game at a time through a single reused GameRecord.
 * list_moves opens the source, lets the reader fill the record, classifies it and has converted
 * games encoded as a trial, so that a move the encoder refuses shows up as a failure. moves_line
 * then replays the stored moves on a fresh board to build the text. A read failure ends the loop
 * and decides the exit code; failed games do not.
 */
#include "driver/moves_listing.h"

#include "driver/conversion_loop.h"
#include <memory>

#include "files/buffered_file.h"
#include "files/decoded_source.h"
#include "files/names.h"
#include "chessbase/game_encoding.h"
#include "chessbase/move_numbering.h"
#include "pgn/movetext.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

std::string failure_reason(const GameFailure& failure) {
    const std::string move = "half-move " + std::to_string(failure.ply) + ", " + std::string(failure.token.view()) + ": ";
    std::string reason;
    switch (failure.kind) {
        case FailureKind::none: return {};
        case FailureKind::unresolved: reason = move + "no piece can make this move"; break;
        case FailureKind::unplayable: reason = move + "the board cannot play this move"; break;
        case FailureKind::too_long: reason = "more than 400 half-moves"; break;
        case FailureKind::foreign_start: reason = "a FEN start that the format cannot store"; break;
        case FailureKind::unnumbered: reason = move + "the encoder cannot number this move"; break;
    }
    return reason + ", line " + std::to_string(failure.line);
}

std::string moves_line(std::int32_t number, const GameRecord& game) {
    std::string line = std::to_string(number);
    line += game.failed ? " failed " : " ok ";
    line += std::to_string(game.plies);
    // The moves are replayed to show them as the board played them: castling
    // as the king's move, promotions with their piece.
    Position position;
    setup_position(position);
    for (int i = 1; i <= game.plies; ++i) {
        // Moves are stored from index 1. A copy is taken because normalize_move rewrites it, and
        // it must run before apply_move, while the board still stands before the move.
        MoveString move = game.moves[static_cast<std::size_t>(i)];
        normalize_move(position, move);
        apply_move(position, move.view());
        line += ' ';
        line += move.view();
    }
    // A failed game without a recorded kind ends after its moves, with no dangling " -- ".
    if (game.failed && game.failure.kind != FailureKind::none) {
        line += " -- ";
        line += failure_reason(game.failure);
    }
    return line;
}

// Finds the refused move by numbering the game again from the start position until move2cb clears
// ok. If none is refused, the last half-move is blamed.
void note_unnumbered_move(GameRecord& game) {
    std::string dropped;
    platform::ConsoleCapture capture(dropped);  // its lines were written by the encoding above
    Position position;
    setup_position(position);
    int ply = game.plies;
    for (int i = 1; i <= game.plies; ++i) {
        bool ok = true;
        move2cb(position, game.moves[static_cast<std::size_t>(i)].view(), ok);
        if (!ok) {
            ply = i;
            break;
        }
    }
    game.failed = true;
    // With no half-moves played, ply stays 0 in the failure while slot 1 is read.
    const auto slot = static_cast<std::size_t>(ply < 1 ? 1 : ply);
    game.failure = {FailureKind::unnumbered, ply, game.moves[slot], game.move_lines[slot]};
}

namespace {

// A game the reader could replay but the encoder cannot number is left out
// of a database as well: it is failed here too.
void check_numbering(GameRecord& game) {
    if (!encode_cb_game(game)) note_unnumbered_move(game);
}

}  // namespace

int list_moves(const std::string& source_name) {
    const bool from_standard_input = source_name == standard_input_name;
    if (!from_standard_input && !file_exists(source_name)) {
        if (source_name.empty()) {
            platform::report_error("vortak: --moves needs the name of a file");
        } else {
            const std::string reason = platform::open_failure_reason(source_name);
            platform::report_failure(source_name, reason.empty() ? "cannot be read" : reason);
        }
        return platform::exit_nothing_done;
    }
    IoState io;
    ReaderState reader_state;
    const auto game_storage = std::make_unique<GameRecord>();  // the record is large
    GameRecord& game = *game_storage;
    BufferedReader reader(io);
    const std::unique_ptr<ByteSupply> decoder = open_source(reader, source_name);
    std::int32_t examined = 0;
    reset_game(game);
    while (!io.io_failed && !reader.at_end) {
        read_game_or_fail(reader_state, reader, game);
        // Tested before classifying, so a half-read game gets no line; those already listed stand.
        if (reader.failure) break;  // the game was cut
        const GameClass kind = classify_game(game, reader.at_end);
        // Skipped before ++examined, so ignored games leave no gaps in the numbers.
        if (kind == GameClass::ignored) continue;
        if (kind == GameClass::converted) check_numbering(game);
        platform::console_line(moves_line(++examined, game));
    }
    close_reader(reader);
    // Flushed before the failure report, so the listing comes out ahead of it.
    platform::console_flush();
    if (reader.failure) {
        platform::report_failure(from_standard_input ? std::string("standard input") : source_name,
                                 "cannot be read past byte " + std::to_string(reader.failure.offset) + ": " +
                                     reader.failure.describe());
        return platform::exit_read_failure;
    }
    return platform::exit_ok;
}

}  // namespace vortak
