// The text of a source as the reader sees it. A source whose first bytes are
// a gzip, bzip2, xz or zstd header is decompressed as it is read (whatever
// its name; concatenated members, streams and frames are read to the end).
// Text that then begins with a UTF-16 byte-order mark is handed out as UTF-8
// without the mark. Every other source passes through byte for byte, read
// straight into the caller's buffer.
//
// Memory does not grow with the source: a 64 KiB input buffer for compressed
// data, a 16 KiB buffer for UTF-16 text, and the decompressor's own window,
// whose size the compressed data states (a bzip2 -9 stream takes about
// 3.7 MB, an xz stream its dictionary, at most 256 MiB here; a zstd frame its
// window, at most 128 MiB here). Nothing is allocated by read itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vortak {

// A raw byte supply: a file descriptor, a pipe, memory in tests.
class RawInput {
public:
    virtual ~RawInput() = default;
    // Reads up to size bytes (size > 0); returns the count, 0 at the end. On
    // failure returns 0 and sets error to the errno value (left alone otherwise).
    virtual std::size_t read(unsigned char* data, std::size_t size, int& error) = 0;
};

class SourceDecoder {
public:
    enum class Format { plain, gzip, bzip2, xz, zstd };

    // Reads nothing yet: the first call of read looks at the first bytes.
    explicit SourceDecoder(RawInput& raw);
    ~SourceDecoder();
    SourceDecoder(const SourceDecoder&) = delete;
    SourceDecoder& operator=(const SourceDecoder&) = delete;

    // Up to size bytes of decoded text; 0 only at the end of the text or on a
    // fault (then failed()), and from then on. A smaller count than size says
    // nothing about the end. Every byte decoded before a fault is handed out
    // before the 0. A size of 0 reads nothing and returns 0.
    std::size_t read(unsigned char* data, std::size_t size);

    // True once read has returned 0 because of a fault (never earlier).
    bool failed() const { return failed_; }
    // The raw input's errno value for a read failure, 0 for a fault in the data.
    int error_number() const { return error_number_; }
    // The fault in one plain phrase: the system's text for error_number()
    // ("Input/output error"), or "corrupt gzip data", "truncated zstd data",
    // "this build cannot read bzip2 data", ...; empty when there is none.
    std::string fault() const { return fault_; }
    // The byte offset in the raw input (the file as given) where the fault
    // arose: the bytes read before a read failure, the size of a truncated
    // source, or the first byte the decompressor had not consumed when it
    // found the data corrupt (at or after the damaged byte: a damage may be
    // seen only at the check sum that follows it). 0 for a format this build
    // cannot read.
    std::uint64_t fault_offset() const { return fault_offset_; }
    // Raw bytes read so far, for progress.
    std::uint64_t raw_bytes_read() const { return raw_bytes_read_; }

    // Both are known once read has been called (plain and false before).
    Format format() const { return format_; }
    bool utf16() const { return utf16_ != Utf16::none; }

    // "plain", "gzip", "bzip2", "xz", "zstd".
    static const char* format_name(Format format);

    class Codec;  // a decompressor (source_decoder.cpp)

private:
    enum class Utf16 { none, little_endian, big_endian };

    void start();
    std::size_t read_raw(unsigned char* data, std::size_t size);
    std::size_t produce(unsigned char* data, std::size_t size);
    std::size_t produce_plain(unsigned char* data, std::size_t size);
    std::size_t produce_decompressed(unsigned char* data, std::size_t size);
    bool fill_input(std::size_t wanted);
    bool next_member();
    std::size_t read_text(unsigned char* data, std::size_t size);
    std::size_t read_utf16(unsigned char* data, std::size_t size);
    // The phrase is before, the format name, after.
    void set_data_fault(const char* before, std::uint64_t offset, const char* after = " data");
    void set_read_fault();

    RawInput& raw_;
    Format format_ = Format::plain;
    Utf16 utf16_ = Utf16::none;
    bool started_ = false;

    // Raw side.
    std::uint64_t raw_bytes_read_ = 0;
    bool raw_ended_ = false;   // the raw input said end, or failed
    int raw_error_ = 0;        // its errno value when it failed

    // The first bytes of the text, handed out before anything else: the raw
    // prefix of a plain source, the first decoded bytes of a compressed one.
    unsigned char head_[8] = {};
    std::size_t head_pos_ = 0;
    std::size_t head_len_ = 0;

    // Compressed input, in_[in_pos_, in_len_) not yet consumed.
    std::unique_ptr<unsigned char[]> in_;
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    std::unique_ptr<Codec> codec_;
    bool between_members_ = false;

    // UTF-16 text, units_[unit_pos_, unit_len_) not yet transcoded, and the
    // bytes of a character that did not fit the caller's buffer.
    std::unique_ptr<unsigned char[]> units_;
    std::size_t unit_pos_ = 0;
    std::size_t unit_len_ = 0;
    bool units_ended_ = false;
    unsigned char spill_[4] = {};
    std::size_t spill_pos_ = 0;
    std::size_t spill_len_ = 0;

    // Outcome. A fault is pending from the moment it is found until every
    // byte decoded before it has been handed out; then failed_ is set.
    bool ended_ = false;
    bool fault_pending_ = false;
    bool failed_ = false;
    int error_number_ = 0;
    std::string fault_;
    std::uint64_t fault_offset_ = 0;
};

}  // namespace vortak
