#include "driver/read_back.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace vortak {

namespace {

// A batch ends after this many games or once its records hold this many
// bytes (a batch holds at least one game, so at most this plus one record).
constexpr std::size_t BATCH_GAMES = 256;
constexpr std::int64_t BATCH_BYTES = 256 * 1024;

// What a game kept for reuse may hold; more is given back after the game is
// taken, so that one long game does not keep its memory in every batch.
constexpr std::size_t KEPT_MOVES = 256;
constexpr std::size_t KEPT_BYTES = 4 * 1024;

template <typename T>
void release_if_large(T& container, std::size_t most) {
    if (container.capacity() > most) T().swap(container);
}

void release_large(StoredGame& game, std::string& text) {
    release_if_large(game.moves, KEPT_MOVES);
    release_if_large(game.record, KEPT_BYTES);
    release_if_large(text, KEPT_BYTES);
}

// The texts made and not yet taken may hold this many bytes a thread before
// no more batches are claimed: long records make long texts.
constexpr std::size_t TEXT_BYTES = 1024 * 1024;

struct Batch {
    std::vector<StoredGame> games = std::vector<StoredGame>(BATCH_GAMES);
    std::vector<std::string> texts = std::vector<std::string>(BATCH_GAMES);
    std::size_t count = 0;
    std::size_t text_bytes = 0;  // in its texts, once done
    bool done = false;           // its games are fetched, decoded and made
};

// The batches are numbered in game order and held in a ring of slots: a
// thread claims the next number (locating its games in the index, which is
// quick and must go in order), then fetches, decodes and makes them on its
// own; the calling thread takes them by number. jobs - 1 workers do nothing
// else; the calling thread works on a batch of its own too whenever the one
// it takes next is not done, so that jobs threads are busy. A worker waits
// only when the ring is full of batches not yet taken (or their texts are
// long), the calling thread
// only when the batch it takes next is not done and none can be claimed,
// and each is woken only when that changes for it.
class Pipeline {
public:
    Pipeline(DatabaseReader& reader, int jobs, ReadBackTask& task)
        : reader_(reader), jobs_(jobs), task_(task), slots_(static_cast<std::size_t>(2 * jobs + 2)) {}

    bool run() {
        for (int i = 0; i + 1 < jobs_; ++i) workers_.emplace_back([this, i] { work(i); });
        const bool whole = take_all();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& t : workers_) t.join();
        if (whole) reader_.finish();
        return whole;
    }

private:
    // What a thread needs of its own to work on batches.
    struct Worker {
        Worker(DatabaseReader& reader, ReadBackTask& task, int which) : records(reader.game_file()), index(which) {
            decoder.watch(task.watcher(which));
        }
        RecordFetcher records;
        RecordDecoder decoder;
        // The moves are decoded into a vector of the thread's own and given
        // back to it when the task has dropped them, so that no batch holds
        // the room of a game's moves.
        std::vector<DecodedMove> moves;
        int index;  // as ReadBackTask::make numbers the threads
    };

    Batch& slot(std::uint64_t number) { return slots_[number % slots_.size()]; }
    bool room() const {
        return claimed_ - taken_ < slots_.size() && text_bytes_ < static_cast<std::size_t>(jobs_) * TEXT_BYTES;
    }

    // Claims the next batch, locating its games (with the lock held): its
    // number, or none when no game was left (the end, told to all).
    std::optional<std::uint64_t> claim() {
        Batch& batch = slot(claimed_);
        batch.count = 0;
        batch.done = false;
        std::int64_t bytes = 0;
        while (batch.count < BATCH_GAMES && bytes < BATCH_BYTES) {
            StoredGame& game = batch.games[batch.count];
            if (!reader_.locate(game)) break;
            if (game.located) bytes += game.length;
            ++batch.count;
        }
        if (batch.count > 0) return claimed_++;
        ended_ = true;
        room_.notify_all();
        if (taker_waits_) done_.notify_one();
        return std::nullopt;
    }

    // Fetches, decodes and makes the games of a claimed batch (without the
    // lock), then marks it done.
    void make_batch(std::uint64_t number, Worker& worker) {
        Batch& batch = slot(number);
        batch.text_bytes = 0;
        for (std::size_t i = 0; i < batch.count; ++i) {
            StoredGame& game = batch.games[i];
            worker.records.fetch(game);
            game.moves.swap(worker.moves);
            worker.decoder.decode(game);
            batch.texts[i].clear();
            task_.make(game, batch.texts[i], worker.index);
            batch.text_bytes += batch.texts[i].size();
            if (game.moves.empty()) game.moves.swap(worker.moves);
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.done = true;
            text_bytes_ += batch.text_bytes;
            wake = taker_waits_ && number == taken_;
        }
        if (wake) done_.notify_one();
    }

