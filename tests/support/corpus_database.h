// The corpus as a database the program wrote: converted by the built
// program in a folder, then read back by the test decoder.
#pragma once
#include <filesystem>

#include "support/cb_decoder.h"

namespace cbtest {

// Converts the corpus into FOLDER/DB with the built program and decodes the
// database; a run that fails gives ok false and its standard error.
DecodeResult corpus_database(const std::filesystem::path& folder);

}  // namespace cbtest
