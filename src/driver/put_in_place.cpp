#include "driver/put_in_place.h"

#include "chessbase/database_layout.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <unistd.h>

namespace vortak {

// A run writes its database under temporary names, NAME.CBF.part and
// NAME.CBI.part (both written whole and made durable first), while it holds
// the lock on NAME.III. The switch then goes:
//
//   1. NAME.CBI      -> NAME.CBI.old   (when there is an old database)
//   2. NAME.CBF      -> NAME.CBF.old   (when there is one)
//   3. NAME.CBF.part -> NAME.CBF
//   4. NAME.CBI.part -> NAME.CBI
//   5. the folder is made durable
//   6. NAME.CBF.old and NAME.CBI.old are deleted, the folder made durable
//
// Between steps 1 and 4 no index stands under the database's name, so no
// reader ever takes a game file with the index of another. What a crash
// (a kill, a power loss) may leave, and what settling makes of it before
// the next run of any command reads the database:
//
//   - NAME.CBF.part is there: the switch had not passed step 3. The new
//     files are deleted (NAME.CBI.part first), then the old files put back.
//   - NAME.CBF.part is gone and NAME.CBI.part is there, without NAME.CBI:
//     step 3 was done. NAME.CBI.part takes its name: the new database.
//   - Then, for each of NAME.CBF.old and NAME.CBI.old: deleted when the
//     file of its name is there (step 4 was done), else put back.
//
// An append writes its games after the old ones in NAME.CBF itself, its
// offset file made durable first, and its switch is steps 1, 4, 5 and 6 for
// the index alone. Until step 4 the old index ends the games where they
// ended before, so that every reader takes the old database; the bytes
// after that point, with the offset file left by the run, are cut off by
// the next run that writes the database (restore_unfinished_append).
//
// A failed step of the switch undoes the steps before it in the same way
// (the new files go back to their temporary names), so the old database is
// back; when even that fails, what is on disk is one of the states above,
// which the next run settles. A failed run deletes NAME.CBI.part before
// NAME.CBF.part, so that a crash on the way never leaves a lone new index,
// which would be taken as a switch past step 3.

namespace {

bool exists(const std::string& name) { return platform::name_exists(name); }

std::string folder_of(const std::string& base) {
    const std::size_t slash = base.rfind('/');
    return slash == std::string::npos ? std::string(".") : base.substr(0, slash + 1);
}

}  // namespace

DatabaseLock::~DatabaseLock() { drop(); }

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept : handle_(other.handle_), name_(std::move(other.name_)) {
    other.handle_ = -1;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
    if (this != &other) {
        drop();
        handle_ = other.handle_;
        name_ = std::move(other.name_);
        other.handle_ = -1;
    }
    return *this;
}

int DatabaseLock::take(platform::FileOps& ops, const DatabaseNames& names) {
    drop();
    const std::string name = names.offsets();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ops.create_locked(name);
        int error = ops.take_pending_io_result();
        if (fd >= 0) {
            handle_ = fd;
            name_ = name;
            return 0;
        }
        if (error != EEXIST) return error != 0 ? error : EIO;
        // A file stands at the name: a running run's, or one left by a run
        // that has ended, whose lock went with it.
        const int left = ops.lock_existing(name);
        error = ops.take_pending_io_result();
        if (left < 0) {
            if (error == EWOULDBLOCK) return EWOULDBLOCK;
            if (error == ENOENT) continue;  // its run has just ended
            if (error != ELOOP && error != EINVAL) return error != 0 ? error : EIO;
            // A link or no plain file: it is replaced, never followed.
        }
        const bool deleted = ops.delete_file(name);
        error = ops.take_pending_io_result();
        if (left >= 0) ::close(left);
        if (!deleted && error != ENOENT) return error != 0 ? error : EIO;
    }
    return EWOULDBLOCK;  // another run keeps taking the name
}

bool DatabaseLock::release(platform::FileOps& ops) {
    if (handle_ < 0) return true;
    const bool deleted = ops.delete_file(name_);
    drop();
    return deleted;
}

void DatabaseLock::drop() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

