// Reading a ChessBase database back without trusting it: the index (".CBI":
// a count and the 32-bit offset entries) and the game file (".CBF": the
// records back to back). Each record is unscrambled, its header and texts
// are checked, and every move code is decoded by replaying the game on a
// board of the reader's own, counting the entries of the side to move in the
// order the move codes are defined by (the squares a1, a2, ..., h8 and each
// piece's destinations as the encoder lists them). A decoded move must also
// be a move the rules of chess allow.
//
// The reader streams: it holds one record at a time (a record is at most
// MAX_RECORD_LENGTH bytes by its own header), a small window of the index
// and one of the game file, whatever the sizes of the files or the values
// stored in them. Its work comes in steps, so that the records can be read
// and decoded on several threads: locating a game (its index entries, one
// game after the other), fetching its record's bytes (through a window of
// the game file that each thread has of its own) and decoding it (the
// header, the texts and the moves, which needs nothing but the game's own
// bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pgn/game_record.h"
#include "platform/random_access_file.h"
#include "rules/position.h"

namespace vortak {

// The bytes of one file, read at any offset; several threads may read at
// once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Up to count bytes from the offset; fewer at the end, or on a failure
    // with the reason put in failure.
    virtual std::size_t read_at(std::uint64_t offset, unsigned char* data, std::size_t count, std::string& failure) = 0;
};

// Bytes held by the caller.
class MemoryBytes final : public ByteSource {
public:
    explicit MemoryBytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, unsigned char* data, std::size_t count, std::string& failure) override;

private:
    std::span<const unsigned char> bytes_;
};

// A file on disk.
class FileBytes final : public ByteSource {
public:
    // False with the reason in failure() when the file cannot be opened.
    bool open(const std::string& name) { return file_.open(name); }
    const std::string& failure() const { return file_.error(); }
    std::uint64_t size() const override { return file_.size() < limit_ ? file_.size() : limit_; }
    std::size_t read_at(std::uint64_t offset, unsigned char* data, std::size_t count, std::string& failure) override;
    // Reads the file as if it ended there (the bytes after are not the
    // database's: an append's that did not end).
    void end_at(std::uint64_t size) { limit_ = size; }

private:
    platform::RandomAccessFile file_;
    std::uint64_t limit_ = ~std::uint64_t{0};
};

inline constexpr int RECORD_HEADER_LENGTH = 14;
// The longest record a header can describe: two texts of 255 bytes and
// 65534 half-moves (the header stores the half-moves plus one in 16 bits).
inline constexpr std::int64_t MAX_RECORD_LENGTH = 14 + 255 + 255 + 65534;

// One fault found. game 0 is a fault of the file as a whole; move 0 one of
// the game's record rather than of one of its moves.
struct Fault {
    enum class File { index, games } file = File::games;
    std::int64_t game = 0;
    int move = 0;
    std::string text;
};

// "DB.CBF: game 12, move 31: code 45 names no move".
std::string fault_line(const Fault& fault, const std::string& index_name, const std::string& games_name);

// One entry of the enumeration of the side to move: the piece's square, the
// destination and, for a pawn reaching the last rank, the piece it becomes.
struct BoardEntry {
    int from_file = 0;
    int from_rank = 0;
    int to_file = 0;
    int to_rank = 0;
    char promotion = '\0';
    friend bool operator==(const BoardEntry&, const BoardEntry&) = default;
};

// The board a game is replayed on, with what the board alone does not show:
// which castlings are still allowed.
struct Replay {
    Position position;
    // White king's side, White queen's side, Black king's side, Black queen's side.
    std::array<bool, 4> castling{true, true, true, true};
};

