/*
 * Turns a source that may be compressed, UTF-16 or both into plain bytes for a reader. The first
 * read looks at the leading bytes and chooses a codec, or none; later reads pull raw bytes into an
 * input buffer, step the codec over them, and transcode UTF-16 to UTF-8 on the way out. Compressed
 * sources may hold several members one after another, which are decoded as one text. A fault is
 * first recorded as pending: the bytes decoded before it are handed out, and the read that returns
 * nothing then marks the decoder failed. Fault offsets count bytes of the raw input.
 */
#include "files/source_decoder.h"

#include <algorithm>
#include <limits>
#include <cstring>
#include <system_error>

#if VORTAK_HAVE_ZLIB
#define ZLIB_CONST
#include <zlib.h>
#endif
#if VORTAK_HAVE_BZIP2
#include <bzlib.h>
#endif
#if VORTAK_HAVE_LZMA
#include <lzma.h>
#endif
#if VORTAK_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace vortak {

// One decompressor: step decodes from in to out, advancing both.
class SourceDecoder::Codec {
public:
    // Codecs translate their library's result codes to these, so that the decoding loop has one
    // set of cases; ok without progress is for the loop to judge.
    enum class Status {
        ok,           // went on, or needs more input or room
        stream_end,   // a member, stream or frame ended
        corrupt,
        no_memory,
        too_large,    // the data asks for more memory than is allowed
        unsupported,  // valid data of a kind the library cannot read
    };
    virtual ~Codec() = default;
    // False when the library could not set up its state.
    virtual bool ready() const = 0;
    // finish: no input follows what is given.
    virtual Status step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
                        std::size_t& out_left, bool finish) = 0;
    // Sets the state up for the next member; false when that fails.
    virtual bool restart() = 0;
};

