#include "driver/duplicates.h"

#include <algorithm>
#include <cstring>

#include "chessbase/game_key.h"
#include "driver/driver_state.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

namespace {

// A slot: the hash's 28 bits from bit 36 up, the place plus one below (0:
// an empty slot). A place is the game file's number among those the table
// reads from (5 bits) and the record's offset in it (31 bits).
constexpr int place_bits = 36;
constexpr int offset_bits = 31;
constexpr std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
constexpr std::uint32_t tag_bits = 64 - place_bits;
constexpr std::size_t max_files = 31;  // (30 << 31 | offset) + 1 fits 36 bits
constexpr std::uint32_t first_capacity = 16;

// Bits 20 to 47 of the hash: the tag a slot keeps. Its place in a part is
// taken from the tag, so that a part grows without the keys.
std::uint64_t tag_of(std::uint64_t hash) { return (hash >> 20) & ((std::uint64_t{1} << tag_bits) - 1); }
std::size_t part_of(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 56); }
std::uint32_t home_of(std::uint64_t tag, std::uint32_t capacity) {
    return static_cast<std::uint32_t>((tag * capacity) >> tag_bits);
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

std::uint32_t big_endian(const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

}  // namespace

std::uint64_t DuplicateIndex::hash(const unsigned char* key, std::size_t length) const {
    if (every_hash_alike_) return 0x5A5A5A5A5A5A5A5Aull;
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < length; ++k) tail |= std::uint64_t{key[i + k]} << (8 * k);
    h = (h ^ tail) * 0x9E3779B97F4A7C15ull;
    return mix(h);
}

void DuplicateIndex::grow(Part& part, std::uint32_t capacity) {
    // The slots are entered anew, each at the place its tag gives in the
    // larger part.
    auto slots = std::make_unique<std::uint64_t[]>(capacity);
    for (std::uint32_t i = 0; i < part.capacity; ++i) {
        const std::uint64_t slot = part.slots[i];
        if (slot == 0) continue;
        std::uint32_t at = home_of(slot >> place_bits, capacity);
        while (slots[at] != 0) at = at + 1 == capacity ? 0 : at + 1;
        slots[at] = slot;
    }
    part.slots = std::move(slots);
    part.capacity = capacity;
}

void DuplicateIndex::prefetch(std::uint64_t hash) const {
    const Part& part = parts_[part_of(hash)];
    if (part.capacity != 0) __builtin_prefetch(&part.slots[home_of(tag_of(hash), part.capacity)]);
}

void DuplicateIndex::insert(std::uint64_t hash, std::uint64_t place) {
    Part& part = parts_[part_of(hash)];
    if (std::uint64_t{part.count + 1} * 4 > std::uint64_t{part.capacity} * 3)
        grow(part, part.capacity == 0 ? first_capacity : part.capacity + part.capacity / 2);
    const std::uint64_t tag = tag_of(hash);
    std::uint32_t at = home_of(tag, part.capacity);
    while (part.slots[at] != 0) at = at + 1 == part.capacity ? 0 : at + 1;
    part.slots[at] = tag << place_bits | (place + 1);
    ++part.count;
}

void DuplicateIndex::drop_file(std::uint64_t number) {
    for (Part& part : parts_) {
        std::vector<std::uint64_t> kept;
        for (std::uint32_t i = 0; i < part.capacity; ++i) {
            const std::uint64_t slot = part.slots[i];
            if (slot != 0 && ((slot & place_mask) - 1) >> offset_bits != number) kept.push_back(slot);
        }
        if (kept.size() == part.count) continue;
        std::fill(part.slots.get(), part.slots.get() + part.capacity, std::uint64_t{0});
        for (const std::uint64_t slot : kept) {
            std::uint32_t at = home_of(slot >> place_bits, part.capacity);
            while (part.slots[at] != 0) at = at + 1 == part.capacity ? 0 : at + 1;
            part.slots[at] = slot;
        }
        part.count = static_cast<std::uint32_t>(kept.size());
    }
}

