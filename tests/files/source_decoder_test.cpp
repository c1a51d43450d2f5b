// The source decoder: plain sources byte for byte, each compression format
// giving exactly the plain bytes (whole, in members, empty, cut, damaged),
// read failures passed through, and UTF-16 text transcoded as its slow twin
// below says.

#include "files/source_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/compress.h"

namespace vortak {
namespace {

using Bytes = std::vector<unsigned char>;
using Format = SourceDecoder::Format;

// Copies by the string's length, so a nul inside the text is kept; the UTF-16 table relies on
// that.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that cannot be opened reads as empty, and the check below reports it by name; the test
// itself carries on with the empty bytes.
Bytes corpus_file(const std::string& name) {
    std::ifstream in(std::string(VORTAK_CORPUS_DIR) + "/" + name, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Raw bytes from memory, handed out in pieces of the sizes given in turn
// (cycled; empty: as much as asked), and failing with an errno value once
// fail_at bytes have been read.
class MemoryInput : public RawInput {
public:
    // Takes its own copy of the bytes, so the source may be a temporary. Piece sizes must be above
    // 0, since a read that returns 0 means the end to the decoder.
    explicit MemoryInput(Bytes bytes, std::vector<std::size_t> pieces = {}) : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}
    // The bytes before offset are still handed out. An offset equal to the size replaces the
    // normal end with a failure; a larger one has no effect.
    void fail_at(std::size_t offset, int error) {
        fail_at_ = offset;
        error_ = error;
    }
    // Returns 0 both at the end and on failure. The two differ only in error, which is set on
    // failure and left untouched at the end.
    std::size_t read(unsigned char* data, std::size_t size, int& error) override {
        ++calls_;
        // Counts reads made after a 0 was returned, so decode can check that the decoder stops
        // asking.
        if (returned_zero_) ++calls_after_zero_;
        last_data_ = data;
        last_size_ = size;
        // Reading stops at whichever comes first, the end of the bytes or the failure point.
        const std::size_t limit = std::min(bytes_.size(), fail_at_);
        if (pos_ >= limit) {
            returned_zero_ = true;
            // With 10 bytes, fail_at(6) stops at position 6, which is below 10, so the error is
            // set. fail_at(10) stops at 10 and needs the second test. Without fail_at neither
            // holds, and the 0 is a plain end.
            if (pos_ < bytes_.size() || fail_at_ == bytes_.size()) error = error_;
            return 0;
        }
        std::size_t count = std::min(size, limit - pos_);
        // calls_ has already been counted up, so the first read takes the second size in the list:
        // pieces of {1000, 1} give 1 byte first, then up to 1000, then 1 again.
        if (!pieces_.empty()) count = std::min(count, pieces_[calls_ % pieces_.size()]);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), count, data);
        pos_ += count;
        return count;
    }
    std::size_t calls_after_zero() const { return calls_after_zero_; }
    const unsigned char* last_data() const { return last_data_; }
    std::size_t last_size() const { return last_size_; }

private:
    Bytes bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t pos_ = 0;
    // The largest value means no failure, as no source reaches that offset.
    std::size_t fail_at_ = SIZE_MAX;
    int error_ = 0;
    std::size_t calls_ = 0;
    std::size_t calls_after_zero_ = 0;
    bool returned_zero_ = false;
    // Kept for comparing addresses only; the buffer belongs to whoever called read.
    const unsigned char* last_data_ = nullptr;
    std::size_t last_size_ = 0;
};

// A copy of what the decoder reports once it has finished, so tests can look at it after decoder
// and input are gone.
struct Outcome {
    Bytes text;
    bool failed = false;
    // The errno value of a failed raw read. It stays 0 for truncated or corrupt data, which tells
    // the two kinds of fault apart.
    int error_number = 0;
    std::string fault;
    // Counted in raw source bytes, before decompression and transcoding, and not in bytes of text.
    std::uint64_t fault_offset = 0;
    std::uint64_t raw_bytes_read = 0;
    Format format = Format::plain;
    bool utf16 = false;
};

// Reads until read returns 0, in calls of the given sizes (cycled), then
// once more to see that the end stays.
Outcome decode(MemoryInput& raw, std::vector<std::size_t> read_sizes = {10000}) {
    // The decoder reads through the caller's raw object, so a test can set up a failure with
    // fail_at before the call.
    SourceDecoder decoder(raw);
    Outcome outcome;
    // Sized for the largest request. read_sizes must not be empty, and its sizes must be above 0,
    // or the loop below would take the first 0 for the end.
    std::vector<unsigned char> buffer(*std::max_element(read_sizes.begin(), read_sizes.end()));
    for (std::size_t call = 0;; ++call) {
        const std::size_t size = read_sizes[call % read_sizes.size()];
        const std::size_t count = decoder.read(buffer.data(), size);
        EXPECT_LE(count, size);
        // A 0 is the sole sign of the end, whether normal or by a fault; a short count above 0
        // just means another call is needed.
        if (count == 0) break;
        // Good bytes come out first, and a fault may show only with the 0 that follows them. A
        // caller therefore checks failed() once, after its read loop.
        EXPECT_FALSE(decoder.failed()) << "failed() before read returned 0";
        outcome.text.insert(outcome.text.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(decoder.read(buffer.data(), read_sizes[0]), 0u);
    EXPECT_EQ(raw.calls_after_zero(), 0u) << "the raw input was read again after it said end";
    outcome.failed = decoder.failed();
    outcome.error_number = decoder.error_number();
    outcome.fault = decoder.fault();
    outcome.fault_offset = decoder.fault_offset();
    outcome.raw_bytes_read = decoder.raw_bytes_read();
    outcome.format = decoder.format();
    outcome.utf16 = decoder.utf16();
    return outcome;
}

// For sources that end normally; a test that needs fail_at builds its own MemoryInput and calls
// decode.
Outcome decode_bytes(const Bytes& bytes, std::vector<std::size_t> read_sizes = {10000},
                     std::vector<std::size_t> pieces = {}) {
    MemoryInput raw(bytes, std::move(pieces));
    return decode(raw, std::move(read_sizes));
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
    // The length is tested first because std::equal takes the second range to be at least as long
    // as the first.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Gives the index of the first difference, or the shorter length if there is none. It serves
// damaged data, where wrong bytes may follow the good ones and is_prefix would be too strict.
std::size_t common_prefix(const Bytes& a, const Bytes& b) {
    const auto n = std::min(a.size(), b.size());
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first - a.begin());
}

// ---------------------------------------------------------------------------
#if VORTAK_HAVE_BZIP2
using test_support::bzip2_compress;
#endif
#if VORTAK_HAVE_ZLIB
using test_support::gzip_compress;
#endif
#if VORTAK_HAVE_LZMA
using test_support::xz_compress;
#endif
#if VORTAK_HAVE_ZSTD
using test_support::zstd_compress;
#endif

struct FormatCase {
    Format format;
    const char* name;
    // Must be tested before compress is called, since compress is null where the library is not
    // built in.
    bool available;
    Bytes (*compress)(const Bytes&);
    // Stored as bytes so that a build without the library still has a stream of the format to
    // recognise and refuse.
    Bytes empty_stream;  // a valid stream of 0 bytes, as the command-line tool writes it
};

const std::vector<FormatCase>& format_cases() {
    // Built on the first call and shared by the tests through a const reference.
    static const std::vector<FormatCase> cases = {
        {Format::gzip, "gzip", VORTAK_HAVE_ZLIB != 0,
#if VORTAK_HAVE_ZLIB
         gzip_compress,
#else
         nullptr,
#endif
         {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00}},
        {Format::bzip2, "bzip2", VORTAK_HAVE_BZIP2 != 0,
#if VORTAK_HAVE_BZIP2
         bzip2_compress,
#else
         nullptr,
#endif
         {0x42, 0x5a, 0x68, 0x39, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0x00, 0x00, 0x00, 0x00}},
        {Format::xz, "xz", VORTAK_HAVE_LZMA != 0,
#if VORTAK_HAVE_LZMA
         xz_compress,
#else
         nullptr,
#endif
         {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46, 0x00, 0x00, 0x00, 0x00,
          0x1c, 0xdf, 0x44, 0x21, 0x1f, 0xb6, 0xf3, 0x7d, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5a}},
        {Format::zstd, "zstd", VORTAK_HAVE_ZSTD != 0,
#if VORTAK_HAVE_ZSTD
         zstd_compress,
#else
         nullptr,
#endif
         {0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x00, 0x01, 0x00, 0x00, 0x99, 0xe9, 0xd8, 0x51}},
    };
    return cases;
}

// ---------------------------------------------------------------------------
// Plain sources.

TEST(SourceDecoderPlain, ShortAndOddSourcesPassThroughByteForByte) {
    const std::vector<Bytes> sources = {
        {},
        {'1'},
        {0x1f},                                   // less than the gzip magic
        {'B', 'Z', 'h'},                          // less than the bzip2 magic
        {'B', 'Z', 'h', 'x', '1', '.'},           // no block size after "BZh"
        {0xfd, 0x37, 0x7a, 0x58, 0x5a},           // five bytes of the xz magic
        {0x28, 0xb5, 0x2f},                       // three of the zstd magic
        {0xff},                                   // half a byte-order mark
        {0xfe, 0x00, 0xff},                       // no mark
        {0xef, 0xbb, 0xbf, '[', 'E', 'v'},        // a UTF-8 mark is left to the reader
        {0x00, 0xff, 0xfe, 'a'},                  // a mark that does not begin the text
        bytes_of("[Event \"Casual\"]\n\n1. e4 e5 *\n"),
    };
    for (const Bytes& source : sources) {
        // Reads of 1 and 2 bytes are smaller than the bytes held back to choose the format, so
        // those must be handed out over several calls.
        for (const std::vector<std::size_t>& read_sizes : {std::vector<std::size_t>{1}, {2}, {7}, {10000}}) {
            // The raw input gives one byte at a time, so the decoder has to keep reading until it
            // can decide on a format or meets the end.
            const Outcome got = decode_bytes(source, read_sizes, {1});
            EXPECT_EQ(got.text, source);
            EXPECT_FALSE(got.failed);
            EXPECT_EQ(got.format, Format::plain);
            EXPECT_FALSE(got.utf16);
            EXPECT_EQ(got.raw_bytes_read, source.size());
        }
    }
}

TEST(SourceDecoderPlain, CorpusPassesThroughWithOddReadSizesAndShortReads) {
    for (const char* name : {"Capablanca.pgn", "lichess-export.pgn", "Philidor.pgn"}) {
        const Bytes plain = corpus_file(name);
        for (const std::vector<std::size_t>& read_sizes : {std::vector<std::size_t>{1}, {7}, {10000}, {3, 10000, 1}}) {
            // With the second list the raw reads are at most 5, 4096, 2 and 1 bytes in turn, so a
            // short raw read must not be taken for the end.
            for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1, 5, 4096, 2}}) {
                const Outcome got = decode_bytes(plain, read_sizes, pieces);
                EXPECT_TRUE(got.text == plain) << name;
                EXPECT_FALSE(got.failed);
            }
        }
    }
}

