// Streaming staging of one blob: frame headers checked as they arrive,
// ZSTD_decompressStream into the worker's buffer, SHA-256 and file writes
// as the content comes out.
#include "update/blob_stream.h"

#include <zstd.h>

#include <cstring>
#include <new>

#include "platform/file_ops.h"
#include "platform/utf8.h"
#include "update/file_io.h"
#include "update/limits.h"

namespace qx::update {
BlobStager::BlobStager()
    : dctx_(ZSTD_createDCtx()), out_(new (std::nothrow) char[kStageWriteBytes]) {}

BlobStager::~BlobStager() { ZSTD_freeDCtx(dctx_); }

bool BlobStager::usable() const { return dctx_ != nullptr && out_ != nullptr; }

bool BlobStager::begin(const ManifestFile& file, const std::filesystem::path& target,
                       platform::FolderCache& folders, Failure& error) {
  close_kept();
  file_ = &file;
  places_.clear();
  target_ = target;
  part_ = target;
  part_ += ".part";
  restart();
  if (!folders.ensure(target.parent_path()) || !writer_.open(part_, file.size)) {
    return write_failed(error, writer_.out_of_space(), target);
  }
  return true;
}

void BlobStager::begin_chunk(const std::string& path, const std::filesystem::path& target, const ManifestChunk& chunk,
                             std::vector<ChunkPlace> places) {
  close_kept();
  chunk_.path = path;
  chunk_.size = chunk.size;
  chunk_.zsize = chunk.zsize;
  chunk_.sha256 = chunk.sha256;
  file_ = &chunk_;
  places_ = std::move(places);
  target_ = target;
  part_.clear();
  restart();
}

void BlobStager::restart() {
  fill_ = 0;
  received_ = produced_ = declared_ = written_ = 0;
  at_frame_start_ = true;
  saw_frame_ = false;
  header_size_ = 0;
  failure_ = Failure{};
  hash_ = sha256_begin();
  ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
}

std::uint64_t BlobStager::resume_from(const std::filesystem::path& partial, platform::FolderCache& folders) {
  close_kept();
  kept_path_ = partial;
  std::filesystem::path earlier = partial;
  earlier += ".old";
  const bool had = platform::rename_path(partial, earlier, true, platform::Flush::No);
  // Never given a size first: after a kill, its size is what arrived.
  keeping_ = folders.ensure(partial.parent_path()) && kept_.open(partial, 0);
  if (!had) return 0;
  bool replayed = false;
  if (keeping_) {
    // Fed as if it came from the network, and so copied into the new file.
    FileHandle in = open_for_reading(earlier);
    std::vector<char> buffer(kHashReadBytes);
    for (bool more = static_cast<bool>(in); more;) {
      const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
      if (got > 0 && !feed(buffer.data(), got)) break;
      more = got == buffer.size();
      replayed = !more && !std::ferror(in.get());
    }
  }
  platform::remove_file(earlier);
  // What is kept is always less than the blob: the last byte would have finished it.
  if (replayed && failure_.kind == FailureKind::None && received_ > 0 && received_ < file_->zsize) return received_;
  // Not usable: the blob starts afresh, its target and the kept file emptied.
  restart();
  writer_.close();
  if (!writer_.open(part_, file_->size)) fail_write(writer_.out_of_space());
  drop_kept();
  kept_path_ = partial;
  keeping_ = kept_.open(partial, 0);
  return 0;
}

void BlobStager::close_kept() {
  if (keeping_) kept_.close();
  keeping_ = false;
}

void BlobStager::drop_kept() {
  close_kept();
  if (!kept_path_.empty()) platform::remove_file(kept_path_);
  kept_path_.clear();
}

bool BlobStager::fail(FailureKind kind, const std::string& message) {
  if (failure_.kind == FailureKind::None) failure_.fail(kind, message);
  writer_.close();
  return false;
}

bool BlobStager::fail_write(bool out_of_space) {
  Failure why;
  write_failed(why, out_of_space, target_);
  return fail(why.kind, why.message);
}

bool BlobStager::not_its_size() {
  return fail(FailureKind::DamagedBlob, "the download of " + file_->path + " is not its size");
}

bool BlobStager::damaged() {
  return fail(FailureKind::DamagedBlob, "the download of " + file_->path + " is damaged");
}

bool BlobStager::feed(const char* data, std::size_t n) {
  if (failure_.kind != FailureKind::None) return false;
  received_ += n;
  if (received_ > file_->zsize) return not_its_size();
  // Only a help for a later run: a refused write just ends the keeping.
  if (keeping_ && !kept_.write(data, n)) drop_kept();
  for (;;) {
    if (at_frame_start_) {
      // A frame may start only once its header shows a content size that
      // keeps the file within its declared size.
      const std::size_t take = std::min(n, kFrameHeaderMaxBytes - header_size_);
      std::memcpy(header_ + header_size_, data, take);
      data += take;
      n -= take;
      header_size_ += take;
      if (header_size_ == 0) return true;
      const unsigned long long size = ZSTD_getFrameContentSize(header_, header_size_);
      if (size == ZSTD_CONTENTSIZE_ERROR) {
        if (header_size_ < kFrameHeaderMaxBytes) return true;  // more header to come (or damaged: see finish)
        return damaged();
      }
      if (size == ZSTD_CONTENTSIZE_UNKNOWN || size > file_->size - declared_) return damaged();
      declared_ += size;
      saw_frame_ = true;
      at_frame_start_ = false;
      std::size_t used = 0;
      if (!decode(header_, header_size_, used)) return false;
      // A frame that ended inside the gathered bytes: the rest starts the next.
      std::memmove(header_, header_ + used, header_size_ - used);
      header_size_ -= used;
      if (at_frame_start_) continue;
    }
    if (n == 0) return true;
    std::size_t used = 0;
    if (!decode(data, n, used)) return false;
    data += used;
    n -= used;
  }
}

// Runs the input through the decoder until it is used up or a frame ends.
bool BlobStager::decode(const char* data, std::size_t n, std::size_t& used) {
  ZSTD_inBuffer in{data, n, 0};
  for (;;) {
    ZSTD_outBuffer out{out_.get() + fill_, kStageWriteBytes - fill_, 0};
    const std::size_t r = ZSTD_decompressStream(dctx_, &out, &in);
    if (ZSTD_isError(r)) return damaged();
    if (out.pos > 0) {
      // The file's size bounds the output: decoding stops right there.
      if (out.pos > file_->size - produced_) return damaged();
      sha256_update(hash_, out_.get() + fill_, out.pos);
      produced_ += out.pos;
      fill_ += out.pos;
      if (fill_ == kStageWriteBytes && !flush()) return false;
    }
    if (r == 0) {
      at_frame_start_ = true;
      break;
    }
    // Stop when the input is used up and the decoder has nothing held back.
    if (in.pos == in.size && out.pos < out.size) break;
  }
  used = in.pos;
  return true;
}

bool BlobStager::flush() {
  if (fill_ == 0) return true;
  if (places_.empty()) {
    if (!writer_.write(out_.get(), fill_)) return fail_write(writer_.out_of_space());
  } else {
    for (const ChunkPlace& p : places_) {
      const bool ok = p.from == ChunkPlace::kFirstPlace
                          ? p.file->write(p.offset + written_, out_.get(), fill_)
                          : p.file->write_again(p.offset + written_, p.from + written_, out_.get(), fill_);
      if (!ok) return fail_write(p.file->out().out_of_space());
    }
  }
  written_ += fill_;
  fill_ = 0;
  return true;
}

bool BlobStager::finish(Failure& error) {
  const bool ok = finish_blob(error);
  // Whole and checked, or bad: nothing of it is worth keeping. A staged file
  // that could not be written keeps the blob for the next run.
  if (ok || failure_.kind == FailureKind::DamagedBlob) {
    drop_kept();
  } else {
    close_kept();
  }
  return ok;
}

bool BlobStager::finish_blob(Failure& error) {
  // The first failure found is the reason.
  const auto refuse = [&] {
    error = failure_;
    return false;
  };
  if (failure_.kind != FailureKind::None) return refuse();
  if (received_ != file_->zsize) return not_its_size() || refuse();
  // Every frame complete, the content exactly its size and hash.
  if (!saw_frame_ || !at_frame_start_ || header_size_ != 0 || declared_ != file_->size || produced_ != file_->size ||
      to_hex(sha256_end(hash_)) != file_->sha256) {
    return damaged() || refuse();
  }
  if (!flush()) return refuse();
  if (!places_.empty()) return true;  // the whole file is checked and placed later
  // On disk before staging says it is complete, so that a release applied
  // later survives a power cut too.
  if (!writer_.close_as(target_, platform::Flush::Batched)) {
    return fail_write(writer_.out_of_space()) || refuse();
  }
  return true;
}

void BlobStager::abandon() {
  if (failure_.kind == FailureKind::DamagedBlob) {
    drop_kept();
  } else {
    close_kept();
  }
  writer_.close();
  file_ = nullptr;
}

}  // namespace qx::update