std::int64_t DuplicateIndex::games() const {
    std::int64_t n = 0;
    for (const Part& part : parts_) n += part.count;
    return n;
}

std::size_t DuplicateIndex::table_bytes() const {
    std::size_t n = 0;
    for (const Part& part : parts_) n += std::size_t{part.capacity} * sizeof(std::uint64_t);
    return n;
}

bool DuplicateIndex::read_back(GameFile& file, std::int64_t offset, unsigned char* into, std::size_t count) {
    // The writer's buffer holds the bytes from its base on; the file the
    // bytes before it.
    std::size_t from_file = count;
    if (file.writer != nullptr) {
        const BufferedWriter& w = *file.writer;
        const std::int64_t held_end = w.last_pos + 1;
        const auto end = offset + static_cast<std::int64_t>(count);
        if (end > held_end) return false;
        if (end > w.buffer_base) {
            const std::int64_t start = std::max(offset, w.buffer_base);
            from_file = static_cast<std::size_t>(std::max<std::int64_t>(0, w.buffer_base - offset));
            std::memcpy(into + from_file, w.buffer.get() + (start - w.buffer_base), static_cast<std::size_t>(end - start));
        }
    }
    return from_file == 0 || read_from_file(file, offset, into, from_file);
}

bool DuplicateIndex::read_from_file(GameFile& file, std::int64_t offset, unsigned char* into, std::size_t count) {
    if (!file.readable) return false;
    if (offset < file.cache_start || offset + static_cast<std::int64_t>(count) > file.cache_start + static_cast<std::int64_t>(file.cache_size)) {
        // The bytes on the disk never change once written: a block of them
        // is kept, small, as the duplicates of a source may be anywhere in
        // it, and large enough for the next few records, as a run of them
        // is often the copy of a run of games.
        constexpr std::size_t block = 1024;
        file.cache.resize(std::max(block, count));
        file.cache_start = offset;
        file.cache_size = file.file.read_at(static_cast<std::uint64_t>(file.origin + offset), file.cache.data(), file.cache.size());
        if (file.cache_size < count) return false;
    }
    std::memcpy(into, file.cache.data() + (offset - file.cache_start), count);
    return true;
}

bool DuplicateIndex::same_record(std::uint64_t place, const unsigned char* key, std::size_t length) {
    const std::size_t number = static_cast<std::size_t>(place >> offset_bits);
    const auto offset = static_cast<std::int64_t>(place & ((std::uint64_t{1} << offset_bits) - 1));
    if (number >= files_.size()) return false;
    GameFile& file = *files_[number];
    ++read_back_;
    // A record that cannot be read back is taken for another game: the game
    // is stored.
    record_.resize(14);
    if (!read_back(file, offset, record_.data(), 14)) return false;
    const std::size_t record_length = described_record_length(record_.data());
    record_.resize(record_length);
    if (!read_back(file, offset + 14, record_.data() + 14, record_length - 14)) return false;
    if (other_key_.size() < MAX_GAME_KEY_LENGTH) other_key_.resize(MAX_GAME_KEY_LENGTH);
    const std::size_t n = game_key(record_.data(), record_length, other_key_.data());
    return n == length && std::memcmp(other_key_.data(), key, length) == 0;
}

bool DuplicateIndex::holds(const std::int16_t* cells, std::int32_t length, const BufferedWriter& writer,
                           std::size_t file_number) {
    if (key_.size() < MAX_GAME_KEY_LENGTH) key_.resize(MAX_GAME_KEY_LENGTH);
    key_length_ = game_key(cells, static_cast<std::size_t>(length), key_.data());
    key_hash_ = hash(key_.data(), key_length_);
    // The file being written is known before its first game is compared.
    current_file(writer, file_number);
    return find(key_hash_, key_.data(), key_length_);
}