namespace {

using Status = SourceDecoder::Codec::Status;
using Format = SourceDecoder::Format;

constexpr std::size_t input_capacity = 64 * 1024;
constexpr std::size_t unit_capacity = 16 * 1024;
constexpr std::size_t longest_magic = 6;
// 256 MiB, handed to liblzma; a stream that asks for more ends as too_large instead of taking the
// memory.
constexpr std::uint64_t xz_memory_limit = 256ull * 1024 * 1024;

// partial exists to tell a source cut off inside a magic number from one with foreign bytes there.
enum class Match { none, partial, full };

std::size_t magic_length(Format format) {
    switch (format) {
    case Format::gzip: return 2;
    case Format::bzip2: return 4;
    case Format::xz: return 6;
    case Format::zstd: return 4;
    case Format::plain: break;
    }
    return 0;
}

// Byte i of the magic number of gzip, bzip2 ("BZh" and the block size) or xz.
bool magic_byte_matches(Format format, std::size_t i, unsigned char c) {
    static constexpr unsigned char gzip[] = {0x1F, 0x8B};
    static constexpr unsigned char xz[] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
    switch (format) {
    case Format::gzip: return c == gzip[i];
    case Format::bzip2: return i < 3 ? c == "BZh"[i] : c >= '1' && c <= '9';
    case Format::xz: return c == xz[i];
    default: return false;
    }
}

// Whether bytes[0, count) begin with the format's magic number (full), or
// are shorter than it and a beginning of it (partial). A zstd source may also
// begin with a skippable frame (magic 0x184D2A50..5F).
Match match_magic(Format format, const unsigned char* bytes, std::size_t count) {
    // With count 0 no byte disagrees and the answer is partial; with more bytes than the magic
    // has, the rest is not looked at.
    const std::size_t length = magic_length(format);
    const std::size_t n = std::min(count, length);
    if (format == Format::zstd) {
        static constexpr unsigned char frame[] = {0x28, 0xB5, 0x2F, 0xFD};
        static constexpr unsigned char skippable[] = {0x50, 0x2A, 0x4D, 0x18};
        // Both candidates are followed at once, as either may drop out at any byte: 28 B5 keeps
        // the frame alone, 5E 2A the skippable one.
        bool is_frame = true;
        bool is_skippable = true;
        for (std::size_t i = 0; i < n; ++i) {
            is_frame = is_frame && bytes[i] == frame[i];
            is_skippable = is_skippable && (i == 0 ? (bytes[0] & 0xF0) == 0x50 : bytes[i] == skippable[i]);
        }
        if (!is_frame && !is_skippable) return Match::none;
        return n == length ? Match::full : Match::partial;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!magic_byte_matches(format, i, bytes[i])) return Match::none;
    return n == length ? Match::full : Match::partial;
}

// A partial match does not count, so a file of the single byte 1F is plain text.
Format detect_format(const unsigned char* bytes, std::size_t count) {
    for (const Format format : {Format::gzip, Format::bzip2, Format::xz, Format::zstd})
        if (match_magic(format, bytes, count) == Match::full) return format;
    return Format::plain;
}

// zlib and bzip2 count in unsigned int; a larger size is cut to its maximum, and later steps take
// the rest.
template <class T>
T clamp_to(std::size_t value) {
    constexpr auto most = static_cast<std::size_t>(std::numeric_limits<T>::max());
    return static_cast<T>(std::min(value, most));
}

#if VORTAK_HAVE_ZLIB
class GzipCodec final : public SourceDecoder::Codec {
public:
    // 16 added to the window bits makes zlib expect a gzip header and check the trailer, instead
    // of the zlib wrapping.
    GzipCodec() { ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
    ~GzipCodec() override {
        if (ready_) inflateEnd(&z_);
    }
    bool ready() const override { return ready_; }
    Status step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left,
                bool) override {
        const auto in_given = clamp_to<uInt>(in_left);
        const auto out_given = clamp_to<uInt>(out_left);
        z_.next_in = in;
        z_.avail_in = in_given;
        z_.next_out = out;
        z_.avail_out = out_given;
        const int result = inflate(&z_, Z_NO_FLUSH);
        in += in_given - z_.avail_in;
        in_left -= in_given - z_.avail_in;
        out += out_given - z_.avail_out;
        out_left -= out_given - z_.avail_out;
        switch (result) {
        case Z_OK:
        case Z_BUF_ERROR: return Status::ok;
        case Z_STREAM_END: return Status::stream_end;
        case Z_MEM_ERROR: return Status::no_memory;
        default: return Status::corrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        }
    }
    bool restart() override { return inflateReset(&z_) == Z_OK; }

private:
    z_stream z_{};
    bool ready_ = false;
};
#endif

#if VORTAK_HAVE_BZIP2
class Bzip2Codec final : public SourceDecoder::Codec {
public:
    Bzip2Codec() { ready_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK; }
    ~Bzip2Codec() override {
        if (ready_) BZ2_bzDecompressEnd(&b_);
    }
    bool ready() const override { return ready_; }
    Status step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left,
                bool) override {
        const auto in_given = clamp_to<unsigned>(in_left);
        const auto out_given = clamp_to<unsigned>(out_left);
        // libbz2 never writes through next_in.
        b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        b_.avail_in = in_given;
        b_.next_out = reinterpret_cast<char*>(out);
        b_.avail_out = out_given;
        const int result = BZ2_bzDecompress(&b_);
        in += in_given - b_.avail_in;
        in_left -= in_given - b_.avail_in;
        out += out_given - b_.avail_out;
        out_left -= out_given - b_.avail_out;
        switch (result) {
        case BZ_OK: return Status::ok;
        case BZ_STREAM_END: return Status::stream_end;
        case BZ_MEM_ERROR: return Status::no_memory;
        default: return Status::corrupt;  // BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC, BZ_PARAM_ERROR
        }
    }
    bool restart() override {
        // The state is ended and built anew for the next stream. ready_ follows the outcome, which
        // keeps the destructor from ending a state that was not set up; the cleared struct selects
        // the library's own allocator.
        if (ready_) BZ2_bzDecompressEnd(&b_);
        b_ = bz_stream{};
        ready_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
        return ready_;
    }

private:
    bz_stream b_{};
    bool ready_ = false;
};
#endif

