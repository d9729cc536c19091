// A streaming fetch built over a whole-body fetch.
#include "update/fetch_stream.h"

#include <utility>

#include "platform/stop_flag.h"

namespace qx {

StreamFetchFn stream_over(FetchFn fetch) {
  return [fetch = std::move(fetch)](const std::string& url, std::uint64_t limit, const BodySink& sink,
                                    std::string& error, const ProgressFn& progress, const std::string&) {
    std::string body;
    if (!fetch(url, limit, body, error, progress)) return false;
    if (body.empty() || sink(body.data(), body.size())) return true;
    error = platform::kStoppedMessage;  // the sink's owner knows the real reason
    return false;
  };
}

}  // namespace qx
