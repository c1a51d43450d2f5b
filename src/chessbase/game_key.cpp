#include "chessbase/game_key.h"

#include <cstring>

namespace vortak {

namespace {

// The header pass's keys of bytes 0 to 5 (it runs from byte 13 down with
// the key 101, multiplied by 3 at each step).
constexpr unsigned char header_key[6] = {63, 21, 7, 173, 143, 133};

template <typename Cell>
unsigned char byte_at(const Cell* record, std::size_t i) {
    return static_cast<unsigned char>(record[i] & 0xFF);
}

template <typename Cell>
std::size_t key_of(const Cell* record, std::size_t length, unsigned char* key) {
    if (length < 14) return 0;
    unsigned char head[6];
    for (std::size_t i = 0; i < 6; ++i) head[i] = static_cast<unsigned char>(byte_at(record, i) ^ header_key[i]);
    const std::size_t p = head[4], s = head[5];
    const std::size_t plies_plus_one = std::size_t{head[2]} * 256 + head[3];
    const std::size_t plies = plies_plus_one > 0 ? plies_plus_one - 1 : 0;
    const std::size_t first_move = 14 + p + s;
    if (length < first_move + plies) return 0;

    std::size_t n = 0;
    key[n++] = head[0];
    key[n++] = head[1];
    key[n++] = head[4];
    // The text pass runs from the last byte of the two texts down with the
    // key 3 * (p + s), multiplied by 3 at each step: the players text's last
    // byte gets 3 * (p + s) * 3^s.
    std::uint32_t text_key = 3u * static_cast<std::uint32_t>(p + s);
    for (std::size_t i = 0; i < s; ++i) text_key *= 3u;
    for (std::size_t i = p; i-- > 0; text_key *= 3u)
        key[n + i] = static_cast<unsigned char>(byte_at(record, 14 + i) ^ (text_key & 0xFFu));
    n += p;
    key[n++] = head[2];
    key[n++] = head[3];
    if constexpr (sizeof(Cell) == 1) {
        std::memcpy(key + n, record + first_move, plies);
    } else {
        for (std::size_t i = 0; i < plies; ++i) key[n + i] = byte_at(record, first_move + i);
    }
    return n + plies;
}

}  // namespace

std::size_t game_key(const unsigned char* record, std::size_t length, unsigned char* key) {
    return key_of(record, length, key);
}

std::size_t game_key(const std::int16_t* cells, std::size_t length, unsigned char* key) {
    return key_of(cells, length, key);
}

std::size_t described_record_length(const unsigned char* header) {
    const std::size_t p = header[4] ^ header_key[4], s = header[5] ^ header_key[5];
    const std::size_t plies_plus_one = std::size_t{static_cast<unsigned char>(header[2] ^ header_key[2])} * 256 +
                                       static_cast<unsigned char>(header[3] ^ header_key[3]);
    return 14 + p + s + (plies_plus_one > 0 ? plies_plus_one - 1 : 0);
}

}  // namespace vortak