TEST(SourceDecoderPlain, ReadsPlainTextStraightIntoTheCallersBuffer) {
    MemoryInput raw(corpus_file("Philidor.pgn"));
    SourceDecoder decoder(raw);
    unsigned char buffer[1000];
    // A short count although 1000 were asked for: these bytes are handed out before any further
    // raw read.
    ASSERT_EQ(decoder.read(buffer, sizeof buffer), 6u);  // the bytes read to choose the format
    ASSERT_EQ(decoder.read(buffer, sizeof buffer), sizeof buffer);
    // The raw input was given the caller's own pointer and full size, so no copy through an inner
    // buffer took place.
    EXPECT_EQ(raw.last_data(), buffer);
    EXPECT_EQ(raw.last_size(), sizeof buffer);
}

// ---------------------------------------------------------------------------
// Compressed sources.

TEST(SourceDecoderCompressed, EachFormatGivesExactlyThePlainBytes) {
    for (const FormatCase& f : format_cases()) {
        // Formats left out of the build have no compressor; a separate test checks how they are
        // refused.
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        for (const char* name : {"Capablanca.pgn", "lichess-export.pgn", "Carlsen8games.pgn"}) {
            SCOPED_TRACE(name);
            const Bytes plain = corpus_file(name);
            const Bytes packed = f.compress(plain);
            // Guards the test itself: a helper that returned its input unpacked would fail here.
            ASSERT_LT(packed.size(), plain.size());
            const bool small = plain.size() < 150000;  // reads of one byte only on the smaller files
            for (const std::vector<std::size_t>& read_sizes :
                 {std::vector<std::size_t>{1}, {7}, {10000}, {10000, 1, 3}}) {
                if (read_sizes[0] == 1 && !small) continue;
                for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1, 7, 3000, 2}}) {
                    const Outcome got = decode_bytes(packed, read_sizes, pieces);
                    EXPECT_TRUE(got.text == plain) << got.text.size() << " bytes of " << plain.size();
                    EXPECT_FALSE(got.failed) << got.fault;
                    EXPECT_EQ(got.format, f.format);
                    EXPECT_FALSE(got.utf16);
                    // The whole source must be consumed, including what follows the last packed
                    // text, such as a checksum.
                    EXPECT_EQ(got.raw_bytes_read, packed.size());
                }
            }
        }
    }
}

