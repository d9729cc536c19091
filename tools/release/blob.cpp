// Blob writing (streamed through zstd, flat memory) and blob checking.
#include "tools/release/blob.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/release/release_limits.h"
#include "update/chunker.h"
#include "update/file_io.h"
#include "update/limits.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

// Deleter for the decompression context in check_blob, so the context is freed on every one of its
// early returns.
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Appends the low bytes of value, least significant first, and drops any higher bits; for example,
// value 0x0102 with bytes 3 appends 02 01 00.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Receives compressed bytes and appends them to the .part file.
struct BlobOut {
  // The .part file that write_range opened; the compressors only ever append to it.
  update::FileHandle file;
  // Counts every requested byte, even from a failed write, but write_range checks ok after each
  // feed and returns before it copies this into zsize.
  std::uint64_t written = 0;
  bool ok = true;
  // After one short write, ok stays false and later writes do nothing, so one check of ok after
  // each feed catches a failure from any point in that feed.
  void write(const void* data, std::size_t size) {
    if (!ok || size == 0) return;
    ok = std::fwrite(data, 1, size, file.get()) == size;
    written += size;
  }
};

// Takes the file in pieces; last ends the frame. False on a compressor error.
class Compressor {
 public:
  virtual ~Compressor() = default;
  virtual bool feed(const char* data, std::size_t size, bool last, BlobOut& out) = 0;
};

#ifndef QX_RELEASE_STORE_ONLY
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxFree>;

// Contexts are kept for reuse (setting up level-19 tables costs more than
// compressing a small file). A shared pool, not thread_local: MinGW's
// thread_local destructors are not safe when worker threads end together.
class ContextPool {
 public:
  // Reuses a pooled context when there is one. The lock is released before a new context is
  // created, so creation does not block other threads. The result may be null, which
  // ZstdCompressor reports through ok().
  CCtxPtr take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        CCtxPtr c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    return CCtxPtr(ZSTD_createCCtx());
  }
  // A null context is not pooled. The pool grows only to the largest number of contexts that were
  // out at the same time.
  void give(CCtxPtr c) {
    if (!c) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(c));
  }

 private:
  std::mutex mutex_;
  std::vector<CCtxPtr> free_;
};

// A function-local static, built on first use; C++11 makes that first initialisation thread-safe
// across workers.
ContextPool& context_pool() {
  static ContextPool pool;
  return pool;
}

class ZstdCompressor final : public Compressor {
 public:
  // Pooled contexts keep the previous user's parameters, so the reset must come first. Setting the
  // content-size flag together with the pledged size puts the size into the frame header, and
  // check_blob compares it there. If the bytes fed do not add up to the pledge, compressStream2
  // reports an error, which becomes CompressFailed.
  ZstdCompressor(int level, int threads, std::uint64_t size)
      : owned_(context_pool().take()), cctx_(owned_.get()), out_(ZSTD_CStreamOutSize()) {
    ok_ = cctx_ != nullptr &&
          !ZSTD_isError(ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_and_parameters)) &&
          !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level)) &&
          !ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_contentSizeFlag, 1)) &&
          !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx_, size));
    // A build without threads says no; one thread then does it all.
    if (ok_ && threads > 1) ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, threads);
  }
  // Gives the context back even when setup failed; the reset in the next constructor clears
  // whatever state it holds.
  ~ZstdCompressor() override { context_pool().give(std::move(owned_)); }
  bool ok() const { return ok_; }
  // Each pass drains at most one output buffer into out. A middle piece ends once all its input is
  // consumed. The last piece loops until zstd reports nothing left to flush, so the frame epilogue
  // is written even for an empty final piece.
  bool feed(const char* data, std::size_t size, bool last, BlobOut& out) override {
    ZSTD_inBuffer in{data, size, 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{out_.data(), out_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx_, &o, &in, mode);
      if (ZSTD_isError(left)) return false;
      out.write(out_.data(), o.pos);
      if (last ? left == 0 : in.pos == in.size) return true;
    }
  }

 private:
  CCtxPtr owned_;
  // Raw pointer used for the calls; owned_ keeps ownership so the destructor can return the
  // context to the pool.
  ZSTD_CCtx* cctx_;
  // Staging buffer of zstd's recommended streaming output size, emptied into BlobOut after every
  // compressStream2 call.
  std::vector<char> out_;
  bool ok_ = false;
};
#endif

