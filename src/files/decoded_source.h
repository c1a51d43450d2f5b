// The source as the reader takes it: a file by name or standard input ("-"),
// read through a decoder when its first bytes say that it is compressed or
// UTF-16. A plain file is read directly, as before.
#pragma once
#include <memory>
#include <string>

#include "files/buffered_file.h"

namespace vortak {

// The name that stands for standard input.
inline constexpr const char* standard_input_name = "-";

// Opens the reader on the source (as open_reader does, or on standard input
// for "-") and puts a decoder in front of it when the source needs one. The
// decoder, when there is one, is returned; it must live as long as the
// reader reads.
std::unique_ptr<ByteSupply> open_source(BufferedReader& reader, const std::string& name);

// For a source read through a decoder: reads its first bytes into the
// reader's buffer (nothing is taken from it); when its data fails before
// giving a byte (compressed data this build cannot read, a header already
// broken), why. A read error is left to the reading, as for a plain file.
std::string failure_before_first_byte(BufferedReader& reader);

// The same for a named source, opened and closed again on its own ("" for
// standard input, which cannot be read twice).
std::string probe_source(const std::string& name);

}  // namespace vortak
