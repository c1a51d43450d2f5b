// The compressors of the tests, from the libraries' own APIs: each makes
// one stream of the format, as its command-line program would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if VORTAK_HAVE_ZLIB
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
#endif

namespace vortak::test_support {

using Bytes = std::vector<unsigned char>;

#if VORTAK_HAVE_ZLIB
inline Bytes gzip_compress(const Bytes& plain) {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own: 16
    // + 15 = 31.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after deflateInit2 because it depends on the stream's settings. With
    // that much room one deflate call with Z_FINISH can end the stream.
    Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 64);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
#endif

#if VORTAK_HAVE_BZIP2
// Blocks of 100 kB, so that a corpus file makes several.
inline Bytes bzip2_compress(const Bytes& plain) {
    // data() of an empty vector may be null and bzlib refuses a null source, so empty input points
    // here with a length of 0.
    char nothing = 0;
    // bzlib asks for room of 1% more than the input plus 600 bytes: 1000 bytes of input get 1000 +
    // 10 + 600 = 1610.
    Bytes out(plain.size() + plain.size() / 100 + 600);
    // Goes in as the room available and comes back as the number of bytes written.
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                       plain.empty() ? &nothing : const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                       static_cast<unsigned>(plain.size()), 1, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}
#endif

#if VORTAK_HAVE_LZMA
inline Bytes xz_compress(const Bytes& plain) {
    Bytes out(lzma_stream_buffer_bound(plain.size()));
    // The encoder writes from this offset and moves it on, so it has to start at 0 and ends as the
    // size of the stream.
    std::size_t length = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, plain.data(), plain.size(), out.data(), &length,
                                      out.size()),
              LZMA_OK);
    out.resize(length);
    return out;
}
#endif

#if VORTAK_HAVE_ZSTD
// With the content checksum, as the zstd program writes it.
inline Bytes zstd_compress(const Bytes& plain) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    Bytes out(ZSTD_compressBound(plain.size()));
    const std::size_t length = ZSTD_compress2(c, out.data(), out.size(), plain.data(), plain.size());
    EXPECT_FALSE(ZSTD_isError(length));
    ZSTD_freeCCtx(c);
    // On failure length holds an error code, a huge size_t that must not reach resize; the caller
    // then gets an empty stream.
    out.resize(ZSTD_isError(length) ? 0 : length);
    return out;
}
#endif

}  // namespace vortak::test_support