// Level 0, and builds whose zstd only decompresses: frames of raw blocks.
class StoredCompressor final : public Compressor {
 public:
  // size_ is the declared content size, written once into the frame header before any block.
  explicit StoredCompressor(std::uint64_t size) : size_(size) {}
  // Full blocks go out only while strictly more than one block is pending. For example, with 300
  // KiB pending and not last, two 128 KiB blocks go out and 44 KiB waits. With exactly 256 KiB and
  // last, one block goes out and the final 128 KiB carries the last flag. An empty file yields a
  // header and one empty last block.
  bool feed(const char* data, std::size_t size, bool last, BlobOut& out) override {
    if (!started_) {
      const std::string header = stored_frame_header(size_);
      out.write(header.data(), header.size());
      started_ = true;
    }
    pending_.insert(pending_.end(), data, data + size);
    std::size_t at = 0;
    // Hold back the tail until the end, so the final block carries the flag.
    while (pending_.size() - at > kStoredBlockBytes) {
      emit(pending_.data() + at, kStoredBlockBytes, false, out);
      at += kStoredBlockBytes;
    }
    if (last) {
      emit(pending_.data() + at, pending_.size() - at, true, out);
      at = pending_.size();
    }
    // Drops only the bytes already emitted; the held-back tail stays for the next feed.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

 private:
  // Each raw block is its 3-byte header followed by the bytes unchanged.
  static void emit(const char* data, std::size_t size, bool last, BlobOut& out) {
    const std::string block = stored_block_header(size, last);
    out.write(block.data(), block.size());
    out.write(data, size);
  }
  std::uint64_t size_;
  bool started_ = false;
  std::vector<char> pending_;
};

}  // namespace

bool compression_available() {
#ifdef QX_RELEASE_STORE_ONLY
  return false;
#else
  return true;
#endif
}

// Store-only builds report kStoreLevel, which is 0, as their highest level.
int max_compression_level() {
#ifdef QX_RELEASE_STORE_ONLY
  return kStoreLevel;
#else
  return ZSTD_maxCLevel();
#endif
}

std::string stored_frame_header(std::uint64_t content_size) {
  std::string out;
  put_le(out, ZSTD_MAGICNUMBER, 4);
  // Frame header descriptor: 8-byte content size, window descriptor present,
  // no checksum, no dictionary. Window 2^(10+7) = 128 KiB, one raw block.
  out += static_cast<char>(0xC0);
  out += static_cast<char>(7 << 3);
  // The 8 little-endian bytes that check_blob later compares with the expected file size.
  put_le(out, content_size, 8);
  return out;
}

// kStoredBlockBytes (2^17) fits easily in the 21 size bits. For example, a last block of 131072
// bytes gives (131072 << 3) | 1 = 0x100001, written as 01 00 10.
std::string stored_block_header(std::size_t block_size, bool last) {
  std::string out;
  // bit 0: last block; bits 1-2: type 0 (raw); bits 3-23: size.
  put_le(out, (static_cast<std::uint64_t>(block_size) << 3) | (last ? 1u : 0u), 3);
  return out;
}

// facts is reset first, so on a read error it keeps a partial size and an empty hash. The first
// short read ends the loop, and ferror then tells end of file from failure. on_bytes is called
// only for non-empty reads.
bool hash_file(const std::filesystem::path& file, FileFacts& facts, const BytesFn& on_bytes) {
  facts = FileFacts{};
  update::FileHandle in = update::open_for_reading(file);
  if (!in) return false;
  std::vector<char> buffer(kReadBytes);
  update::Sha256 h = update::sha256_begin();
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    update::sha256_update(h, buffer.data(), n);
    facts.size += n;
    if (n > 0 && on_bytes) on_bytes(n);
    if (n < buffer.size()) break;
  }
  if (std::ferror(in.get())) return false;
  facts.sha256 = update::to_hex(update::sha256_end(h));
  return true;
}