bool DuplicateIndex::find(std::uint64_t hash, const unsigned char* key, std::size_t length) {
    const Part& part = parts_[part_of(hash)];
    if (part.capacity == 0) return false;
    const std::uint64_t tag = tag_of(hash);
    for (std::uint32_t at = home_of(tag, part.capacity);; at = at + 1 == part.capacity ? 0 : at + 1) {
        const std::uint64_t slot = part.slots[at];
        if (slot == 0) return false;
        if ((slot >> place_bits) == tag && same_record((slot & place_mask) - 1, key, length)) return true;
    }
}

DuplicateIndex::GameFile* DuplicateIndex::current_file(const BufferedWriter& writer, std::size_t file_number) {
    if (!files_.empty() && files_.back()->writer == &writer && files_.back()->file_number == file_number)
        return files_.back().get();
    // The writer has gone on to a new game file: the one before is whole on
    // the disk.
    for (auto& file : files_) {
        if (file->writer == &writer) file->writer = nullptr;
    }
    if (files_.size() >= max_files) return nullptr;
    auto file = std::make_unique<GameFile>();
    file->writer = &writer;
    file->file_number = file_number;
    // The bytes already written out are read from a handle of its own on
    // the same file (the writer's is for writing only).
    file->readable = file->file.open(writer.name) && platform::same_file_as(writer.name, writer.handle);
    if (file->readable) file->origin = static_cast<std::int64_t>(file->file.size()) - writer.buffer_base;
    files_.push_back(std::move(file));
    return files_.back().get();
}

void DuplicateIndex::remember(const BufferedWriter& writer, std::size_t file_number) {
    GameFile* file = current_file(writer, file_number);
    if (file == nullptr) return;  // past the last game file the table can name
    const std::int64_t offset = writer.last_pos + 1;
    if (offset < 0 || offset >= (std::int64_t{1} << offset_bits)) return;
    const auto number = static_cast<std::uint64_t>(files_.size() - 1);
    insert(key_hash_, number << offset_bits | static_cast<std::uint64_t>(offset));
}

