#include "driver/parallel_conversion.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chessbase/game_encoding.h"
#include "driver/conversion_loop.h"
#include "driver/moves_listing.h"
#include "pgn/movetext.h"
#include "pgn/token_reader.h"
#include "platform/console.h"

namespace vortak {

namespace {

bool is_line_end(unsigned char c) { return c == 13 || c == 10; }

// The line as the reader judges it: tabs read as blanks.
std::string_view as_read(const unsigned char* data, std::size_t size, std::string& scratch) {
    scratch.assign(reinterpret_cast<const char*>(data), size);
    std::replace(scratch.begin(), scratch.end(), '\t', ' ');
    return scratch;
}

bool line_opens_with_bracket(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != ' ' && data[i] != '\t') return data[i] == '[';
    }
    return false;
}

// The first seam at or after `from` among the whole lines of the bytes: the
// start of a line that is a whole tag pair, after a line that does not open
// with "[". 0 when there is none yet (no seam is ever at the start).
std::size_t find_seam(const unsigned char* data, std::size_t size, std::size_t from, std::string& scratch) {
    // Go to the start of a line.
    std::size_t i = from;
    while (i < size && !is_line_end(data[i])) ++i;
    while (i < size && is_line_end(data[i])) ++i;
    if (i >= size) return 0;
    // The line before it: from the end of the line ends back to its start.
    std::size_t end = i;
    while (end > 0 && is_line_end(data[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_line_end(data[start - 1])) --start;
    bool previous_opens_with_bracket = line_opens_with_bracket(data + start, end - start);
    for (;;) {
        std::size_t line_end = i;
        while (line_end < size && !is_line_end(data[line_end])) ++line_end;
        if (line_end >= size) return 0;  // the line is not whole yet
        const bool opens = line_opens_with_bracket(data + i, line_end - i);
        if (opens && !previous_opens_with_bracket && is_whole_tag_pair(as_read(data + i, line_end - i, scratch))) return i;
        previous_opens_with_bracket = opens;
        i = line_end;
        while (i < size && is_line_end(data[i])) ++i;
        if (i >= size) return 0;
    }
}

// The bytes of a chunk handed to a reader as its source, with the failure
// that cut the source after them, if any.
class ChunkSupply : public ByteSupply {
public:
    ChunkSupply(const unsigned char* data, std::size_t size, std::uint64_t offset, const FileFailure* failure)
        : data_(data), size_(size), offset_(offset), failure_(failure) {}
    std::size_t read(unsigned char* into, std::size_t size, int& error) override {
        const std::size_t n = std::min(size, size_ - position_);
        if (n == 0) {
            if (failure_ != nullptr && *failure_) error = failure_->error;
            return 0;
        }
        std::memcpy(into, data_ + position_, n);
        position_ += n;
        return n;
    }
    std::string reason() const override { return failure_ != nullptr ? failure_->reason : std::string(); }
    std::uint64_t failure_offset() const override { return offset_ + size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::uint64_t offset_;
    const FileFailure* failure_;
};

// The games of a chunk as its reader left them.
struct ChunkGames {
    struct Game {
        GameClass kind;
        bool cut;
        std::size_t cells_at;
        std::int32_t length;
        std::size_t players_at, players_size;
        std::size_t messages_at, messages_size;
        GameFailure failure;  // its lines, as those of first_line, counted from the chunk's start
        std::uint64_t first_line;
        std::uint16_t dropped;
    };
    std::vector<Game> games;
    std::vector<std::int16_t> cells;
    std::string texts;
    // The chunk's reading ended where the serial reading begins a game.
    bool ends_at_a_game = true;
    // What cut the last game, when it was cut by the chunk's reader itself
    // (memory that could not be had) rather than by the source; an offset in
    // the chunk.
    FileFailure failure;
    // The line breaks of the chunk's bytes, when a report wants its lines.
    std::uint64_t line_breaks = 0;

    void clear() {
        games.clear();
        cells.clear();
        texts.clear();
        ends_at_a_game = true;
        failure = {};
        line_breaks = 0;
    }
};

// The line breaks of bytes that begin a line, as the reader counts them: a
// CR, an LF, or a CR LF pair.
std::uint64_t count_line_breaks(const std::vector<unsigned char>& bytes) {
    std::uint64_t breaks = 0;
    bool after_cr = false;
    for (const unsigned char c : bytes) {
        if (c == 13) {
            ++breaks;
            after_cr = true;
        } else {
            if (c == 10 && !after_cr) ++breaks;
            after_cr = false;
        }
    }
    return breaks;
}

struct Chunk {
    std::vector<unsigned char> bytes;
    std::uint64_t offset = 0;  // of bytes[0] in the source
    bool last = false;         // the source ends (or failed) after these bytes
    bool open_ended = false;   // no seam came: the rest of the source follows
    FileFailure failure;       // the failure that ended the source, for the last chunk
    bool taken = false;        // a worker has it
    bool read = false;         // its games are ready
    ChunkGames result;
};

// Reads every game of a chunk from the state a seam forces; with
// count_lines, counts the chunk's line breaks too.
void read_chunk(Chunk& chunk, GameRecord& game, std::string& messages, bool count_lines) {
    ChunkGames& out = chunk.result;
    out.clear();
    if (count_lines) out.line_breaks = count_line_breaks(chunk.bytes);
    IoState io;
    ChunkSupply supply(chunk.bytes.data(), chunk.bytes.size(), chunk.offset, chunk.last ? &chunk.failure : nullptr);
    BufferedReader reader(io);
    open_supply_reader(reader, std::string(), supply);
    ReaderState state;
    state.obeys_stops = false;  // the writing thread looks for stops between games
    reset_game(game);
    try {
    while (!reader.at_end) {
        messages.clear();
        GameOutcome outcome;
        {
            platform::ConsoleCapture capture(messages);
            read_game_or_fail(state, reader, game);
            const bool at_seam = reader.at_end && !chunk.last;
            if (at_seam) {
                // The reading stopped at the next chunk's first line. A game
                // whose movetext ended there is whole; one whose tag section
                // had not begun is the next chunk's first game.
                if (state.site == ReadSite::tag_start) break;
                if (state.site == ReadSite::tag_continue) {
                    out.ends_at_a_game = false;
                    break;
                }
            }
            outcome.kind = classify_game(game, reader.at_end && !at_seam);
            outcome.cut = static_cast<bool>(reader.failure);
            if (!outcome.cut && outcome.kind == GameClass::converted && !encode_cb_game(game)) {
                outcome.kind = GameClass::omitted;
                note_unnumbered_move(game);
            }
        }
        ChunkGames::Game g{};
        g.kind = outcome.kind;
        g.cut = outcome.cut;
        g.cells_at = out.cells.size();
        g.length = 0;
        if (g.kind == GameClass::converted && !g.cut) {
            g.length = game.encoded_length;
            out.cells.insert(out.cells.end(), game.encoded_bytes.begin(),
                             game.encoded_bytes.begin() + static_cast<std::ptrdiff_t>(game.encoded_length));
        }
        g.players_at = out.texts.size();
        g.players_size = game.players.size();
        out.texts.append(game.players.view());
        g.messages_at = out.texts.size();
        g.messages_size = messages.size();
        out.texts.append(messages);
        g.failure = game.failure;
        g.first_line = game.first_line;
        g.dropped = game.dropped;
        out.games.push_back(g);
        if (g.cut) {
            out.failure = reader.failure;
            break;
        }
    }
    } catch (const std::bad_alloc&) {
        // The games read so far are dropped to make room: the chunk is
        // told as cut at its start.
        out.clear();
        out.failure.error = ENOMEM;
        out.games.push_back({GameClass::ignored, true, 0, 0, 0, 0, 0, 0, {}, 0, 0});
    }
    close_reader(reader);
}

// Where the source's bytes come from for the chunks: the opened file, read
// as the serial loop reads it, BUFFER_SIZE bytes a call.
class SourceBlocks {
public:
    SourceBlocks(BufferedReader& source, const RunSettings& settings, const std::atomic<bool>& cancel)
        : source_(source) {
        io_.ops.plan_fault(settings.faults);
        io_.ops.cancel_waits_on(&cancel);
    }

    // Appends up to BUFFER_SIZE bytes; false at the end of the source or on
    // its failure (then kept in failure()).
    bool read_into(std::vector<unsigned char>& bytes) {
        if (source_.supply == nullptr && source_.handle < 0) return false;
        // The bytes the opening read to look at the source come first.
        if (source_.buffer != nullptr && source_.last_pos > source_.read_pos) {
            const auto held = static_cast<std::size_t>(source_.last_pos - source_.read_pos);
            const unsigned char* from = &source_.buffer[static_cast<std::size_t>(source_.read_pos + 1 - source_.buffer_base)];
            bytes.insert(bytes.end(), from, from + held);
            source_.read_pos = source_.last_pos;
            offset_ += held;
            return true;
        }
        const std::size_t old = bytes.size();
        bytes.resize(old + BUFFER_SIZE);
        std::size_t n = 0;
        int error = 0;
        if (source_.supply != nullptr) {
            n = source_.supply->read(bytes.data() + old, BUFFER_SIZE, error);
        } else {
            n = io_.ops.read_block(source_.handle, bytes.data() + old, BUFFER_SIZE);
            error = io_.ops.take_pending_io_result();
        }
        bytes.resize(old + n);
        if (error != 0) {
            failure_.error = error;
            failure_.reason = error < 0 ? source_.supply->reason() : std::string();
            failure_.offset = source_.supply != nullptr ? static_cast<FilePosition>(source_.supply->failure_offset())
                                                        : static_cast<FilePosition>(offset_ + n);
            return false;
        }
        offset_ += n;
        return n > 0;
    }
    const FileFailure& failure() const { return failure_; }

private:
    BufferedReader& source_;
    IoState io_;
    FileFailure failure_;
    std::uint64_t offset_ = 0;
};

// The rest of a source read serially: the bytes already taken, then the
// source itself.
class RestOfSource : public ByteSupply {
public:
    RestOfSource(std::vector<unsigned char> bytes, SourceBlocks& blocks) : bytes_(std::move(bytes)), blocks_(blocks) {}
    std::size_t read(unsigned char* into, std::size_t size, int& error) override {
        if (position_ == bytes_.size() && more_) {
            bytes_.clear();
            position_ = 0;
            more_ = blocks_.read_into(bytes_);
        }
        const std::size_t n = std::min(size, bytes_.size() - position_);
        if (n == 0) {
            if (blocks_.failure()) error = blocks_.failure().error;
            return 0;
        }
        std::memcpy(into, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    std::string reason() const override { return blocks_.failure().reason; }
    std::uint64_t failure_offset() const override { return static_cast<std::uint64_t>(blocks_.failure().offset); }

private:
    std::vector<unsigned char> bytes_;
    std::size_t position_ = 0;
    SourceBlocks& blocks_;
    bool more_ = true;
};

class Pipeline {
public:
    Pipeline(DriverState& state, int jobs)
        : state_(state),
          jobs_(jobs),
          chunk_target_(std::max<std::size_t>(state.settings.chunk_bytes, 1)),
          chunk_limit_(std::max(state.settings.serial_after, chunk_target_)),
          blocks_(state.source_reader, state.settings, cancel_) {}

    // False when not a thread could be started: nothing has been read then.
    bool run() {
        try {
            workers_.reserve(static_cast<std::size_t>(jobs_));
            for (int i = 0; i < jobs_; ++i) workers_.emplace_back([this] { work(); });
            producer_ = std::thread([this] { produce(); });
        } catch (const std::exception&) {
            // A thread that cannot be started (no memory for its stack):
            // nothing has been read yet, and the source is read on this
            // thread alone.
            stop_all();
            return false;
        }
        try {
            write();
        } catch (const std::bad_alloc&) {
            state_.source_reader.failure.error = ENOMEM;
            state_.source_reader.failure.offset = static_cast<FilePosition>(written_to_);
            state_.loop_end = LoopEnd::read_failure;
        }
        stop_all();
        return true;
    }

private:
    void stop_all() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cancel_.store(true);
        changed_.notify_all();
        if (producer_.joinable()) producer_.join();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    // Cuts the source into chunks, at most a few per thread ahead of the
    // writing.
    void produce() {
        std::vector<unsigned char> bytes;
        std::uint64_t offset = 0;
        // Kept for a failure to find memory, which then ends the source.
        auto spare = std::make_shared<Chunk>();
        try {
            produce_chunks(bytes, offset);
        } catch (const std::bad_alloc&) {
            spare->offset = offset;
            spare->last = true;
            spare->failure.error = ENOMEM;
            spare->failure.offset = static_cast<FilePosition>(offset);
            std::vector<unsigned char>().swap(bytes);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunks_.push_back(std::move(spare));
            }
            changed_.notify_all();
        }
    }

    // Hands the bytes read and not yet cut into a chunk to the writing
    // thread, which reads the rest of the source itself.
    void hand_over(std::vector<unsigned char>& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        leftover_ = std::move(bytes);
    }

    void produce_chunks(std::vector<unsigned char>& bytes, std::uint64_t& offset) {
        std::size_t scan_from = chunk_target_;
        std::string scratch;
        bool more = true;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || handing_over_ || chunks_.size() < max_chunks(); });
                if (stopping_) return;
                if (handing_over_) {
                    leftover_ = std::move(bytes);
                    return;
                }
            }
            std::size_t seam = 0;
            std::size_t checked = 0;  // the bytes looked at for a line end so far
            while (more && seam == 0) {
                // A seam can only come with a line that has just been
                // completed: a long line is not scanned again block by block.
                const bool new_line_end =
                    std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(checked), bytes.end(), is_line_end);
                checked = bytes.size();
                if (bytes.size() >= chunk_target_ && new_line_end) {
                    seam = find_seam(bytes.data(), bytes.size(), scan_from > 0 ? scan_from - 1 : 0, scratch);
                    if (seam != 0) break;
                    // Look again from near the end; a line may straddle it.
                    std::size_t back = bytes.size();
                    while (back > 0 && !is_line_end(bytes[back - 1])) --back;
                    while (back > 0 && is_line_end(bytes[back - 1])) --back;
                    while (back > 0 && !is_line_end(bytes[back - 1])) --back;
                    scan_from = std::max(scan_from, back);
                }
                if (bytes.size() >= chunk_limit_) break;
                more = blocks_.read_into(bytes);
                if (cancel_.load()) return;
                if (handing_over_.load()) {
                    hand_over(bytes);
                    return;
                }
            }
            auto chunk = std::make_shared<Chunk>();
            chunk->offset = offset;
            if (seam != 0) {
                chunk->bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(seam));
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(seam));
                offset += seam;
                scan_from = chunk_target_;
            } else if (more) {
                chunk->open_ended = true;  // no seam in chunk_limit_ bytes
                chunk->bytes.swap(bytes);
            } else {
                chunk->last = true;
                chunk->failure = blocks_.failure();
                chunk->bytes.swap(bytes);
            }
            const bool final_chunk = chunk->last || chunk->open_ended;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunks_.push_back(std::move(chunk));
            }
            changed_.notify_all();
            if (final_chunk) return;
        }
    }

    std::size_t max_chunks() const { return static_cast<std::size_t>(2 * jobs_ + 2); }

    void work() {
        const auto game = std::make_unique<GameRecord>();
        std::string messages;
        for (;;) {
            std::shared_ptr<Chunk> chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    if (stopping_) return true;
                    return std::any_of(chunks_.begin(), chunks_.end(),
                                       [](const auto& c) { return !c->taken && !c->open_ended; });
                });
                if (stopping_) return;
                for (const auto& c : chunks_) {
                    if (!c->taken && !c->open_ended) {
                        chunk = c;
                        break;
                    }
                }
                chunk->taken = true;
            }
            read_chunk(*chunk, *game, messages, count_lines_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunk->read = true;
            }
            changed_.notify_all();
        }
    }

    // The chunk at the front once it can be written: read, or open-ended.
    std::shared_ptr<Chunk> front(std::size_t index = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return chunks_.size() > index && (chunks_[index]->read || chunks_[index]->open_ended);
        });
        return chunks_[index];
    }

    void pop_front() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.pop_front();
        }
        changed_.notify_all();
    }

    // Makes the front chunk one that ends where the serial reading begins
    // a game: merged with the chunks after it while it does not.
    std::shared_ptr<Chunk> whole_front() {
        std::shared_ptr<Chunk> first = front();
        while (!first->open_ended && !first->last && !first->result.ends_at_a_game) {
            const std::shared_ptr<Chunk> next = front(1);
            // Seams that never end a game (a tag section that goes on past
            // them) are not merged past the serial limit: from there the
            // rest is read on this thread.
            if (first->bytes.size() + next->bytes.size() > chunk_limit_) return rest_from_front();
            auto merged = std::make_shared<Chunk>();
            merged->offset = first->offset;
            merged->bytes = first->bytes;
            merged->bytes.insert(merged->bytes.end(), next->bytes.begin(), next->bytes.end());
            merged->last = next->last;
            merged->open_ended = next->open_ended;
            merged->failure = next->failure;
            merged->taken = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunks_.pop_front();
                chunks_.pop_front();
                chunks_.push_front(merged);
            }
            changed_.notify_all();
            if (!merged->open_ended) {
                read_chunk(*merged, *merge_game_, merge_messages_, count_lines_);
                merged->read = true;
            }
            first = merged;
        }
        return first;
    }

    // Stops the producer where it stands and makes every byte it read, from
    // the front chunk's on, one open-ended chunk.
    std::shared_ptr<Chunk> rest_from_front() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handing_over_ = true;
        }
        changed_.notify_all();
        if (producer_.joinable()) producer_.join();
        auto rest = std::make_shared<Chunk>();
        rest->open_ended = true;
        rest->taken = true;
        std::lock_guard<std::mutex> lock(mutex_);
        rest->offset = chunks_.front()->offset;
        for (const auto& c : chunks_) rest->bytes.insert(rest->bytes.end(), c->bytes.begin(), c->bytes.end());
        rest->bytes.insert(rest->bytes.end(), leftover_.begin(), leftover_.end());
        std::vector<unsigned char>().swap(leftover_);
        chunks_.clear();
        chunks_.push_back(rest);
        return rest;
    }

    void write() {
        CountersLine counters;
        state_.loop_end = LoopEnd::source_end;
        for (;;) {
            const std::shared_ptr<Chunk> chunk = whole_front();
            if (chunk->open_ended) {
                write_the_rest_serially(*chunk, counters);
                return;
            }
            const ChunkGames& result = chunk->result;
            written_to_ = chunk->offset;
            // A signal that cut the reading of the source (a source that
            // waited) lets the games read before it go on, as when one
            // thread reads them.
            const bool cut_by_signal = chunk->last && chunk->failure.error == EINTR;
            for (const ChunkGames::Game& g : result.games) {
                if (!loop_may_go_on(state_, !cut_by_signal)) {
                    counters.finish(state_);
                    return;
                }
                GameOutcome outcome;
                outcome.kind = g.kind;
                outcome.cut = g.cut;
                outcome.cells = result.cells.data() + g.cells_at;
                outcome.length = g.length;
                outcome.players = std::string_view(result.texts).substr(g.players_at, g.players_size);
                outcome.messages = std::string_view(result.texts).substr(g.messages_at, g.messages_size);
                outcome.failure = g.failure;
                if (outcome.failure.line != 0) outcome.failure.line += line_base_;
                outcome.first_line = g.first_line != 0 ? g.first_line + line_base_ : 0;
                outcome.dropped = g.dropped;
                if (g.cut) {
                    state_.source_reader.failure = chunk->failure;
                    if (result.failure && result.failure.error != chunk->failure.error) {
                        state_.source_reader.failure = result.failure;
                        state_.source_reader.failure.offset += static_cast<FilePosition>(chunk->offset);
                    }
                }
                if (!take_game(state_, counters, outcome)) {
                    counters.finish(state_);
                    return;
                }
            }
            const bool last = chunk->last;
            line_base_ += result.line_breaks;
            pop_front();
            if (last) break;
        }
        counters.finish(state_);
    }

    // No seam for a long stretch: the producer has stopped, and the rest of
    // the source is read on this thread, from the chunk's first byte on.
    void write_the_rest_serially(Chunk& chunk, CountersLine& counters) {
        counters.finish(state_);
        if (producer_.joinable()) producer_.join();
        RestOfSource rest(std::move(chunk.bytes), blocks_);
        IoState io;
        BufferedReader reader(io);
        open_supply_reader(reader, state_.source_name, rest);
        ReaderState reader_state;
        reader_state.line_breaks = line_base_;
        run_conversion_from(state_, reader, reader_state);
        close_reader(reader);
    }

    DriverState& state_;
    const int jobs_;
    const std::size_t chunk_target_;  // a chunk is cut at the first seam after this many bytes
    const std::size_t chunk_limit_;   // with no seam in this many, the rest is read serially
    std::atomic<bool> cancel_{false};
    SourceBlocks blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Chunk>> chunks_;
    bool stopping_ = false;
    std::atomic<bool> handing_over_{false};
    std::vector<unsigned char> leftover_;  // the producer's bytes when it handed over
    std::uint64_t written_to_ = 0;         // the offset of the chunk being written
    std::thread producer_;
    std::vector<std::thread> workers_;
    std::unique_ptr<GameRecord> merge_game_ = std::make_unique<GameRecord>();
    // The report's source lines: whether the chunks count their line
    // breaks, and the line breaks of the chunks written so far.
    const bool count_lines_ = state_.report.active();
    std::uint64_t line_base_ = 0;
    std::string merge_messages_;
};

}  // namespace

int available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

void run_parallel_conversion(DriverState& state, int jobs) {
    if (jobs <= 1) {
        run_conversion(state);
        return;
    }
    Pipeline pipeline(state, jobs);
    if (!pipeline.run()) run_conversion(state);
}

}  // namespace vortak