namespace {

// A 64-bit seek, so chunk offsets past the range of a 32-bit long still work.
bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// expected.size bytes from offset on; to_end: they must be the file's last.
BlobWrite write_range(const std::filesystem::path& file, std::uint64_t offset, bool to_end,
                      const FileFacts& expected, const std::filesystem::path& blob, int level,
                      [[maybe_unused]] int threads, const BytesFn& on_bytes, std::uint64_t& zsize) {
  zsize = 0;
  update::FileHandle in = update::open_for_reading(file);
  if (!in) return BlobWrite::ReadFailed;
  // Offset 0 needs no seek, since the file was just opened at its start.
  if (offset > 0 && !seek_to(in.get(), offset)) return BlobWrite::ReadFailed;
  std::filesystem::path part = blob;
  part += ".part";
  BlobOut out;
  out.file = update::open_for_writing(part);
  if (!out.file) return BlobWrite::WriteFailed;

  // Closes the .part file before removing it, so no partial blob is ever left beside the real one.
  auto fail = [&](BlobWrite why) {
    out.file.reset();
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return why;
  };

  std::unique_ptr<Compressor> compressor;
  // In a store-only build, any level other than kStoreLevel leaves compressor null, which gives
  // CompressFailed.
  if (level == kStoreLevel) {
    compressor = std::make_unique<StoredCompressor>(expected.size);
  } else {
#ifndef QX_RELEASE_STORE_ONLY
    auto zstd = std::make_unique<ZstdCompressor>(level, threads, expected.size);
    if (zstd->ok()) compressor = std::move(zstd);
#endif
  }
  if (!compressor) return fail(BlobWrite::CompressFailed);
  std::vector<char> buffer(kReadBytes);
  update::Sha256 h = update::sha256_begin();
  std::uint64_t fed = 0;
  for (;;) {
    // Never asks for more than what remains of expected.size, so a chunk read stops at its own
    // end. With expected.size 0, one pass reads nothing, feeds an empty last piece and stops.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), expected.size - fed));
    const std::size_t n = want == 0 ? 0 : std::fread(buffer.data(), 1, want, in.get());
    // A short read that is not a stream error means the file is now shorter than when it was
    // hashed.
    if (n < want) return fail(std::ferror(in.get()) ? BlobWrite::ReadFailed : BlobWrite::Changed);
    update::sha256_update(h, buffer.data(), n);
    fed += n;
    const bool last = fed == expected.size;
    if (!compressor->feed(buffer.data(), n, last, out)) return fail(BlobWrite::CompressFailed);
    if (!out.ok) return fail(BlobWrite::WriteFailed);
    if (n > 0 && on_bytes) on_bytes(n);
    if (last) break;
  }
  // A file that grew or whose bytes differ from what was hashed is not the
  // file the manifest will name.
  if ((to_end && std::fgetc(in.get()) != EOF) || update::to_hex(update::sha256_end(h)) != expected.sha256)
    return fail(BlobWrite::Changed);
  // The flush makes any buffered write error show up here rather than go unseen when the file
  // closes.
  if (std::fflush(out.file.get()) != 0) return fail(BlobWrite::WriteFailed);
  out.file.reset();
  std::error_code ec;
  // The rename publishes the blob only once it is whole; on failure, fail removes the .part file.
  std::filesystem::rename(part, blob, ec);
  if (ec) return fail(BlobWrite::WriteFailed);
  zsize = out.written;
  return BlobWrite::Ok;
}

}  // namespace

// Every byte feeds both the whole-file hash and ChunkStream, which hands back chunks in file
// order. A chunk's offset is therefore the sum of the sizes before it. finish emits the remaining
// tail and runs only when reading succeeded.
bool hash_file_chunks(const std::filesystem::path& file, FileFacts& facts,
                      std::vector<update::ManifestChunk>& chunks, const BytesFn& on_bytes) {
  facts = FileFacts{};
  chunks.clear();
  update::FileHandle in = update::open_for_reading(file);
  if (!in) return false;
  std::vector<char> buffer(kReadBytes);
  update::Sha256 h = update::sha256_begin();
  update::ChunkStream stream;
  const update::ChunkStream::ChunkFn take = [&](std::string_view chunk) {
    chunks.push_back({update::to_hex(update::sha256(chunk)), chunk.size(), 0});
  };
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    update::sha256_update(h, buffer.data(), n);
    stream.feed(buffer.data(), n, take);
    facts.size += n;
    if (n > 0 && on_bytes) on_bytes(n);
    if (n < buffer.size()) break;
  }
  if (std::ferror(in.get())) return false;
  stream.finish(take);
  facts.sha256 = update::to_hex(update::sha256_end(h));
  return true;
}