Leftovers settle_database(platform::FileOps& ops, const DatabaseNames& names, bool act) {
    Leftovers left;
    auto note = [&](const std::string& text) { left.what += (left.what.empty() ? "" : "; ") + text; };
    auto remove = [&](const std::string& name) {
        if (act) ops.delete_file(name);
        ops.take_pending_io_result();
    };
    auto move = [&](const std::string& from, const std::string& to) {
        if (act) ops.rename_file(from, to);
        ops.take_pending_io_result();
    };
    const bool new_games = exists(names.new_games());
    const bool new_index = exists(names.new_index());
    bool has_index = exists(names.index());
    bool has_games = exists(names.games());
    if (new_games) {
        note("an unfinished new database (" + names.new_games() + (new_index ? ", " + names.new_index() : "") +
             ") is deleted");
        if (new_index) remove(names.new_index());
        remove(names.new_games());
    } else if (new_index && !has_index) {
        note(names.new_index() + " becomes " + names.index() + ": the new database was put in place");
        move(names.new_index(), names.index());
        has_index = true;
    } else if (new_index) {
        note(names.new_index() + " is deleted");
        remove(names.new_index());
    }
    for (const auto& [old, current, present] :
         {std::tuple{names.old_games(), names.games(), has_games}, std::tuple{names.old_index(), names.index(), has_index}}) {
        if (!exists(old)) continue;
        if (present) {
            note(old + " is deleted");
            remove(old);
        } else {
            note(old + " is put back as " + current);
            move(old, current);
        }
    }
    if (left && act) {
        ops.sync_folder(folder_of(names.base));
        ops.take_pending_io_result();
    }
    return left;
}

Leftovers settle_before_reading(const DatabaseNames& names) {
    platform::FileOps ops;
    if (!settle_database(ops, names, false) && !exists(names.offsets())) return {};
    DatabaseLock lock;
    if (lock.take(ops, names) != 0) return {};
    Leftovers left = settle_database(ops, names, true);
    // The offset file of an append that did not end stays: it tells the
    // next run that writes the database to cut the unfinished games off.
    if (unfinished_append(names) >= 0) {
        lock.drop();
    } else {
        lock.release(ops);
    }
    return left;
}

std::int64_t unfinished_append(const DatabaseNames& names) {
    if (!exists(names.offsets()) || !exists(names.index())) return -1;
    struct stat st {};
    if (::lstat(names.games().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    DatabaseLayout layout;
    if (!check_layout(names.index(), -1, layout).empty()) return -1;
    return st.st_size > layout.games_bytes ? layout.games_bytes : -1;
}

bool cut_game_file(const std::string& games_file, std::int64_t size) {
    const int fd = ::open(games_file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

Leftovers restore_unfinished_append(platform::FileOps& ops, const DatabaseNames& names) {
    (void)ops;
    const std::int64_t old_end = unfinished_append(names);
    if (old_end < 0) return {};
    if (!cut_game_file(names.games(), old_end)) return {};
    return {"the games of an append that did not end are cut from " + names.games() + ", which ends at byte " +
            std::to_string(old_end) + " again"};
}

bool switch_forward(platform::FileOps& ops, const DatabaseNames& names, SwitchSteps& steps, SwitchFailure& failure,
                    bool grown_in_place) {
    auto step = [&](bool wanted, const std::string& from, const std::string& to, bool& done) {
        if (!wanted || done) return true;
        if (ops.rename_file(from, to)) {
            done = true;
            return true;
        }
        failure.file = to == names.old_games() || to == names.old_index() ? from : to;
        failure.error = ops.take_pending_io_result();
        if (failure.error == 0) failure.error = EIO;
        failure.restored = switch_back(ops, names, steps);
        return false;
    };
    return step(exists(names.index()), names.index(), names.old_index(), steps.index_aside) &&
           step(!grown_in_place && exists(names.games()), names.games(), names.old_games(), steps.games_aside) &&
           step(!grown_in_place, names.new_games(), names.games(), steps.games_in) &&
           step(true, names.new_index(), names.index(), steps.index_in);
}

bool switch_back(platform::FileOps& ops, const DatabaseNames& names, SwitchSteps& steps) {
    bool ok = true;
    auto back = [&](bool& done, const std::string& from, const std::string& to) {
        if (!done) return;
        if (ops.rename_file(from, to)) {
            done = false;
        } else {
            ok = false;
        }
    };
    back(steps.index_in, names.index(), names.new_index());
    back(steps.games_in, names.games(), names.new_games());
    back(steps.games_aside, names.old_games(), names.games());
    back(steps.index_aside, names.old_index(), names.index());
    ops.take_pending_io_result();
    return ok;
}

void switch_finish(platform::FileOps& ops, const DatabaseNames& names, const SwitchSteps& steps) {
    // The new database is in place whatever fails here: a folder that
    // cannot be made durable, or an old file that stays, is settled by the
    // next run without touching the new one.
    const std::string folder = folder_of(names.base);
    ops.sync_folder(folder);
    if (steps.games_aside) ops.delete_file(names.old_games());
    if (steps.index_aside) ops.delete_file(names.old_index());
    ops.sync_folder(folder);
    ops.take_pending_io_result();
}

}  // namespace vortak
