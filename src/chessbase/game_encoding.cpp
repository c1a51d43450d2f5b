/*
 * Lays one game out in encoded_bytes, one cell per record byte, then scrambles the cells in place.
 * encode_cb_game fills the header and texts, encode_cb_moves adds the move codes, and
 * scramble_record comes last, taking the lengths from the game's fields because its first pass
 * alters the header cells that hold them.
 */
#include "chessbase/game_encoding.h"

#include "chessbase/move_numbering.h"

namespace vortak {

// 1775 to 1899 wrap to the top of the byte: 1899 gives 255 and 1775 gives 131, while 1990 gives
// 90. Year 0 gives 127.
std::int16_t year_code(std::int16_t year) {
    const auto d = static_cast<std::int16_t>(year - 1900);
    if (d <= -126) return 127;
    if (d <= -1) return static_cast<std::int16_t>(d + 256);
    if (d > 255) return 127;  // a year the byte cannot hold is stored as no year
    return d;
}

std::uint8_t result_code(const GameRecord& game) {
    const std::string_view result = game.result.view();
    if (result == "1-0") return 2;
    if (result == "0-1") return 0;
    if (result.find("1/2") != std::string_view::npos) return 1;
    return 3;
}

std::uint8_t rating_code(std::int16_t rating) {
    if (rating <= 1604) return 0;
    // Steps of 5 points above 1600: 1605 gives 1, 2600 gives 200, and 2875 or more gives 255.
    const int code = (rating - 1600) / 5;
    return static_cast<std::uint8_t>(code > 255 ? 255 : code);
}

void scramble_record(GameRecord& game) {
    auto& cell = game.encoded_bytes;
    auto scramble = [&](int i, std::uint32_t key) {
        const auto index = static_cast<std::size_t>(i);
        cell[index] = static_cast<std::int16_t>(cell[index] ^ static_cast<std::int16_t>(key & 0xFFu));
    };
    // Only the key's low byte is used, so wrap-around does no harm: cell 13 takes 101, cell 12
    // takes 47 (303 mod 256).
    std::uint32_t key = 101;
    for (int i = 13; i >= 0; --i, key *= 3) scramble(i, key);

    const int texts = game.players_length + game.source_length;
    if (texts > 0) {
        key = 3u * static_cast<std::uint32_t>(texts);
        for (int i = 14 + texts - 1; i >= 14; --i, key *= 3) scramble(i, key);
    }

    const int m = game.plies_plus_one;
    const int first = 14 + texts;
    key = 49u * static_cast<std::uint32_t>(m);
    // Goes from the last move's cell down to the second's; the first move's code stays as it is.
    // With 3 plies m is 4, and the key bytes are 196, then 92.
    for (int i = first + m - 2; i >= first + 1; --i, key *= 7) scramble(i, key);
}

bool encode_cb_game(GameRecord& game) {
    auto& cell = game.encoded_bytes;
    const int p = static_cast<int>(game.players.size());
    const int s = static_cast<int>(game.source_text.size());
    const std::int16_t year = year_code(game.year);
    const std::uint8_t black = rating_code(game.black_elo);

    game.plies_plus_one = static_cast<std::int16_t>(game.plies + 1);
    game.players_length = static_cast<std::uint8_t>(p);
    game.source_length = static_cast<std::uint8_t>(s);
    cell[0] = year;
    cell[1] = result_code(game);
    cell[2] = static_cast<std::int16_t>(game.plies_plus_one / 256);
    cell[3] = static_cast<std::int16_t>(game.plies_plus_one % 256);
    cell[4] = static_cast<std::int16_t>(p);
    cell[5] = static_cast<std::int16_t>(s);
    cell[6] = 0;
    cell[7] = 0;
    cell[8] = rating_code(game.white_elo);
    cell[9] = black;
    cell[10] = 0;
    cell[11] = static_cast<std::int16_t>(14 + p + s);
    cell[12] = game.move_count;
    // Uses the coded year and rating: 1990, a source of 20 characters and Black at 2600 give 90 *
    // 37 + 20 + 200 = 3550, stored as 222.
    cell[13] = static_cast<std::int16_t>((year * 37 + s + black) % 256);

    std::size_t c = 14;
    for (const char ch : game.players.view()) cell[c++] = static_cast<unsigned char>(ch);
    for (const char ch : game.source_text.view()) cell[c++] = static_cast<unsigned char>(ch);

    const bool ok = encode_cb_moves(game, 14 + p + s);
    scramble_record(game);
    return ok;
}

}  // namespace vortak