// to_end is true, so a file that grew after hashing gives Changed.
BlobWrite write_blob(const std::filesystem::path& file, const FileFacts& expected,
                     const std::filesystem::path& blob, int level, int threads,
                     const BytesFn& on_bytes, std::uint64_t& zsize) {
  return write_range(file, 0, true, expected, blob, level, threads, on_bytes, zsize);
}

// to_end is false because the file goes on past this chunk. Chunks are always compressed on a
// single thread.
BlobWrite write_chunk_blob(const std::filesystem::path& file, std::uint64_t offset,
                           const FileFacts& expected, const std::filesystem::path& blob, int level,
                           const BytesFn& on_bytes, std::uint64_t& zsize) {
  return write_range(file, offset, false, expected, blob, level, 1, on_bytes, zsize);
}

// Cheap checks come first (type, then on-disk size against zsize) before any decoding. The first
// read must hold a complete frame header. A skippable frame, a header needing more bytes, or a
// declared size other than size all give Damaged.
BlobCheck check_blob(const std::filesystem::path& blob, std::uint64_t size,
                     std::string_view sha256, std::uint64_t zsize, const ContentFn& on_content) {
  std::error_code ec;
  const auto status = std::filesystem::status(blob, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return BlobCheck::Missing;
  const std::uint64_t on_disk = std::filesystem::file_size(blob, ec);
  if (ec) return BlobCheck::Missing;
  if (on_disk != zsize) return BlobCheck::WrongSize;
  update::FileHandle in = update::open_for_reading(blob);
  if (!in) return BlobCheck::Missing;

  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<char> output(ZSTD_DStreamOutSize());
  std::size_t have = std::fread(input.data(), 1, input.size(), in.get());
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, input.data(), have) != 0 || header.frameType != ZSTD_frame ||
      header.frameContentSize != size)
    return BlobCheck::Damaged;

  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  // Files go up to 1 GiB, and a frame's window may be as large as its file.
  if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 30)))
    return BlobCheck::Damaged;
  update::Sha256 h = update::sha256_begin();
  std::uint64_t produced = 0;
  bool frame_done = false;
  // The outer loop refills the input buffer and the inner loop decodes it. Once zstd returns 0 the
  // frame is complete, and any further input byte marks the blob as Damaged.
  while (have > 0) {
    ZSTD_inBuffer zin{input.data(), have, 0};
    while (zin.pos < zin.size) {
      if (frame_done) return BlobCheck::Damaged;  // bytes after the one frame
      ZSTD_outBuffer zout{output.data(), output.size(), 0};
      const std::size_t ret = ZSTD_decompressStream(dctx.get(), &zout, &zin);
      if (ZSTD_isError(ret)) return BlobCheck::Damaged;
      produced += zout.pos;
      // Checked after every step, so an oversized stream stops before more of it is hashed or
      // passed on.
      if (produced > size) return BlobCheck::Damaged;
      update::sha256_update(h, output.data(), zout.pos);
      if (on_content) on_content(output.data(), zout.pos);
      if (ret == 0) {
        // Flush whatever the frame still holds before calling it done.
        frame_done = true;
      }
    }
    have = std::fread(input.data(), 1, input.size(), in.get());
  }
  // The decoder may still hold output after consuming all input.
  while (!frame_done) {
    ZSTD_inBuffer zin{nullptr, 0, 0};
    ZSTD_outBuffer zout{output.data(), output.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(dctx.get(), &zout, &zin);
    if (ZSTD_isError(ret) || zout.pos == 0) break;
    produced += zout.pos;
    if (produced > size) return BlobCheck::Damaged;
    update::sha256_update(h, output.data(), zout.pos);
    if (on_content) on_content(output.data(), zout.pos);
    if (ret == 0) frame_done = true;
  }
  // A blob is Ok only when exactly one complete frame decoded to exactly size bytes with the
  // expected hash and no read error occurred.
  if (!frame_done || std::ferror(in.get()) || produced != size ||
      update::to_hex(update::sha256_end(h)) != sha256)
    return BlobCheck::Damaged;
  return BlobCheck::Ok;
}

}  // namespace qx::release
