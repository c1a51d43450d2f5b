// The layout of a database as its index gives it, checked without reading a
// record: the count, every offset entry, and the closing entry against the
// size of the game file. A database that grows must pass it first.
#pragma once

#include <cstdint>
#include <string>

namespace vortak {

struct DatabaseLayout {
    std::int32_t games = 0;        // the games the index lists
    std::int64_t games_bytes = 0;  // where the closing entry ends them in the game file
    std::int64_t closing_entry = 2;
};

// Reads the index (streaming, a few kilobytes at a time) and checks the
// entries as a reader of the database relies on them: the count and the
// index's size agree, entry 1 is 2, every record is at least a header long
// and at most the longest a header can describe, every value within the
// format's range. With `games_file_size` not negative, the game file must
// end where the closing entry says. Empty when it holds, else the first
// fault in words.
std::string check_layout(const std::string& index_file, std::int64_t games_file_size, DatabaseLayout& layout);

}  // namespace vortak