#if VORTAK_HAVE_LZMA
class XzCodec final : public SourceDecoder::Codec {
public:
    XzCodec() { ready_ = restart(); }
    ~XzCodec() override { lzma_end(&s_); }
    bool ready() const override { return ready_; }
    Status step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left,
                bool finish) override {
        s_.next_in = in;
        s_.avail_in = in_left;
        s_.next_out = out;
        s_.avail_out = out_left;
        const lzma_ret result = lzma_code(&s_, finish ? LZMA_FINISH : LZMA_RUN);
        in += in_left - s_.avail_in;
        in_left = s_.avail_in;
        out += out_left - s_.avail_out;
        out_left = s_.avail_out;
        switch (result) {
        case LZMA_OK:
        case LZMA_BUF_ERROR: return Status::ok;  // no progress: the caller tells truncation
        case LZMA_STREAM_END: return Status::stream_end;
        case LZMA_MEM_ERROR: return Status::no_memory;
        case LZMA_MEMLIMIT_ERROR: return Status::too_large;
        case LZMA_OPTIONS_ERROR: return Status::unsupported;
        default: return Status::corrupt;  // LZMA_DATA_ERROR, LZMA_FORMAT_ERROR, ...
        }
    }
    // Streams are taken one at a time (the padding between them is skipped
    // by the caller), so that bytes after the last one are told as they are.
    bool restart() override { return lzma_stream_decoder(&s_, xz_memory_limit, 0) == LZMA_OK; }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ready_ = false;
};
#endif

#if VORTAK_HAVE_ZSTD
class ZstdCodec final : public SourceDecoder::Codec {
public:
    // Creation gives null when memory is short, which ready() reports; ZSTD_freeDCtx takes null as
    // well.
    ZstdCodec() : d_(ZSTD_createDCtx()) {}
    ~ZstdCodec() override { ZSTD_freeDCtx(d_); }
    bool ready() const override { return d_ != nullptr; }
    Status step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left,
                bool) override {
        ZSTD_inBuffer input{in, in_left, 0};
        ZSTD_outBuffer output{out, out_left, 0};
        const std::size_t result = ZSTD_decompressStream(d_, &output, &input);
        // On an error libzstd leaves the positions where the call began,
        // though it may have read all the input given: count it read, so
        // that the fault lies at or after the damage.
        if (ZSTD_isError(result)) input.pos = in_left;
        in += input.pos;
        in_left -= input.pos;
        out += output.pos;
        out_left -= output.pos;
        if (ZSTD_isError(result)) {
            switch (ZSTD_getErrorCode(result)) {
            case ZSTD_error_memory_allocation: return Status::no_memory;
            case ZSTD_error_frameParameter_windowTooLarge: return Status::too_large;
            case ZSTD_error_frameParameter_unsupported:
            case ZSTD_error_version_unsupported: return Status::unsupported;
            default: return Status::corrupt;
            }
        }
        // 0 means that a frame is decoded and flushed completely; other values that are no error
        // merely hint at the input wanted next.
        return result == 0 ? Status::stream_end : Status::ok;
    }
    // The session alone is reset, so the context and its parameters are kept for the next frame.
    bool restart() override { return !ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only)); }

private:
    ZSTD_DCtx* d_;
};
#endif

// A case is there when its library is built in; otherwise the format falls to null, which start()
// reports as one this build cannot read.
std::unique_ptr<SourceDecoder::Codec> make_codec(Format format) {
    switch (format) {
#if VORTAK_HAVE_ZLIB
    case Format::gzip: return std::make_unique<GzipCodec>();
#endif
#if VORTAK_HAVE_BZIP2
    case Format::bzip2: return std::make_unique<Bzip2Codec>();
#endif
#if VORTAK_HAVE_LZMA
    case Format::xz: return std::make_unique<XzCodec>();
#endif
#if VORTAK_HAVE_ZSTD
    case Format::zstd: return std::make_unique<ZstdCodec>();
#endif
    default: return nullptr;
    }
}

// UTF-8 of a code point below 0x110000; returns the byte count.
std::size_t encode_utf8(std::uint32_t code, unsigned char* out) {
    // The shortest form for the code: E9 gives C3 A9, FFFD gives EF BF BD, 1F600 gives F0 9F 98
    // 80.
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

constexpr std::uint32_t replacement_character = 0xFFFD;

}  // namespace

SourceDecoder::SourceDecoder(RawInput& raw) : raw_(raw) {}

// Defined after Codec, because destroying the owned codec needs the complete class.
SourceDecoder::~SourceDecoder() = default;

const char* SourceDecoder::format_name(Format format) {
    switch (format) {
    case Format::plain: return "plain";
    case Format::gzip: return "gzip";
    case Format::bzip2: return "bzip2";
    case Format::xz: return "xz";
    case Format::zstd: return "zstd";
    }
    return "plain";
}

std::size_t SourceDecoder::read(unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    // Delayed to the first read, so constructing the decoder reads nothing from the source.
    if (!started_) start();
    const std::size_t count = utf16_ == Utf16::none ? read_text(data, size) : read_utf16(data, size);
    // Earlier reads may return bytes while a fault is pending; failed_ is set once those are out.
    if (count == 0 && fault_pending_) failed_ = true;
    return count;
}