void start_replay(Replay& replay);
// Why the entry is no move that the rules allow; empty when it is one.
// Without the rules of chess only what no writer can number counts: no
// piece, the a-pawn's extra entry, an en passant capture of a pawn that did
// not just advance two squares (a writer numbers castling on the board
// alone, and may store a move that leaves the king in check).
std::string illegal_reason(const Replay& replay, const BoardEntry& entry, bool rules_of_chess = true);
// Whether illegal_reason with the rules of chess finds nothing, worked out
// on the square sets; and whether any entry of the side to move is such a
// move.
bool entry_is_legal(const Replay& replay, const BoardEntry& entry);
bool has_legal_move(const Replay& replay);
// The move as the board plays it: Pe2e4, Ke1g1, Pe7e8N.
MoveString long_form(const Position& position, const BoardEntry& entry);
void play(Replay& replay, const BoardEntry& entry);
// The castlings that the entry ends (a king or a rook leaving its first
// square, or a piece landing there), as play ends them.
void end_castlings(Replay& replay, const BoardEntry& entry);
// Standard algebraic notation, disambiguated among the legal moves, with
// "+" or "#" when the move gives check or mate.
std::string san_text(const Replay& replay, const BoardEntry& entry);
// The same written into `san`, which is emptied first.
void write_san(const Replay& replay, const BoardEntry& entry, std::string& san);

// The SAN of a move held without an allocation (write_san's is at most 7
// characters, the dump's with the from-square added at most 8), with what
// write_san put between the piece and the destination: how many characters
// name the from-square (0, 1: its file or its rank, 2: the square), the
// first of them, and whether the move is castling.
struct SanText {
    std::array<char, 16> chars{};
    std::uint8_t size = 0;
    std::uint8_t named = 0;
    char named_by = '\0';
    bool castling = false;
    std::string_view view() const { return {chars.data(), size}; }
};
void write_san(const Replay& replay, const BoardEntry& entry, SanText& san);
// The mark that ends the SAN of the move: '+' when it gives check, '#' when
// it mates, 0 for neither.
char check_mark(const Replay& replay, const BoardEntry& entry);

struct DecodedMove {
    BoardEntry entry;
    MoveString move;  // long form
    std::uint8_t code = 0;
};

// One move code decoded on the board of a replay from the start, as the
// reader decodes each: the entry it names that a writer numbers, played on
// the board (castling rights are not the board's), true; or false with the
// fault's text and the board as it was.
bool decode_code(Position& position, std::uint8_t code, DecodedMove& move, std::string& fault);

class MoveWatcher;
// The same on a replay's board, with a watcher (or nullptr): the move, once
// found and before the board plays it, is handed to the watcher with the
// replay as it stands, and the replay's castlings are then kept up (without
// a watcher they are left as they are).
bool decode_code(Replay& replay, std::uint8_t code, DecodedMove& move, std::string& fault, MoveWatcher* watcher);

struct StoredGame {
    std::int64_t number = 0;   // from 1, in index order
    std::uint64_t offset = 0;  // first byte of the record in the game file
    std::int64_t length = 0;   // as the index gives it
    bool record_read = false;  // the header was there to be read
    std::array<std::uint8_t, RECORD_HEADER_LENGTH> header{};  // unscrambled
    int year_code = 127;
    int result_code = 3;
    int plies = 0;
    int white_rating_code = 0;
    int black_rating_code = 0;
    std::string players;
    std::string source;
    std::vector<DecodedMove> moves;  // the moves decoded, up to the first that is not one
    bool moves_complete = false;     // every half-move of the header decoded
    int faults = 0;
    std::vector<Fault> found;           // the game's faults in the order found, until delivered
    std::vector<unsigned char> record;  // the record's bytes as fetched, while not decoded
    bool located = false;               // the index places the record within the game file
    bool fetched = false;               // record holds the bytes, to be decoded
};

// The year a year code stands for; 0 for none (the code 127).
int year_of_code(int year_code);

// What follows the moves as they are decoded, each with the board before
// it, so that nothing needs to play the game again: start when a game's
// moves are about to be decoded, then each move once decoded, with the
// replay (board and castlings) before it, on the decoder's own board, which
// plays the move only afterwards (a code that names no move is not
// followed).
class MoveWatcher {
public:
    virtual ~MoveWatcher() = default;
    virtual void start() = 0;
    virtual void decoded(const Replay& before, const DecodedMove& move) = 0;
    // Once the game's moves are decoded (up to the first code that names
    // none), with the replay after the last of them.
    virtual void finish(const Replay& /*after*/) {}
};

