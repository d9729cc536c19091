// The streaming form of the download callback: the body is handed to a sink
// piece by piece as it arrives instead of being gathered in memory, so a
// download costs one reused buffer however large the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "update/fetch.h"

namespace qx {

// Takes the next piece of the body; false stops the download (the fetch then
// fails, and the sink's owner knows why).
using BodySink = std::function<bool(const char* data, std::size_t n)>;

// fetch(url, byte limit, sink, error out, progress, then) -> the whole body
// arrived and the sink took every piece. `then` is the URL the same thread
// fetches next (empty when none): a hint a fetch may use to ask for it
// early. Called from several threads at once.
using StreamFetchFn =
    std::function<bool(const std::string& url, std::uint64_t limit, const BodySink& sink, std::string& error,
                       const ProgressFn& progress, const std::string& then)>;

// fetch(url, from, limit, sink, error out, progress) -> the body's bytes
// from `from` on reached the sink: the rest of a download that was cut.
// `limit` bounds the whole body, and progress counts bytes of the whole
// body (`from` included). Called from several threads at once.
using RangeFetchFn = std::function<bool(const std::string& url, std::uint64_t from, std::uint64_t limit,
                                        const BodySink& sink, std::string& error, const ProgressFn& progress)>;

// A streaming fetch over a whole-body one, for callers that only have the
// latter: the body is fetched into memory and then handed over in one piece.
StreamFetchFn stream_over(FetchFn fetch);

}  // namespace qx