// Chooses the format by the first bytes, and looks for a byte-order mark at
// the start of the text.
void SourceDecoder::start() {
    started_ = true;
    unsigned char prefix[longest_magic];
    std::size_t length = 0;
    // A pipe may give a few bytes at a time, so the prefix is gathered piece by piece; a shorter
    // one means that the source ended or failed.
    while (length < longest_magic) {
        const std::size_t count = read_raw(prefix + length, longest_magic - length);
        if (count == 0) break;
        length += count;
    }
    format_ = detect_format(prefix, length);
    if (raw_error_ != 0 && format_ == Format::plain) {
        // A read failure before the format is known hands out nothing that
        // may be the beginning of a magic number.
        for (const Format format : {Format::gzip, Format::bzip2, Format::xz, Format::zstd}) {
            // For example a lone 1F before the failure might be gzip and is held back, as is an
            // empty prefix; "[E" fits no format and goes out as text, the failure following from
            // produce_plain.
            if (match_magic(format, prefix, length) == Match::partial) {
                set_read_fault();
                return;
            }
        }
    }
    if (format_ == Format::plain) {
        std::memcpy(head_, prefix, length);
        head_len_ = length;
    } else {
        codec_ = make_codec(format_);
        if (!codec_) {
            set_data_fault("this build cannot read ", 0);
            return;
        }
        if (!codec_->ready()) {
            set_data_fault("out of memory decoding ", 0);
            return;
        }
        in_ = std::make_unique<unsigned char[]>(input_capacity);
        // The codec must see the magic number too, so the prefix becomes its first input.
        std::memcpy(in_.get(), prefix, length);
        in_len_ = length;
        // Two decoded bytes are enough to see a byte-order mark; when they are none, read_text
        // hands them out first.
        while (head_len_ < 2) {
            const std::size_t count = produce(head_ + head_len_, 2 - head_len_);
            if (count == 0) break;
            head_len_ += count;
        }
    }
    if (head_len_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE) utf16_ = Utf16::little_endian;
    if (head_len_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF) utf16_ = Utf16::big_endian;
    if (utf16_ != Utf16::none) {
        // Steps over the mark; for a plain source the up to four prefix bytes behind it still come
        // from head_.
        head_pos_ = 2;
        units_ = std::make_unique<unsigned char[]>(unit_capacity);
    }
}

std::size_t SourceDecoder::read_raw(unsigned char* data, std::size_t size) {
    if (raw_ended_) return 0;
    int error = 0;
    std::size_t count = raw_.read(data, size, error);
    if (count == 0) {
        raw_ended_ = true;
        // 0 at a true end, else the error that cut the input; the callers tell the two apart by
        // it.
        raw_error_ = error;
        return 0;
    }
    count = std::min(count, size);
    raw_bytes_read_ += count;
    return count;
}

// The text before any UTF-16 transcoding: the head, then the source's bytes.
std::size_t SourceDecoder::read_text(unsigned char* data, std::size_t size) {
    if (head_pos_ < head_len_) {
        const std::size_t count = std::min(size, head_len_ - head_pos_);
        std::memcpy(data, head_ + head_pos_, count);
        head_pos_ += count;
        return count;
    }
    return produce(data, size);
}

std::size_t SourceDecoder::produce(unsigned char* data, std::size_t size) {
    if (ended_ || fault_pending_) return 0;
    return format_ == Format::plain ? produce_plain(data, size) : produce_decompressed(data, size);
}

std::size_t SourceDecoder::produce_plain(unsigned char* data, std::size_t size) {
    const std::size_t count = read_raw(data, size);
    if (count == 0) {
        if (raw_error_ != 0)
            set_read_fault();
        else
            ended_ = true;
    }
    return count;
}

// Reads until at least wanted bytes are unconsumed or the raw input ends.
bool SourceDecoder::fill_input(std::size_t wanted) {
    // wanted must not exceed input_capacity, or the loop below could not reach it; the callers ask
    // for 1 to 6 bytes.
    std::size_t unconsumed = in_len_ - in_pos_;
    if (unconsumed >= wanted) return true;
    // The rest moves to the front to make room behind it, so pointers into the buffer do not
    // survive this call.
    if (in_pos_ > 0) {
        std::memmove(in_.get(), in_.get() + in_pos_, unconsumed);
        in_pos_ = 0;
        in_len_ = unconsumed;
    }
    while (in_len_ < wanted) {
        const std::size_t count = read_raw(in_.get() + in_len_, input_capacity - in_len_);
        if (count == 0) return false;
        in_len_ += count;
    }
    return true;
}

