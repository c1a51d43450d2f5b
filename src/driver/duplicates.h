// -D: the games a database already holds, so that a game stored once is not
// stored again. Two games are the same when their players text, year,
// result and move codes are, as the records hold them (chessbase/game_key.h
// makes the key of a record). The table keeps 8 bytes a game: 28 bits of
// the key's hash and where the record is (which game file, and the offset
// in it). A game whose hash is found is compared byte for byte with the
// record read back, so two games that differ are never taken for one.
//
// The table is cut into 256 parts by the hash's top byte; each part is
// filled to at most three quarters and grows by half when it would be
// fuller, so that it holds at most 16 bytes a game (and at least 10.7), and
// a part that grows holds a 256th of the games.
//
// Records are read back from the game file being written (from its
// writer's buffer, or from the file for the bytes already written out),
// from the game files of an earlier --split part of the run, or from the
// game file of an existing database entered with add_existing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/buffered_file.h"
#include "platform/random_access_file.h"

namespace vortak {

class DuplicateIndex {
public:
    // With every_hash_alike (a test's), every key hashes to one value, so
    // that only the comparison of the bytes tells games apart.
    explicit DuplicateIndex(bool every_hash_alike = false) : every_hash_alike_(every_hash_alike) {}
    DuplicateIndex(const DuplicateIndex&) = delete;
    DuplicateIndex& operator=(const DuplicateIndex&) = delete;

    // Enters every game of an existing database (its index and game file),
    // before the first game of the run is looked up; its records are read
    // back from that game file, which stays open. A game the database holds
    // twice is entered once. The index is read a block at a time and the
    // game file a megabyte at a time, whatever their sizes. Returns "" or
    // what is wrong ("game 12: the record's header does not describe its
    // length"); the table is then as it was before.
    std::string add_existing(const std::string& index_file, const std::string& games_file);

    // Whether the table holds a game with the key of this encoded record
    // (its cells as the encoder left them). `writer` writes the game file of
    // the run, `file_number` counts the game files the run has begun before
    // it (0 for the first). The key is kept for remember().
    bool holds(const std::int16_t* cells, std::int32_t length, const BufferedWriter& writer, std::size_t file_number);
    // Enters the game last passed to holds(), whose record the writer is
    // about to write from its next byte.
    void remember(const BufferedWriter& writer, std::size_t file_number);

    // The different games entered (a game entered again is held once), and
    // the bytes the table takes.
    std::int64_t games() const;
    std::size_t table_bytes() const;
    // Records that were read back to be compared (tests).
    std::int64_t records_read_back() const { return read_back_; }

private:
    struct Part {
        std::unique_ptr<std::uint64_t[]> slots;
        std::uint32_t capacity = 0;
        std::uint32_t count = 0;
    };
    // Where records are read back from: a game file, and for the one being
    // written its writer (null once the run has closed it).
    struct GameFile {
        platform::RandomAccessFile file;
        bool readable = false;
        std::int64_t origin = 0;  // the file offset of the writer's byte 0
        const BufferedWriter* writer = nullptr;
        std::size_t file_number = 0;
        // The bytes read last (a kilobyte), from the file offset cache_start
        // on: the duplicates of a run of games are read back one after the
        // other.
        std::vector<unsigned char> cache;
        std::int64_t cache_start = 0;
        std::size_t cache_size = 0;
    };

    std::uint64_t hash(const unsigned char* key, std::size_t length) const;
    void grow(Part& part, std::uint32_t capacity);
    // Asks for the slot where the hash's search begins to be brought in.
    void prefetch(std::uint64_t hash) const;
    // The slot a new game goes into; the part grows first when it must.
    void insert(std::uint64_t hash, std::uint64_t place);
    // Whether the record at the place has the key.
    // Whether the table holds a game with that key and hash.
    bool find(std::uint64_t hash, const unsigned char* key, std::size_t length);
    // Takes the games of that game file out of the table.
    void drop_file(std::uint64_t number);
    bool same_record(std::uint64_t place, const unsigned char* key, std::size_t length);
    bool read_back(GameFile& file, std::int64_t offset, unsigned char* into, std::size_t count);
    bool read_from_file(GameFile& file, std::int64_t offset, unsigned char* into, std::size_t count);
    // The game file the writer writes now, begun when it is new.
    GameFile* current_file(const BufferedWriter& writer, std::size_t file_number);

    static constexpr std::size_t existing_database = ~std::size_t{0};  // a GameFile's file_number

    bool every_hash_alike_;
    std::array<Part, 256> parts_{};
    std::vector<std::unique_ptr<GameFile>> files_;
    std::int64_t read_back_ = 0;
    // The key of the game last looked up, and its hash.
    std::vector<unsigned char> key_;
    std::size_t key_length_ = 0;
    std::uint64_t key_hash_ = 0;
    std::vector<unsigned char> record_;  // a record read back
    std::vector<unsigned char> other_key_;
};

struct DriverState;

// The hooks of the conversion loop. Without -D nothing is looked up and
// nothing entered.
// Whether the converted game (its encoded record) is one the database holds.
bool is_duplicate(DriverState& state, const std::int16_t* cells, std::int32_t length);
// Enters the converted game that is about to be written.
void remember_stored_game(DriverState& state);
// The closing line: "vortak: N duplicates not stored", when N is not 0.
void report_duplicates(const DriverState& state);

}  // namespace vortak
