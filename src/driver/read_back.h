// Reading a database back on several threads, with the output of one.
//
// The games are read in batches of consecutive games. A thread claims the
// next batch by locating its games in the index (in index order: a few
// entries a game, little work), then reads their records from the game file
// with a window of its own, decodes them and makes of each what the command
// wants (the dump's PGN text). The calling thread takes the batches in the
// order they were claimed: it delivers each game's faults to the reader's
// sink and gives the game to the command, so that every line and byte comes
// out as with one thread; while the batch it takes next is not done, it
// works on one of its own. At most a few batches per thread are claimed
// ahead of the taking, and a batch holds a bounded number of record bytes,
// so memory stays bounded whatever the files claim.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "chessbase/database_reader.h"

namespace vortak {

// What a command does with the games read back.
class ReadBackTask {
public:
    virtual ~ReadBackTask() = default;
    // On the thread numbered `worker` (from 0 to jobs - 1; the calling
    // thread is jobs - 1), once the game has been decoded: what the command
    // makes of it goes into text.
    virtual void make(StoredGame& game, std::string& text, int worker) = 0;
    // What follows the moves as the worker decodes them (none: nullptr).
    virtual MoveWatcher* watcher(int /*worker*/) { return nullptr; }
    // On the calling thread, in game order, after the reader's sink has had
    // the game's faults. False stops the reading.
    virtual bool take(const StoredGame& game, const std::string& text) = 0;
};

// Forgets the game's decoded moves, giving back the memory of a long game
// (a task that needs no moves past make calls it there).
void drop_moves(StoredGame& game);

// Reads every game the index lists with that many threads (1: on the
// calling thread alone). True when the reading went to the end (the faults
// of the files' ends reported), false when the task stopped it.
bool read_back(DatabaseReader& reader, int jobs, ReadBackTask& task);

// The progress of a reading on a terminal: games done of the index's count,
// the rate and the time left, rewritten in place on standard output at most
// a few times a second. A disabled line writes nothing.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    // Paints the line for the first time: none of the total done.
    void start(std::int64_t total);
    // Repaints the line when it is due (or when forced).
    void show(std::int64_t done, bool force = false);
    // Erases the line, so that another line can be written in its place;
    // the next show paints it again.
    void clear();

    // The text of the line, for `done` games in `seconds`.
    static std::string text(std::int64_t done, std::int64_t total, double seconds);

private:
    bool enabled_;
    bool painted_ = false;
    std::int64_t total_ = 0;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point last_paint_{};
};

}  // namespace vortak
