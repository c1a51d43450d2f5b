#include "files/decoded_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/source_decoder.h"

namespace vortak {

namespace {

// The raw bytes of the opened file, through the run's file calls (so that a
// stop signal and the tests' planned faults reach them too).
class HandleInput : public RawInput {
public:
    HandleInput(platform::FileOps& ops, int handle) : ops_(ops), handle_(handle) {}
    std::size_t read(unsigned char* data, std::size_t size, int& error) override {
        const std::size_t n = ops_.read_block(handle_, data, size);
        const int result = ops_.take_pending_io_result();
        if (result != 0) error = result;
        return n;
    }

private:
    platform::FileOps& ops_;
    int handle_;
};

class DecodedSupply : public ByteSupply {
public:
    DecodedSupply(platform::FileOps& ops, int handle) : input_(ops, handle), decoder_(input_) {}
    std::size_t read(unsigned char* data, std::size_t size, int& error) override {
        // The decoder may hand out fewer bytes than asked; the reader takes
        // a short block as it comes, but never an empty one before the end.
        const std::size_t n = decoder_.read(data, size);
        if (n == 0 && decoder_.failed()) error = decoder_.error_number() != 0 ? decoder_.error_number() : -1;
        return n;
    }
    std::string reason() const override { return decoder_.fault(); }
    std::uint64_t failure_offset() const override { return decoder_.fault_offset(); }

private:
    HandleInput input_;
    SourceDecoder decoder_;
};

// Whether the first bytes of a file call for the decoder.
bool needs_decoder(const unsigned char* b, std::size_t n) {
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return true;                          // gzip
    if (n >= 3 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h') return true;             // bzip2
    if (n >= 6 && b[0] == 0xFD && b[1] == '7' && b[2] == 'z' && b[3] == 'X' && b[4] == 'Z' && b[5] == 0) return true;
    if (n >= 4 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD && b[0] == 0x28) return true;  // zstd
    if (n >= 4 && (b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18) return true;  // zstd, skippable
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return true;      // UTF-16
    return false;
}

}  // namespace

std::unique_ptr<ByteSupply> open_source(BufferedReader& reader, const std::string& name) {
    IoState& io = *reader.io;
    if (name == standard_input_name) {
        open_reader(reader, name);  // names no file: the reader is set up failed
        reader.handle = io.ops.open_standard_input();
        latch_io_result(io);
        io.io_failed = reader.handle < 0;
    } else {
        open_reader(reader, name);
    }
    if (reader.handle < 0) return nullptr;
    struct stat st {};
    if (::fstat(reader.handle, &st) == 0 && S_ISREG(st.st_mode)) {
        unsigned char head[6];
        const ssize_t n = ::pread(reader.handle, head, sizeof head, 0);
        if (n <= 0 || !needs_decoder(head, static_cast<std::size_t>(n))) return nullptr;
    }
    // A pipe or terminal cannot be looked at without reading it: the decoder
    // looks, and passes a plain text through.
    auto supply = std::make_unique<DecodedSupply>(io.ops, reader.handle);
    reader.supply = supply.get();
    return supply;
}

std::string failure_before_first_byte(BufferedReader& reader) {
    // Only a decoder can find its data unreadable before the first byte; a
    // plain file is left to be read as it comes.
    if (reader.supply == nullptr) return {};
    top_up(reader, 1);
    if (reader.last_pos >= reader.buffer_base || reader.failure.error >= 0) return {};
    return reader.failure.describe();
}

std::string probe_source(const std::string& name) {
    if (name == standard_input_name) return {};
    IoState io;
    BufferedReader reader(io);
    const std::unique_ptr<ByteSupply> decoder = open_source(reader, name);
    const std::string failure = failure_before_first_byte(reader);
    close_reader(reader);
    return failure;
}

}  // namespace vortak