std::string DuplicateIndex::add_existing(const std::string& index_file, const std::string& games_file) {
    auto games = std::make_unique<GameFile>();
    platform::RandomAccessFile index;
    if (!index.open(index_file)) return "the index cannot be read: " + index.error();
    if (!games->file.open(games_file)) return "the game file cannot be read: " + games->file.error();
    if (files_.size() >= max_files) return "too many game files";
    games->readable = true;
    games->file_number = existing_database;
    const std::uint64_t games_size = games->file.size();

    unsigned char count_bytes[4];
    if (index.size() < 4 || index.read_at(0, count_bytes, 4) != 4) return "the count cannot be read";
    const std::uint32_t count = big_endian(count_bytes);
    if (count == 0 || count > 2147483647u || index.size() < 4 + std::uint64_t{count} * 4)
        return "the count " + std::to_string(count) + " does not match the index's size";

    // The entries a block at a time, the records a megabyte at a time.
    constexpr std::size_t entry_block = 16384;
    std::vector<unsigned char> entries(entry_block * 4);
    std::uint64_t entries_start = 0, entries_end = 0;  // entry numbers held
    auto entry = [&](std::uint64_t number, std::uint32_t& value) {
        if (number < entries_start || number >= entries_end) {
            const std::uint64_t n = std::min<std::uint64_t>(entry_block, count - number);
            if (index.read_at(4 + number * 4, entries.data(), n * 4) != n * 4) return false;
            entries_start = number;
            entries_end = number + n;
        }
        value = big_endian(entries.data() + (number - entries_start) * 4);
        return true;
    };
    constexpr std::size_t block_size = 1 << 20;
    std::vector<unsigned char> block(block_size);
    std::uint64_t block_start = 0, block_end = 0;
    // The parts are made large enough for the database's games at once, a
    // third more than their share, so that none grows while they are
    // entered (12 bytes per game of the database).
    const std::uint64_t share = (std::uint64_t{count} + 255) / 256;
    const auto room = static_cast<std::uint32_t>(std::min<std::uint64_t>(share + share / 2 + first_capacity, 0xFFFFFFFFu));
    for (Part& part : parts_) {
        if (part.capacity < room) grow(part, room);
    }
    // A game's slot is far from the last one in memory: it is asked for a
    // few games before it is looked at, and the games are entered in order.
    struct Pending {
        std::vector<unsigned char> key;
        std::size_t length = 0;
        std::uint64_t hash = 0, place = 0;
    };
    constexpr std::size_t ahead = 8;
    std::array<Pending, ahead> pending;
    std::uint64_t queued = 0, entered = 0;
    auto enter = [&](const Pending& p) {
        // A game the table holds already is not entered again: the table
        // holds every key once.
        if (!find(p.hash, p.key.data(), p.length)) insert(p.hash, p.place);
    };
    const auto number = static_cast<std::uint64_t>(files_.size());
    files_.push_back(std::move(games));
    GameFile& stored = *files_.back();
    std::string failure;

    std::uint32_t first = 0;
    if (!entry(0, first)) failure = "entry 1 cannot be read: " + index.error();
    else if (first != 2) failure = "entry 1 is " + std::to_string(first) + ", not 2";
    for (std::uint64_t g = 1; failure.empty() && g < count; ++g) {
        std::uint32_t next = 0;
        if (!entry(g, next)) {
            failure = "entry " + std::to_string(g + 1) + " cannot be read: " + index.error();
            break;
        }
        auto game = [g] { return "game " + std::to_string(g) + ": "; };
        if (next > 2147483647u) {
            failure = "entry " + std::to_string(g + 1) + " is " + std::to_string(next) + ", not between 1 and 2147483647";
            break;
        }
        if (next <= first + 1 || next - first - 1 < 14) {
            failure = game() + "entries " + std::to_string(g) + " and " + std::to_string(g + 1) + " give no record";
            break;
        }
        const std::uint64_t start = first - g - 1;
        const std::uint64_t length = next - first - 1;
        if (start + length > games_size) {
            failure = game() + "the record runs past the end of the game file";
            break;
        }
        if (start < block_start || start + length > block_end) {
            const std::size_t want = static_cast<std::size_t>(std::max<std::uint64_t>(length, std::min<std::uint64_t>(block_size, games_size - start)));
            if (block.size() < want) block.resize(want);
            if (stored.file.read_at(start, block.data(), want) != want) {
                failure = game() + "the record cannot be read: " + stored.file.error();
                break;
            }
            block_start = start;
            block_end = start + want;
        }
        const unsigned char* record = block.data() + (start - block_start);
        if (described_record_length(record) != length) {
            failure = game() + "the record's header does not describe its length";
            break;
        }
        Pending& p = pending[queued % ahead];
        if (queued - entered == ahead) {
            enter(p);
            ++entered;
        }
        if (p.key.size() < length) p.key.resize(static_cast<std::size_t>(length));
        p.length = game_key(record, static_cast<std::size_t>(length), p.key.data());
        p.hash = hash(p.key.data(), p.length);
        p.place = number << offset_bits | start;
        prefetch(p.hash);
        ++queued;
        first = next;
    }
    if (failure.empty()) {
        for (; entered < queued; ++entered) enter(pending[entered % ahead]);
    }
    if (!failure.empty()) {
        drop_file(number);
        files_.pop_back();
        return failure;
    }
    return {};
}

bool is_duplicate(DriverState& state, const std::int16_t* cells, std::int32_t length) {
    if (!state.settings.skip_duplicates) return false;
    return state.duplicates.holds(cells, length, state.game_writer, state.finished_parts.size());
}

void remember_stored_game(DriverState& state) {
    if (state.settings.skip_duplicates) state.duplicates.remember(state.game_writer, state.finished_parts.size());
}

void report_duplicates(const DriverState& state) {
    if (state.games_duplicate > 0)
        platform::report_error("vortak: " + std::to_string(state.games_duplicate) + " duplicates not stored");
}

}  // namespace vortak
