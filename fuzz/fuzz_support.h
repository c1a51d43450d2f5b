// What the reader targets share: the check that stops the fuzzer, and a
// source held in memory that hands its bytes to the reader in pieces of a
// chosen size (the reader must give the same result for every size).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/buffered_file.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VORTAK_FUZZ_POISON 1
#endif
#endif

namespace vortak::fuzz {

// A violated invariant: a crash that libFuzzer reports and keeps.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The bytes of the input, given up to `piece` at a time. The part of the
// reader's buffer that a read did not fill is poisoned, so a reader that
// looks at bytes it was not given stops under AddressSanitizer.
class MemorySupply final : public ByteSupply {
public:
    MemorySupply(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece == 0 ? 1 : piece) {}
    ~MemorySupply() override { release(); }
    MemorySupply(const MemorySupply&) = delete;
    MemorySupply& operator=(const MemorySupply&) = delete;

    std::size_t read(unsigned char* into, std::size_t size, int& error) override {
        error = 0;
        ++calls_;
        release();
        const std::size_t n = std::min({size, piece_, size_ - given_});
        if (n != 0) std::memcpy(into, data_ + given_, n);
        given_ += n;
#ifdef VORTAK_FUZZ_POISON
        // The reader's scans may look BUFFER_PADDING bytes past what it was
        // given (its buffer is that much longer), but what they find there
        // must not matter: those bytes are filled with line ends, brackets
        // and result marks, and everything beyond is poisoned.
        static constexpr char noise[] = "\n(;{)}[\r1-0*\t ";
        for (std::size_t i = 0; i < static_cast<std::size_t>(BUFFER_PADDING); ++i) into[n + i] = static_cast<unsigned char>(noise[i % (sizeof noise - 1)]);
        const std::size_t keep = n + static_cast<std::size_t>(BUFFER_PADDING);
        if (size > keep) {
            poisoned_ = into + keep;
            poisoned_size_ = size - keep;
            ASAN_POISON_MEMORY_REGION(poisoned_, poisoned_size_);
        }
#endif
        return n;
    }
    std::uint64_t failure_offset() const override { return given_; }

    // Lifts the poison; before the reader frees its buffer.
    void release() {
#ifdef VORTAK_FUZZ_POISON
        if (poisoned_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(poisoned_, poisoned_size_);
#endif
        poisoned_ = nullptr;
        poisoned_size_ = 0;
    }

    std::size_t given() const { return given_; }
    std::size_t calls() const { return calls_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t given_ = 0;
    std::size_t calls_ = 0;
    unsigned char* poisoned_ = nullptr;
    std::size_t poisoned_size_ = 0;
};

// A reader on the supply with the state of its own run.
struct MemoryReader {
    MemoryReader(const std::uint8_t* data, std::size_t size, std::size_t piece) : supply(data, size, piece) {
        open_supply_reader(reader, "input", supply);
    }
    ~MemoryReader() {
        supply.release();
        close_reader(reader);
    }
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    // The reader never holds more than it was given, nor reads past it.
    void check_bounds(std::size_t input_size) const {
        require(supply.given() <= input_size);
        require(reader.last_pos + 1 == static_cast<FilePosition>(supply.given()));
        require(reader.read_pos <= reader.last_pos + 2);  // +2 after the last line, read as if a line end followed
        require(!reader.failure);
    }

    IoState io;
    BufferedReader reader{io};
    MemorySupply supply;
};

// The piece size a control byte selects: from one byte to a whole buffer.
inline std::size_t piece_size(std::uint8_t control) {
    static constexpr std::size_t sizes[8] = {BUFFER_SIZE, 1, 2, 3, 7, 64, 4093, BUFFER_SIZE};
    return sizes[control & 7];
}

}  // namespace vortak::fuzz