    bool take_all() {
        Worker self(reader_, task_, jobs_ - 1);
        for (std::uint64_t number = 0;; ++number) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                while (!slot(number).done && !(ended_ && claimed_ == number)) {
                    if (!ended_ && room()) {
                        if (const auto mine = claim()) {
                            lock.unlock();
                            make_batch(*mine, self);
                            lock.lock();
                        }
                        continue;
                    }
                    taker_waits_ = true;
                    done_.wait(lock);
                    taker_waits_ = false;
                }
                if (!slot(number).done) return true;
            }
            Batch& batch = slot(number);
            for (std::size_t i = 0; i < batch.count; ++i) {
                StoredGame& game = batch.games[i];
                reader_.deliver(game);
                if (!task_.take(game, batch.texts[i])) return false;
                release_large(game, batch.texts[i]);
            }
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                batch.done = false;
                taken_ = number + 1;
                text_bytes_ -= batch.text_bytes;
                wake = idle_workers_ > 0;
            }
            if (wake) room_.notify_one();
        }
    }

    void work(int number) {
        Worker self(reader_, task_, number);
        for (;;) {
            std::optional<std::uint64_t> mine;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_workers_;
                room_.wait(lock, [&] { return stopping_ || ended_ || room(); });
                --idle_workers_;
                if (stopping_ || ended_) return;
                mine = claim();
                if (!mine) return;
            }
            make_batch(*mine, self);
        }
    }

    DatabaseReader& reader_;
    const int jobs_;
    ReadBackTask& task_;
    std::vector<Batch> slots_;
    std::mutex mutex_;
    std::condition_variable room_;  // for the workers: a slot is free, or the end
    std::condition_variable done_;  // for the calling thread: the batch it takes next is done, or the end
    std::uint64_t claimed_ = 0;     // batches claimed (the next one's number)
    std::uint64_t taken_ = 0;       // batches taken
    std::size_t text_bytes_ = 0;    // in the texts of the batches done, not yet taken
    bool ended_ = false;            // a claim found no game left
    bool stopping_ = false;
    bool taker_waits_ = false;
    int idle_workers_ = 0;
    std::vector<std::thread> workers_;
};

std::string duration(double seconds) {
    const auto s = static_cast<std::int64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    }
    return text;
}

}  // namespace

void drop_moves(StoredGame& game) {
    game.moves.clear();
    release_if_large(game.moves, KEPT_MOVES);
}

bool read_back(DatabaseReader& reader, int jobs, ReadBackTask& task) {
    if (jobs > 1) {
        Pipeline pipeline(reader, jobs, task);
        return pipeline.run();
    }
    RecordDecoder decoder;
    decoder.watch(task.watcher(0));
    StoredGame game;
    std::string text;
    while (reader.fetch(game)) {
        decoder.decode(game);
        text.clear();
        task.make(game, text, 0);
        reader.deliver(game);
        if (!task.take(game, text)) return false;
        release_large(game, text);
    }
    reader.finish();
    return true;
}

void ProgressLine::start(std::int64_t total) {
    total_ = total;
    start_ = std::chrono::steady_clock::now();
    show(0, true);
}

void ProgressLine::show(std::int64_t done, bool force) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && painted_ && now - last_paint_ < std::chrono::milliseconds(200)) return;
    last_paint_ = now;
    painted_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\r";
    line.append(text(done, total_, seconds));
    line.append("\x1b[K");
    platform::console_write(line);
    platform::console_flush();
}

void ProgressLine::clear() {
    if (!enabled_ || !painted_) return;
    painted_ = false;
    platform::console_write("\r\x1b[K");
    platform::console_flush();
}

std::string ProgressLine::text(std::int64_t done, std::int64_t total, double seconds) {
    std::string line = std::to_string(done);
    line.append(" of ").append(std::to_string(total)).append(total == 1 ? " game" : " games");
    if (total > 0) line.append(" (").append(std::to_string(done * 100 / total)).append("%)");
    if (done > 0 && seconds > 0.05) {
        const double rate = static_cast<double>(done) / seconds;
        line.append(", ").append(std::to_string(static_cast<std::int64_t>(rate))).append(" games/s, ");
        line.append(duration(static_cast<double>(total - done) / rate)).append(" left");
    }
    return line;
}

}  // namespace vortak
