// One move as the board and the game record both hold it, and the way its
// text is written as two words.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "files/fixed_text.h"

namespace vortak {

// One move as stored: piece letter, from-square, to-square and an optional
// promotion letter (Pe2e4, Ng1f3, Pe7e8Q), or a castling token (O-O, O-O-O).
// Padded to 16 bytes, so that a move is copied and handed back as two whole
// words rather than as eleven bytes pieced together.
struct MoveString : FixedText<10> {
    using FixedText<10>::FixedText;
    MoveString() = default;
    char padding[5] = {};
};

// Writes a move text as its two words: the length in the lowest byte of the
// first, the characters after it. Two whole stores, read back a part at a
// time, which the processor forwards; a 16-byte copy of the halves would
// stall.
inline void write_move_words(MoveString& move, std::uint64_t low, std::uint64_t high) {
    static_assert(std::is_trivially_copyable_v<MoveString> && sizeof(MoveString) == 16);
    auto* bytes = static_cast<unsigned char*>(static_cast<void*>(&move));
    std::memcpy(bytes, &low, 8);
    std::memcpy(bytes + 8, &high, 8);
}

}  // namespace vortak