TEST(SourceDecoderCompressed, ConcatenatedMembersDecodeCompletely) {
    const Bytes plain = corpus_file("lichess-export.pgn");
    // The cuts fall at arbitrary bytes, even within a line. The last part runs to the end and so
    // takes up the remainder of the division.
    const auto third = static_cast<std::ptrdiff_t>(plain.size() / 3);
    const Bytes a(plain.begin(), plain.begin() + third);
    const Bytes b(plain.begin() + third, plain.begin() + 2 * third);
    const Bytes c(plain.begin() + 2 * third, plain.end());
    for (const FormatCase& f : format_cases()) {
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        // The second source puts empty members first, in the middle and last, so a member without
        // text must not be taken for the end of the whole.
        std::vector<Bytes> sources = {
            concat({f.compress(a), f.compress(b), f.compress(c)}),
            concat({f.empty_stream, f.compress(a), f.empty_stream, f.compress(b), f.compress(c), f.empty_stream}),
        };
        if (f.format == Format::xz)  // stream padding: zero bytes in fours between streams
            sources.push_back(concat({f.compress(a), Bytes(8, 0), f.compress(b), Bytes(4, 0), f.compress(c)}));
        if (f.format == Format::zstd)  // a skippable frame of 3 bytes between frames
            sources.push_back(concat({f.compress(a), {0x5a, 0x2a, 0x4d, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'},
                                      f.compress(b), f.compress(c)}));
        for (const Bytes& source : sources) {
            for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1, 3, 999}}) {
                // Small and large reads alternate, so the change from one member to the next falls
                // within a call as well as between calls.
                const Outcome got = decode_bytes(source, {7, 10000}, pieces);
                EXPECT_TRUE(got.text == plain) << got.text.size() << " bytes of " << plain.size();
                EXPECT_FALSE(got.failed) << got.fault << " at " << got.fault_offset;
            }
        }
    }
}

