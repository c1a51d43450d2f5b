// File-name and text utilities: existence test, extension stripping, the
// split of a database name into directory and base name, upper-casing and
// blank trimming.
#pragma once

#include <string>
#include <string_view>

namespace vortak {

// The single file tree of a POSIX system counts as drive 1.
int current_drive();
// a..z become A..Z; every other byte is copied unchanged.
std::string upper_case(std::string_view text);
// True when the name opens for reading; never for an empty name or a directory.
bool file_exists(const std::string& name);
// Cuts the last path component at its first '.': A.B.C gives A, ../db/games.pgn
// gives ../db/games, .pgn gives the empty name, ./games stays ./games.
void strip_extension(std::string& name);
// Cuts the last path component's last extension, after dropping a
// compression suffix (.gz, .bz2, .xz, .zst, in any case): twic.2023-01.pgn
// gives twic.2023-01, games.pgn.zst gives games; a component of one dot is
// cut there as strip_extension cuts it (.pgn gives the empty name).
void strip_last_extension(std::string& name);
// Appends the path separator '/' unless the text already ends with it.
void add_backslash(std::string& directory);
// Splits name into its directory (kept as given, ending with '/'; the working
// directory when the name has no '/') and its upper-cased base name.
void split_path(std::string& name, std::string& directory);
// Removes leading and trailing blanks (code 32 only).
void trim_blanks(std::string& text);
std::string_view trim_blanks_view(std::string_view text);

}  // namespace vortak