// After a member ends: the end of the source, the next member, or bytes that
// are neither. Between xz streams (and after the last) zero bytes in fours
// may stand.
bool SourceDecoder::next_member() {
    // Taken before the padding is consumed: with 65536 bytes read and 5536 of them unconsumed, the
    // member ended at 60000.
    const std::uint64_t member_end = raw_bytes_read_ - (in_len_ - in_pos_);
    std::uint64_t padding = 0;
    while (format_ == Format::xz && fill_input(1) && in_[in_pos_] == 0) {
        ++in_pos_;
        ++padding;
    }
    const std::size_t length = magic_length(format_);
    fill_input(length);
    const std::size_t unconsumed = in_len_ - in_pos_;
    // Asked before the padding is judged, since zeros cut short by a read failure prove nothing
    // about the data.
    if (unconsumed == 0 && raw_error_ != 0) {
        set_read_fault();
        return false;
    }
    // Four or eight zeros pass, six are corrupt, reported where the member ended.
    if (padding % 4 != 0) {
        set_data_fault("corrupt ", member_end);
        return false;
    }
    if (unconsumed == 0) {
        ended_ = true;
        return false;
    }
    switch (match_magic(format_, in_.get() + in_pos_, unconsumed)) {
    case Match::full:
        if (!codec_->restart()) {
            set_data_fault("out of memory decoding ", raw_bytes_read_ - unconsumed);
            return false;
        }
        between_members_ = false;
        return true;
    // Fewer bytes than the magic has are left because the input ended, so it was cut by a read
    // failure or is truncated.
    case Match::partial:
        if (raw_error_ != 0)
            set_read_fault();
        else
            set_data_fault("truncated ", raw_bytes_read_);
        return false;
    case Match::none: break;
    }
    // Bytes follow that begin no member of this format; the offset is that of the first of them.
    set_data_fault("corrupt ", raw_bytes_read_ - unconsumed);
    return false;
}

// Steps the codec until it gives bytes or the source ends or fails, so 0 means that no more will
// come. A member may yield nothing, as an empty gzip member or a skippable zstd frame does, and
// must not look like the end.
std::size_t SourceDecoder::produce_decompressed(unsigned char* data, std::size_t size) {
    for (;;) {
        if (between_members_ && !next_member()) return 0;
        // Refilled when used up entirely; at the end of the input the codec is still stepped with
        // nothing, as it may hold output back.
        if (in_pos_ == in_len_) fill_input(1);
        const std::size_t unconsumed = in_len_ - in_pos_;
        const bool input_done = unconsumed == 0 && raw_ended_;
        const unsigned char* in = in_.get() + in_pos_;
        std::size_t in_left = unconsumed;
        unsigned char* out = data;
        std::size_t out_left = size;
        // An input cut by a read failure is not declared finished, as its end is not that of the
        // source.
        const Status status = codec_->step(in, in_left, out, out_left, input_done && raw_error_ == 0);
        const std::size_t consumed = unconsumed - in_left;
        const std::size_t produced = size - out_left;
        in_pos_ += consumed;
        const std::uint64_t here = raw_bytes_read_ - in_left;
        switch (status) {
        case Status::ok:
            // Neither side moved, so another step with the same input could loop forever. Input
            // left over means damage; used-up input means a read failure or a cut-off source.
            if (produced == 0 && consumed == 0) {
                if (!input_done)
                    set_data_fault("corrupt ", here);  // stuck with input at hand
                else if (raw_error_ != 0)
                    set_read_fault();
                else
                    set_data_fault("truncated ", here);
            }
            break;
        // What follows the member is examined on the next pass, so its last bytes go out even when
        // foreign bytes come after it.
        case Status::stream_end: between_members_ = true; break;
        case Status::corrupt: set_data_fault("corrupt ", here); break;
        case Status::no_memory: set_data_fault("out of memory decoding ", here); break;
        case Status::too_large: set_data_fault("", here, " data needing more memory than allowed"); break;
        case Status::unsupported: set_data_fault("unsupported ", here); break;
        }
        // Bytes produced along with a fault are returned now; the next call finds the fault
        // pending and gives 0.
        if (produced > 0 || ended_ || fault_pending_) return produced;
    }
}