TEST(SourceDecoderCompressed, AnEmptyStreamGivesNoBytesAndNoFault) {
    for (const FormatCase& f : format_cases()) {
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        // Three forms of nothing: the stored stream, the library's own output for no bytes, and
        // two empty members in a row.
        for (const Bytes& source : {f.empty_stream, f.compress({}), concat({f.empty_stream, f.empty_stream})}) {
            for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1}}) {
                const Outcome got = decode_bytes(source, {10000}, pieces);
                EXPECT_TRUE(got.text.empty());
                EXPECT_FALSE(got.failed) << got.fault;
                // The format is still reported although there is no text, so an empty archive
                // differs from an empty plain file.
                EXPECT_EQ(got.format, f.format);
            }
        }
    }
}

TEST(SourceDecoderCompressed, ATruncatedStreamIsAFaultAtItsEndAfterTheBytesBefore) {
    const Bytes plain = corpus_file("Capablanca.pgn");
    for (const FormatCase& f : format_cases()) {
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        const Bytes packed = f.compress(plain);
        // The bytes needed to recognise each format, and so the shortest cut that can count as
        // truncated. One byte less passes through as plain text, as the table of short sources
        // shows.
        const std::size_t magic = f.format == Format::gzip ? 2 : f.format == Format::xz ? 6 : 4;
        // The cuts run from the bare magic to a single missing byte. With that last one the text
        // may be complete, yet the stream is not and must still be a fault.
        for (const std::size_t cut : {magic, magic + 1, std::size_t{20}, packed.size() / 3, packed.size() / 2,
                                      packed.size() * 3 / 4, packed.size() - 5, packed.size() - 1}) {
            SCOPED_TRACE(cut);
            const Bytes source(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
            const Outcome got = decode_bytes(source, {10000, 7}, {4096, 3});
            EXPECT_TRUE(got.failed);
            EXPECT_EQ(got.fault, std::string("truncated ") + f.name + " data");
            // The raw input ended normally, so there is no errno value; the fault lies in the
            // data.
            EXPECT_EQ(got.error_number, 0);
            // The fault is placed where more bytes were needed, which is the length of the cut
            // source.
            EXPECT_EQ(got.fault_offset, cut);
            EXPECT_TRUE(is_prefix(got.text, plain));
            // The bounds are loose on purpose: a format that packs text in blocks may give nothing
            // of a block until it is complete, so half the source need not yield half the text.
            if (cut >= packed.size() / 2) { EXPECT_GT(got.text.size(), plain.size() / 4); }
            if (cut >= packed.size() - 5) { EXPECT_GT(got.text.size(), plain.size() / 2); }
        }
    }
}

TEST(SourceDecoderCompressed, ADamagedByteIsACorruptDataFaultAtOrAfterIt) {
    const Bytes plain = corpus_file("Capablanca.pgn");
    for (const FormatCase& f : format_cases()) {
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        const Bytes packed = f.compress(plain);
        // The positions reach from the middle to six bytes before the end, so damage near the
        // closing bytes has to be noticed too.
        for (const std::size_t at : {packed.size() / 2, packed.size() / 2 + 1, packed.size() * 2 / 3,
                                     packed.size() * 3 / 4 + 7, packed.size() - 6}) {
            // The masks flip the lowest bit, the highest bit and all eight. None is 0, so the byte
            // does change each time.
            for (const unsigned flip : {0x01u, 0x80u, 0xffu}) {
                SCOPED_TRACE(at);
                Bytes source = packed;
                source[at] = static_cast<unsigned char>(source[at] ^ flip);
                const Outcome got = decode_bytes(source, {10000}, {});
                EXPECT_TRUE(got.failed);
                EXPECT_EQ(got.fault, std::string("corrupt ") + f.name + " data");
                EXPECT_EQ(got.error_number, 0);
                // Damage may decode to plausible bytes and be noticed only at a later check, so
                // the offset may lie beyond the damaged byte but not beyond the source.
                EXPECT_GE(got.fault_offset, at);
                EXPECT_LE(got.fault_offset, packed.size());
                // The text before the damage comes out.
                if (at < packed.size() * 3 / 4) { EXPECT_GT(common_prefix(got.text, plain), plain.size() / 4); }
            }
        }
    }
}

TEST(SourceDecoderCompressed, BytesAfterACompleteStreamAreAFault) {
    const Bytes plain = corpus_file("Philidor.pgn");
    for (const FormatCase& f : format_cases()) {
        if (!f.available) continue;
        SCOPED_TRACE(f.name);
        const Bytes packed = f.compress(plain);
        struct Case {
            Bytes tail;
            const char* fault;
        };
        // Each tail follows a complete stream. What cannot begin a new member is corrupt, even a
        // line feed or zeros; the first byte of a real member could begin one, so its fault is
        // that the rest is missing.
        const std::vector<Case> cases = {
            {bytes_of("garbage after the stream"), "corrupt "},
            {{'\n'}, "corrupt "},
            {Bytes(5, 0), "corrupt "},  // xz allows padding only in fours
            {Bytes(f.empty_stream.begin(), f.empty_stream.begin() + 1), "truncated "},  // a member just begun
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.tail.size());
            const Outcome got = decode_bytes(concat({packed, c.tail}), {10000}, {});
            // The fault in the tail must not cost any text of the complete stream before it.
            EXPECT_TRUE(got.text == plain);
            EXPECT_TRUE(got.failed);
            EXPECT_EQ(got.fault, std::string(c.fault) + f.name + " data");
            // The first letter tells "truncated" from "corrupt". With a tail of 1 byte after 5000
            // packed bytes, a truncated member is reported at 5001, where the source ends, and a
            // corrupt tail at 5000, where it starts.
            EXPECT_EQ(got.fault_offset, c.fault[0] == 't' ? packed.size() + c.tail.size() : packed.size());
        }
    }
}

