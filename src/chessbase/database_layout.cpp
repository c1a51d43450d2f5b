/*
 * Walks a database's index once from front to back and stops at the first thing that breaks the
 * format, returning it as text. Size and count are settled first, because the loop over the
 * entries relies on both; each entry is then judged against the one before it. The layout gets its
 * values only after the last entry has passed.
 */
#include "chessbase/database_layout.h"

#include <vector>

#include "chessbase/database_reader.h"
#include "platform/random_access_file.h"

namespace vortak {

namespace {

// Each byte is widened before its shift, since a first byte of 128 or more would not fit a signed
// int after 24 places.
std::uint32_t big_endian(const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

}  // namespace

std::string check_layout(const std::string& index_file, std::int64_t games_file_size, DatabaseLayout& layout) {
    layout = {};
    platform::RandomAccessFile index;
    if (!index.open(index_file)) return "the index cannot be read: " + index.error();
    const std::uint64_t size = index.size();
    if (size < 8) return "the index holds " + std::to_string(size) + " bytes, too few for a count and an entry";
    if (size % 4 != 0) return "the index ends with " + std::to_string(size % 4) + " bytes that make no entry";
    constexpr std::int64_t most = 2147483647;
    std::vector<unsigned char> block(64 * 1024);
    std::uint64_t block_start = 0, block_size = 0;
    // Refills the block from the wanted value on when it is not wholly inside, so a short read is
    // simply continued at the next value. A full block holds 16384 values: the count and entries 1
    // to 16383, with entry 16384 causing the next read.
    auto value_at = [&](std::uint64_t at, std::int64_t& value) {
        if (at < block_start || at + 4 > block_start + block_size) {
            block_start = at;
            block_size = index.read_at(at, block.data(), block.size());
            if (block_size < 4) return false;
        }
        value = big_endian(block.data() + (at - block_start));
        return true;
    };
    std::int64_t count = 0;
    if (!value_at(0, count)) return "the count cannot be read: " + index.error();
    const std::uint64_t present = size / 4 - 1;
    if (count < 1 || count > most) return "the count " + std::to_string(count) + " is not between 1 and 2147483647";
    if (static_cast<std::uint64_t>(count) != present)
        return "the count gives " + std::to_string(count) + " entries, the index holds " + std::to_string(present);
    std::int64_t previous = 0;
    for (std::int64_t g = 1; g <= count; ++g) {
        std::int64_t entry = 0;
        if (!value_at(4 * static_cast<std::uint64_t>(g), entry))
            return "entry " + std::to_string(g) + " cannot be read: " + index.error();
        if (entry < 1 || entry > most)
            return "entry " + std::to_string(g) + " is " + std::to_string(entry) + ", not between 1 and 2147483647";
        if (g == 1 && entry != 2) return "entry 1 is " + std::to_string(entry) + ", not 2";
        if (g > 1) {
            // Neighbouring entries differ by the record's length plus one: 2 and 23 enclose 20
            // bytes.
            const std::int64_t length = entry - previous - 1;
            if (entry <= previous)
                return "entry " + std::to_string(g) + " (" + std::to_string(entry) + ") does not exceed entry " +
                       std::to_string(g - 1) + " (" + std::to_string(previous) + ")";
            if (length < RECORD_HEADER_LENGTH || length > MAX_RECORD_LENGTH)
                return "entries " + std::to_string(g - 1) + " and " + std::to_string(g) + " give a record of " +
                       std::to_string(length) + " bytes, which no header describes";
        }
        previous = entry;
    }
    layout.games = static_cast<std::int32_t>(count - 1);
    layout.closing_entry = previous;
    // Takes out the one added per entry: a single 20-byte game has count 2 and closing entry 23,
    // and 23 - 2 - 1 = 20.
    layout.games_bytes = previous - count - 1;
    if (games_file_size >= 0 && games_file_size != layout.games_bytes)
        return "the closing entry ends the games at byte " + std::to_string(layout.games_bytes) + ", the game file holds " +
               std::to_string(games_file_size) + " bytes";
    return {};
}

}  // namespace vortak