// Transcodes UTF-16 units from read_text into UTF-8.
std::size_t SourceDecoder::read_utf16(unsigned char* data, std::size_t size) {
    std::size_t count = 0;
    while (spill_pos_ < spill_len_ && count < size) data[count++] = spill_[spill_pos_++];
    const bool big = utf16_ == Utf16::big_endian;
    // The bytes 3D D8 make D83D in little-endian order, 3DD8 in big-endian.
    const auto unit_at = [big](const unsigned char* p) -> std::uint32_t {
        return big ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
    };
    while (count < size) {
        const std::size_t available = unit_len_ - unit_pos_;
        if (available < 4 && !units_ended_) {
            // Enough for a surrogate pair, unless the text ends.
            std::memmove(units_.get(), units_.get() + unit_pos_, available);
            unit_pos_ = 0;
            unit_len_ = available;
            const std::size_t got = read_text(units_.get() + unit_len_, unit_capacity - unit_len_);
            if (got == 0)
                units_ended_ = true;
            else
                unit_len_ += got;
            continue;
        }
        if (available == 0) break;
        const unsigned char* p = units_.get() + unit_pos_;
        // Holds unless a branch below finds a valid code, so an odd last byte or a lone surrogate
        // comes out as U+FFFD.
        std::uint32_t code = replacement_character;
        if (available == 1) {
            // An odd last byte; one cut by a fault is dropped.
            unit_pos_ = unit_len_;
            if (fault_pending_) break;
        } else {
            const std::uint32_t unit = unit_at(p);
            if (unit < 0x80) {
                // Runs of ASCII are copied in a tight loop up to the last whole unit: 7 bytes
                // available end the run after 6.
                const unsigned char* const end = p + (available & ~std::size_t{1});
                while (count < size && p != end) {
                    const std::uint32_t ascii = unit_at(p);
                    if (ascii >= 0x80) break;
                    data[count++] = static_cast<unsigned char>(ascii);
                    p += 2;
                }
                unit_pos_ = static_cast<std::size_t>(p - units_.get());
                continue;
            }
            if (unit >= 0xD800 && unit < 0xDC00) {
                // 0 is no low surrogate, so a high one at the very end takes the branches below
                // for a missing pair.
                const std::uint32_t next = available >= 4 ? unit_at(p + 2) : 0;
                if (next >= 0xDC00 && next < 0xE000) {
                    // D83D and DE00 give 10000 + F400 + 200 = 1F600 (hexadecimal).
                    code = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                    unit_pos_ += 4;
                } else if (available < 4 && fault_pending_) {
                    unit_pos_ = unit_len_;  // its pair may have been cut off by the fault
                    break;
                } else {
                    unit_pos_ += 2;  // a lone high surrogate
                }
            } else {
                if (unit < 0xDC00 || unit >= 0xE000) code = unit;  // else a lone low surrogate
                unit_pos_ += 2;
            }
        }
        unsigned char bytes[4];
        const std::size_t length = encode_utf8(code, bytes);
        // At least one byte fits, as count is below size, so at most 3 spill over. The old spill
        // was emptied before this loop began, and spilling fills the output and ends the loop, so
        // no waiting byte is overwritten.
        const std::size_t fits = std::min(length, size - count);
        std::memcpy(data + count, bytes, fits);
        count += fits;
        if (fits < length) {
            std::memcpy(spill_, bytes + fits, length - fits);
            spill_pos_ = 0;
            spill_len_ = length - fits;
        }
    }
    return count;
}

// The text is before, format name, after: "corrupt " gives "corrupt gzip". Error number 0 marks a
// fault in the data, not one of reading.
void SourceDecoder::set_data_fault(const char* before, std::uint64_t offset, const char* after) {
    fault_pending_ = true;
    error_number_ = 0;
    fault_ = before;
    fault_ += format_name(format_);
    fault_ += after;
    fault_offset_ = offset;
}

// The offset is that of the first byte that could not be read.
void SourceDecoder::set_read_fault() {
    fault_pending_ = true;
    error_number_ = raw_error_;
    fault_ = std::generic_category().message(raw_error_);
    fault_offset_ = raw_bytes_read_;
}

}  // namespace vortak