TEST(SourceDecoderCompressed, AFormatThisBuildCannotReadIsAFaultAtTheStart) {
    for (const FormatCase& f : format_cases()) {
        // The reverse of the test in the other cases: with all the libraries built in, the loop
        // checks nothing.
        if (f.available) continue;
        SCOPED_TRACE(f.name);
        const Outcome got = decode_bytes(f.empty_stream);
        EXPECT_TRUE(got.text.empty());
        EXPECT_TRUE(got.failed);
        // The format is recognised from its first bytes even without the library, so the message
        // can name it.
        EXPECT_EQ(got.format, f.format);
        EXPECT_EQ(got.fault, std::string("this build cannot read ") + f.name + " data");
        EXPECT_EQ(got.error_number, 0);
        EXPECT_EQ(got.fault_offset, 0u);
    }
}

// ---------------------------------------------------------------------------
// Read failures of the raw input.

TEST(SourceDecoderReadFailure, TheErrnoValueAndOffsetPassThroughAfterTheBytesBefore) {
    const Bytes plain = corpus_file("London1851.pgn");
    struct Source {
        const char* name;
        Bytes bytes;
    };
    std::vector<Source> sources = {{"plain", plain}};
    for (const FormatCase& f : format_cases())
        if (f.available) sources.push_back({f.name, f.compress(plain)});
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        // Failures before the first byte, within the first few bytes, after the six read to choose
        // a format, halfway, and in place of the normal end.
        for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{6}, source.bytes.size() / 2,
                                     source.bytes.size()}) {
            // Two different values show that the raw input's own errno value is passed on and not
            // a fixed one.
            for (const int error : {EIO, EISDIR}) {
                SCOPED_TRACE(at);
                // The first raw read gives 1 byte and the next up to 1000, so the failure offset
                // falls at different places within the raw reads.
                MemoryInput raw(source.bytes, {1000, 1});
                raw.fail_at(at, error);
                const Outcome got = decode(raw, {10000, 7});
                EXPECT_TRUE(got.failed);
                EXPECT_EQ(got.error_number, error);
                // The fault text is the system's message for the errno value, unlike the decoder's
                // own wording for bad data.
                EXPECT_EQ(got.fault, error == EIO ? "Input/output error" : "Is a directory");
                EXPECT_EQ(got.fault_offset, at);
                EXPECT_EQ(got.raw_bytes_read, at);
                EXPECT_TRUE(is_prefix(got.text, plain));
                // Plain text is held to an exact count: bytes already read to choose the format
                // must come out even when the next raw read fails.
                if (std::string(source.name) == "plain") { EXPECT_EQ(got.text.size(), at); }
                if (at == 0) { EXPECT_TRUE(got.text.empty()); }
                if (at == source.bytes.size()) { EXPECT_TRUE(got.text == plain); }  // all there, but the end unknown
            }
        }
    }
}

