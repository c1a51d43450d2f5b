#include "driver/read_back.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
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

struct Batch {
    std::vector<StoredGame> games = std::vector<StoredGame>(BATCH_GAMES);
    std::vector<std::string> texts = std::vector<std::string>(BATCH_GAMES);
    std::size_t count = 0;
    bool taken = false;  // a worker has it
    bool done = false;   // its games are decoded and made
};

class Pipeline {
public:
    Pipeline(DatabaseReader& reader, int jobs, ReadBackTask& task) : reader_(reader), jobs_(jobs), task_(task) {}

    bool run() {
        for (int i = 0; i < jobs_; ++i) workers_.emplace_back([this, i] { work(i); });
        const bool whole = take_all();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) t.join();
        return whole;
    }

private:
    std::size_t most_batches() const { return static_cast<std::size_t>(2 * jobs_ + 2); }

    // Fetches the next batch; false when no game was left.
    bool fill(Batch& batch) {
        batch.count = 0;
        batch.taken = batch.done = false;
        std::int64_t bytes = 0;
        while (batch.count < BATCH_GAMES && bytes < BATCH_BYTES) {
            StoredGame& game = batch.games[batch.count];
            if (!reader_.fetch(game)) {
                more_ = false;
                break;
            }
            bytes += static_cast<std::int64_t>(game.record.size());
            ++batch.count;
        }
        return batch.count > 0;
    }

    bool take_all() {
        for (;;) {
            while (more_ && queue_size() < most_batches()) {
                std::unique_ptr<Batch> batch;
                if (!spare_.empty()) {
                    batch = std::move(spare_.back());
                    spare_.pop_back();
                } else {
                    batch = std::make_unique<Batch>();
                }
                if (!fill(*batch)) {
                    spare_.push_back(std::move(batch));
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    queue_.push_back(std::move(batch));
                }
                changed_.notify_all();
            }
            std::unique_ptr<Batch> front;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (queue_.empty()) break;
                changed_.wait(lock, [&] { return queue_.front()->done; });
                front = std::move(queue_.front());
                queue_.pop_front();
            }
            changed_.notify_all();
            for (std::size_t i = 0; i < front->count; ++i) {
                StoredGame& game = front->games[i];
                reader_.deliver(game);
                if (!task_.take(game, front->texts[i])) return false;
                release_large(game, front->texts[i]);
            }
            spare_.push_back(std::move(front));
        }
        reader_.finish();
        return true;
    }

    std::size_t queue_size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

    void work(int worker) {
        RecordDecoder decoder;
        decoder.watch(task_.watcher(worker));
        for (;;) {
            Batch* batch = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    if (stopping_) return true;
                    for (const auto& b : queue_) {
                        if (!b->taken) return true;
                    }
                    return false;
                });
                if (stopping_) return;
                for (const auto& b : queue_) {
                    if (!b->taken) {
                        batch = b.get();
                        break;
                    }
                }
                batch->taken = true;
            }
            for (std::size_t i = 0; i < batch->count; ++i) {
                decoder.decode(batch->games[i]);
                batch->texts[i].clear();
                task_.make(batch->games[i], batch->texts[i], worker);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                batch->done = true;
            }
            changed_.notify_all();
        }
    }

    DatabaseReader& reader_;
    const int jobs_;
    ReadBackTask& task_;
    bool more_ = true;  // the reader may have games left (calling thread only)
    std::vector<std::unique_ptr<Batch>> spare_;  // calling thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> queue_;  // in game order
    bool stopping_ = false;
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
