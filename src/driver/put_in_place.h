// How a database on disk changes hands: the lock that lets one run at a time
// write it, the switch from the old database to the new one under the
// database's names, and the settling of what a run that was killed left
// halfway. The steps and what a crash may leave after each are written down
// in put_in_place.cpp.
#pragma once
#include <cstdint>
#include <string>

#include "platform/file_ops.h"

namespace vortak {

// The names of one database's files, from its base "DIR/NAME".
struct DatabaseNames {
    std::string base;
    std::string games() const { return base + ".CBF"; }
    std::string index() const { return base + ".CBI"; }
    std::string offsets() const { return base + ".III"; }
    std::string new_games() const { return games() + ".part"; }
    std::string new_index() const { return index() + ".part"; }
    std::string old_games() const { return games() + ".old"; }
    std::string old_index() const { return index() + ".old"; }
};

// The lock of a database: its temporary offset file, made new by the run
// that holds it and locked (an advisory lock, which the system drops when
// the process ends, however it ends). A second run finds the file locked and
// stays away; a file that is there but not locked was left by a run that has
// ended, and is made anew.
class DatabaseLock {
public:
    DatabaseLock() = default;
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    ~DatabaseLock();

    // Takes the lock of the database; 0, or the error number (EWOULDBLOCK:
    // another run holds it).
    int take(platform::FileOps& ops, const DatabaseNames& names);
    bool held() const { return handle_ >= 0; }
    // The offset file, open for reading and writing.
    int handle() const { return handle_; }
    // Deletes the offset file while the lock is held, then lets the lock go;
    // false when the delete failed (its error is the pending result).
    bool release(platform::FileOps& ops);
    // Lets the lock go and leaves the file.
    void drop();

private:
    int handle_ = -1;
    std::string name_;
};

// What a run that did not end left of a switch, and what settling does with
// it; `what` is empty when nothing is left.
struct Leftovers {
    std::string what;
    explicit operator bool() const { return !what.empty(); }
};

// Completes or undoes what an earlier run left of a switch, so that the
// database's names hold one whole database (the old one or the new one)
// and no temporary of a switch; with act false only tells what it would do.
// The caller holds the lock when it acts.
Leftovers settle_database(platform::FileOps& ops, const DatabaseNames& names, bool act);

// An append writes its games after the old ones in the game file itself,
// and then puts the new index in place as above; until then the old index
// ends the games where they ended before. When a run that appended did not
// end (its offset file is left, or still locked while it runs), the bytes
// after that point are its unfinished games. unfinished_append tells where
// the old games end then (-1 when nothing is unfinished);
// restore_unfinished_append, with the lock held, cuts the game file back
// there, so that the database is again the old one byte for byte.
std::int64_t unfinished_append(const DatabaseNames& names);
Leftovers restore_unfinished_append(platform::FileOps& ops, const DatabaseNames& names);
// Cuts the game file back to the size it had before an append (made
// durable); false when that fails.
bool cut_game_file(const std::string& games_file, std::int64_t size);

// Before a command reads a database: settles what a run that did not end
// left of it, when no run holds it now (else it reads what is there). What
// was settled, or nothing.
Leftovers settle_before_reading(const DatabaseNames& names);

// Why a switch failed: the file, the error number, and whether the old
// database is back under its names.
struct SwitchFailure {
    std::string file;
    int error = 0;
    bool restored = true;
};

// The steps of one database's switch that have been done.
struct SwitchSteps {
    bool index_aside = false;
    bool games_aside = false;
    bool games_in = false;
    bool index_in = false;
};

// Steps 1 to 4: puts the new game file and index, whole under their
// temporary names, in place of the old database (or where there was none);
// for a database that grew in place (an append) only its index goes
// through steps 1 and 4. False with the failure when a step failed; its
// steps are then undone.
bool switch_forward(platform::FileOps& ops, const DatabaseNames& names, SwitchSteps& steps, SwitchFailure& failure,
                    bool grown_in_place = false);
// Undoes a switch that went forward: the old database back, the new files
// under their temporary names. False when a step of that failed.
bool switch_back(platform::FileOps& ops, const DatabaseNames& names, SwitchSteps& steps);
// Steps 5 and 6: the folder made durable, the old files deleted.
void switch_finish(platform::FileOps& ops, const DatabaseNames& names, const SwitchSteps& steps);

}  // namespace vortak