// ---------------------------------------------------------------------------
// UTF-16.

constexpr std::uint32_t replacement = 0xFFFD;

// The slow, obvious twin of the transcoder: all units first, then each
// character in turn.
Bytes slow_utf16_to_utf8(const Bytes& after_mark, bool big_endian) {
    std::vector<std::uint32_t> units;
    // Stops before an odd last byte, which is dealt with after the loop over the units.
    for (std::size_t i = 0; i + 1 < after_mark.size(); i += 2) {
        const std::uint32_t first = after_mark[i];
        const std::uint32_t second = after_mark[i + 1];
        units.push_back(big_endian ? first * 256 + second : second * 256 + first);
    }
    std::vector<std::uint32_t> characters;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        // A high surrogate joins only with a low one directly after it. Otherwise it alone is
        // replaced and the next unit is looked at afresh, so D800 D801 DC00 gives one replacement
        // and then a valid pair.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits. For D83D DE00 this is 0x10000 + 0x3D * 1024 + 0x200 =
            // 0x1F600.
            characters.push_back(0x10000 + (u - 0xD800) * 1024 + (units[i + 1] - 0xDC00));
            ++i;
        } else if (high || low) {
            characters.push_back(replacement);
        } else {
            characters.push_back(u);
        }
    }
    // The odd byte adds a replacement of its own, so a lone high surrogate followed by one gives
    // two in all.
    if (after_mark.size() % 2 == 1) characters.push_back(replacement);
    Bytes out;
    for (const std::uint32_t c : characters) {
        if (c <= 0x7F) {
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        // The number of bytes after the lead byte, which also selects the lead mark; entry 0 of
        // that table is unused because ASCII has already been handled.
        const int trailing = c <= 0x7FF ? 1 : c <= 0xFFFF ? 2 : 3;
        const std::uint32_t lead_marks[] = {0, 0xC0, 0xE0, 0xF0};
        // For 0x20AC there are two trailing bytes: the lead is 0xE0 + 2 = E2, and the loop adds
        // 0x80 + 2 = 82 and 0x80 + 0x2C = AC.
        out.push_back(static_cast<unsigned char>(lead_marks[trailing] + (c >> (6 * trailing))));
        for (int k = trailing - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(0x80 + ((c >> (6 * k)) % 64)));
    }
    return out;
}

// Units must fit in 16 bits, as higher bits are dropped. Surrogates go through as they are, so
// broken sequences can be built too.
Bytes units_to_bytes(const std::vector<std::uint32_t>& units, bool big_endian) {
    Bytes out;
    for (const std::uint32_t u : units) {
        const auto hi = static_cast<unsigned char>(u >> 8);
        const auto lo = static_cast<unsigned char>(u & 0xFF);
        out.push_back(big_endian ? hi : lo);
        out.push_back(big_endian ? lo : hi);
    }
    return out;
}

Bytes with_mark(const Bytes& after_mark, bool big_endian) {
    Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    out.insert(out.end(), after_mark.begin(), after_mark.end());
    return out;
}