// Checks and decodes a fetched record: its header, texts and moves. It uses
// nothing but the game, so that each thread can decode games of its own.
class RecordDecoder {
public:
    void decode(StoredGame& game);
    // The watcher of the moves from now on (none: nullptr).
    void watch(MoveWatcher* watcher) { watcher_ = watcher; }

private:
    MoveWatcher* watcher_ = nullptr;
    // Keeps the fault in the game.
    static void report(Fault::File file, std::int64_t game, int move, std::string text, StoredGame* owner);
    void read_record(StoredGame& game);
    void decode_moves(StoredGame& game, std::size_t first, std::size_t available);
};

// Reads the records of located games from a window of the game file of its
// own, so that the records that follow one another are read many at a time.
// Each thread that fetches records has one.
class RecordFetcher {
public:
    explicit RecordFetcher(ByteSource& games) : games_(games) {}
    // The record's bytes into a located game; a read that fails is a fault
    // of the game.
    void fetch(StoredGame& game);

private:
    ByteSource& games_;
    std::vector<unsigned char> window_;
    std::uint64_t window_start_ = 0;
    std::size_t window_size_ = 0;
};

// Reads the games of one database one after the other.
class DatabaseReader {
public:
    using FaultSink = std::function<void(const Fault&)>;
    DatabaseReader(ByteSource& index, ByteSource& games, FaultSink sink);

    // Reads, checks and decodes the next game the index lists; false when
    // none is left, after the faults of the files' ends have been reported.
    // The same as fetch, decode and deliver, then finish after the last.
    bool next(StoredGame& game);

    // The steps of next, for decoding on other threads. fetch takes the
    // next game's index entries and record bytes (its faults so far kept in
    // the game); false when none is left. deliver counts a decoded game's
    // faults and hands them to the sink; games are delivered in the order
    // fetched. finish, once the last game has been delivered, reports the
    // faults of the files' ends.
    bool fetch(StoredGame& game);
    void deliver(StoredGame& game);
    void finish();

    // fetch in two steps, for fetching the records on other threads too:
    // locate takes the next game's index entries and checks them (one call
    // at a time, in index order; false when no game is left), then any
    // RecordFetcher of the game file reads the record's bytes. locate and
    // deliver touch none of the same state: one thread may locate while
    // another delivers.
    bool locate(StoredGame& game);
    ByteSource& game_file() const { return games_; }

    // The games the index lists, as far as its size allows.
    std::int64_t games_listed() const { return games_listed_; }
    std::int64_t fault_count() const { return faults_; }
    // Faults that belong to no single game (the count, trailing bytes).
    std::int64_t file_fault_count() const { return file_faults_; }
    std::int64_t faulty_games() const { return faulty_games_; }

private:
    bool entry(std::int64_t number, std::int64_t& value, StoredGame& game);
    void report(Fault::File file, std::int64_t game, int move, std::string text, StoredGame* owner);

    ByteSource& index_;
    ByteSource& games_;
    FaultSink sink_;
    std::int64_t games_listed_ = 0;
    std::int64_t next_game_ = 1;
    bool finished_ = false;
    bool index_usable_ = false;  // the count was there to be read
    std::int64_t faults_ = 0;
    std::int64_t file_faults_ = 0;
    std::int64_t faulty_games_ = 0;
    std::int64_t checked_entry_ = 0;  // entries up to this one have been range-checked
    // A window of the index, so that it is read a block at a time.
    std::vector<unsigned char> window_;
    std::uint64_t window_start_ = 0;
    std::size_t window_size_ = 0;
    RecordFetcher records_;
    RecordDecoder decoder_;
};

}  // namespace vortak