// UTF-8 (valid, as the corpus is) to UTF-16 units.
std::vector<std::uint32_t> utf8_to_units(const Bytes& text) {
    std::vector<std::uint32_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = text[i];
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask removes the length bits of the lead byte: 0x7F shifted by 2, 3 or 4 leaves
        // 0x1F, 0x0F or 0x07. Input that ended inside a character would make the loop below read
        // past the end.
        std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) c = c * 64 + (text[i + static_cast<std::size_t>(k)] & 0x3Fu);
        i += static_cast<std::size_t>(length);
        if (c >= 0x10000) {
            // The reverse of the pair formula: 0x1F600 less 0x10000 is 0xF600, whose upper part
            // 0x3D gives D83D and whose lower ten bits 0x200 give DE00.
            units.push_back(0xD800 + ((c - 0x10000) >> 10));
            units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units.push_back(c);
        }
    }
    return units;
}

TEST(SourceDecoderUtf16, TableOfCasesInBothByteOrders) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> units;
        bool odd_last_byte;
        std::string utf8;
    };
    // Some literals are split after a hex escape, because a following letter from a to f would be
    // read as part of it. The nul case passes its length, since the string would otherwise end at
    // once.
    const std::vector<Case> cases = {
        {"mark only", {}, false, ""},
        {"ascii", {'1', '.', ' ', 'e', '4', ' ', 'e', '5'}, false, "1. e4 e5"},
        {"accented letters", {'R', 0xE9, 't', 'i', ' ', 0x141, 'o', 'd', 'z'}, false, "R\xC3\xA9ti \xC5\x81odz"},
        {"three-byte characters", {0x20AC, 0x2654, 0xFFFF}, false, "\xE2\x82\xAC\xE2\x99\x94\xEF\xBF\xBF"},
        {"a surrogate pair", {'a', 0xD83D, 0xDE00, 'b'}, false, "a\xF0\x9F\x98\x80" "b"},
        {"the last pair", {0xDBFF, 0xDFFF}, false, "\xF4\x8F\xBF\xBF"},
        {"a lone high surrogate before a letter", {0xD83D, 'x'}, false, "\xEF\xBF\xBDx"},
        {"a lone high surrogate at the end", {'x', 0xD800}, false, "x\xEF\xBF\xBD"},
        {"two high surrogates, then a low", {0xD800, 0xD801, 0xDC00}, false, "\xEF\xBF\xBD\xF0\x90\x90\x80"},
        {"a lone low surrogate", {'x', 0xDC00, 'y'}, false, "x\xEF\xBF\xBDy"},
        {"an odd last byte", {'x', 'y'}, true, "xy\xEF\xBF\xBD"},
        {"a mark and an odd byte", {}, true, "\xEF\xBF\xBD"},
        {"a high surrogate and an odd byte", {'x', 0xD800}, true, "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a second mark is text", {0xFEFF, 'a'}, false, "\xEF\xBB\xBF" "a"},
        {"a nul", {0, 'a'}, false, std::string("\0a", 2)},
    };
    for (const bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? " (big-endian)" : " (little-endian)"));
            Bytes after_mark = units_to_bytes(c.units, big);
            if (c.odd_last_byte) after_mark.push_back('z');
            const Bytes expected = bytes_of(c.utf8);
            // The twin is checked against the hand-written results first, because the random test
            // has nothing else to compare with.
            ASSERT_EQ(slow_utf16_to_utf8(after_mark, big), expected) << "the twin";
            // Pieces of 1 split the mark across raw reads; reads of 1 and 2
            // bytes split the characters across calls.
            for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1}, {3, 1}}) {
                for (const std::vector<std::size_t>& read_sizes :
                     {std::vector<std::size_t>{1}, {2}, {7}, {10000}, {2, 1, 3}}) {
                    const Outcome got = decode_bytes(with_mark(after_mark, big), read_sizes, pieces);
                    EXPECT_EQ(got.text, expected);
                    EXPECT_TRUE(got.utf16);
                    EXPECT_FALSE(got.failed);
                    // UTF-16 is reported apart from the compression format, so an unpacked UTF-16
                    // source still counts as plain.
                    EXPECT_EQ(got.format, Format::plain);
                }
            }
        }
    }
}

TEST(SourceDecoderUtf16, CorpusTextRoundTripsPlainAndCompressed) {
    const Bytes plain = corpus_file("lichess-export.pgn");
    for (const bool big : {false, true}) {
        const Bytes utf16 = with_mark(units_to_bytes(utf8_to_units(plain), big), big);
        // The packed sources hold UTF-16 inside, so the mark has to be looked for in the
        // decompressed bytes and not in the raw ones.
        std::vector<std::pair<const char*, Bytes>> sources = {{"plain", utf16}};
        for (const FormatCase& f : format_cases())
            if (f.available) sources.emplace_back(f.name, f.compress(utf16));
        for (const auto& [name, source] : sources) {
            SCOPED_TRACE(name);
            for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1}, {5, 4097}}) {
                const Outcome got = decode_bytes(source, {10000, 1, 7}, pieces);
                // The text went from UTF-8 to UTF-16 in the test and back in the decoder, so the
                // result must equal the file itself.
                EXPECT_TRUE(got.text == plain);
                EXPECT_TRUE(got.utf16);
                EXPECT_FALSE(got.failed) << got.fault;
            }
        }
    }
}

TEST(SourceDecoderUtf16, AFaultDeliversTheCharactersBeforeItAndDropsACutOne) {
    // 'a', 'b', a surrogate pair, 'c' in little-endian order after the mark.
    const Bytes source = with_mark(units_to_bytes({'a', 'b', 0xD83D, 0xDE00, 'c'}, false), false);
    struct Case {
        std::size_t fail_at;
        std::string text;
    };
    // The mark takes offsets 0 and 1, 'a' 2 and 3, 'b' 4 and 5, the pair 6 to 9, and 'c' 10 and
    // 11. Failing at 8 leaves half a pair, which is dropped, whereas a normal end there would give
    // a replacement. Failing at 1 leaves a single FF, which is no mark and passes as plain. At 12
    // all the text is out, but the end is still a failure.
    const std::vector<Case> cases = {
        {1, "\xFF"}, {2, ""}, {3, ""}, {4, "a"}, {5, "a"}, {6, "ab"}, {8, "ab"}, {9, "ab"},
        {10, "ab\xF0\x9F\x98\x80"}, {11, "ab\xF0\x9F\x98\x80"}, {12, "ab\xF0\x9F\x98\x80" "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_at);
        MemoryInput raw(source, {1});
        raw.fail_at(c.fail_at, EIO);
        const Outcome got = decode(raw, {10000});
        EXPECT_EQ(got.text, bytes_of(c.text));
        EXPECT_TRUE(got.failed);
        EXPECT_EQ(got.error_number, EIO);
        EXPECT_EQ(got.fault_offset, c.fail_at);
    }
}

TEST(SourceDecoderUtf16, AgreesWithItsSlowTwinOnRandomUnits) {
    // The fixed seed lets a failing round be repeated with the same standard library.
    std::mt19937 random(20240611);
    // Both bounds are included, so pick(0, 3) has four outcomes.
    const auto pick = [&](std::uint32_t from, std::uint32_t to) {
        return std::uniform_int_distribution<std::uint32_t>(from, to)(random);
    };
    for (int round = 0; round < 3000; ++round) {
        const bool big = pick(0, 1) == 1;
        // Each tenth round may have up to 20000 units, or 40000 bytes, so that long texts are
        // covered; the short ones keep 3000 rounds quick and hit the ends of the text often.
        std::vector<std::uint32_t> units(pick(0, round % 10 == 0 ? 20000 : 40));
        for (std::uint32_t& u : units) {
            // Cases 2 and 3 pick surrogates a third of the time, so valid pairs, lone halves and
            // wrong orders all turn up often, which evenly spread units would seldom give.
            switch (pick(0, 5)) {
            case 0: u = pick(0, 0x7F); break;
            case 1: u = pick(0x80, 0x7FF); break;
            case 2: u = pick(0xD800, 0xDBFF); break;
            case 3: u = pick(0xDC00, 0xDFFF); break;
            case 4: u = pick(0xE000, 0xFFFF); break;
            default: u = pick(0, 0xFFFF); break;
            }
        }
        Bytes after_mark = units_to_bytes(units, big);
        // About one round in four gets an odd last byte.
        if (pick(0, 3) == 0) after_mark.push_back(static_cast<unsigned char>(pick(0, 255)));
        std::vector<std::size_t> read_sizes(pick(1, 4));
        // One size in five is tiny, from 1 to 4 bytes, so that characters are split across calls;
        // none is 0, which decode would take for the end.
        for (std::size_t& size : read_sizes) size = pick(1, 5) == 1 ? pick(1, 4) : pick(1, 20000);
        // An empty list is possible and lets the raw input fill each request completely.
        std::vector<std::size_t> pieces(pick(0, 3));
        for (std::size_t& size : pieces) size = pick(1, 5000);
        const Outcome got = decode_bytes(with_mark(after_mark, big), read_sizes, pieces);
        // Stops at the first difference, and the message names the round to look at.
        ASSERT_EQ(got.text, slow_utf16_to_utf8(after_mark, big)) << "round " << round;
        ASSERT_FALSE(got.failed);
    }
}

}  // namespace
}  // namespace vortak
