// Connections of the HTTP client: resolution on its own thread, the
// parallel non-blocking connect over every resolved address, buffered reads
// that wait only when nothing is there, whole writes, closing.
#include "net/connection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/http.h"
#include "net/limits.h"
#include "net/tls.h"

namespace qx::net {

namespace {

constexpr int kConnectTimeoutMs = kConnectSteps * kConnectStepMs;

std::atomic<ResolveFn> g_resolver{nullptr};

// What a resolver thread hands back; shared, so that a thread that is
// given up on can still finish into it.
struct Lookup {
  std::string host, port;
  ResolveFn fn = nullptr;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool started = false;  // a resolver thread took it up, at start_time
  Clock::time_point start_time{};
  bool done = false;
  bool ok = false;
  std::vector<platform::SocketAddress> addresses;
};

// One look-up per name and port for the life of the process: callers that
// ask while it runs wait for the same one, later ones take its answer. A
// look-up that failed or was given up on is forgotten, so the next caller
// asks anew.
struct LookupTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Lookup>> by_name;

  void forget(const std::string& key, const std::shared_ptr<Lookup>& lookup) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = by_name.find(key);
    if (it != by_name.end() && it->second == lookup) by_name.erase(it);
  }
};

LookupTable& lookup_table() {
  static LookupTable* table = new LookupTable;  // used by threads that outlive main
  return *table;
}

// Look-ups run on a few threads that live as long as the process. A thread
// per look-up, detached, is what this replaces: MinGW's winpthreads frees a
// detached thread's record twice when the thread ends before the detach
// lands, and the heap broke under Wine some installs later.
struct ResolverPool {
  std::mutex mutex;
  std::condition_variable work_cv;
  std::deque<std::shared_ptr<Lookup>> queue;
  std::vector<std::thread> threads;  // never joined: the pool is never freed
  std::size_t idle = 0;

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++idle;
      work_cv.wait(lock, [this] { return !queue.empty(); });
      --idle;
      std::shared_ptr<Lookup> job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      {
        std::lock_guard<std::mutex> start_lock(job->mutex);
        job->started = true;
        job->start_time = Clock::now();
      }
      job->done_cv.notify_all();
      std::vector<platform::SocketAddress> found;
      bool ok = job->fn(job->host, job->port, found);
      {
        std::lock_guard<std::mutex> done_lock(job->mutex);
        job->ok = ok;
        job->addresses = std::move(found);
        job->done = true;
      }
      job->done_cv.notify_all();
      job.reset();
      lock.lock();
    }
  }

  // False when no thread serves the queue and none can be started.
  bool submit(std::shared_ptr<Lookup> job) {
    std::lock_guard<std::mutex> lock(mutex);
    if (idle <= queue.size() && threads.size() < kResolverThreads) {
      try {
        threads.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        if (threads.empty()) return false;
      }
    }
    queue.push_back(std::move(job));
    work_cv.notify_one();
    return true;
  }
};

ResolverPool& resolver_pool() {
  static ResolverPool* pool = new ResolverPool;  // lives as long as its threads
  return *pool;
}

int ms_until(Clock::time_point now, Clock::time_point then) {
  if (then <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count();
  return ms > kStopCheckMs ? kStopCheckMs : static_cast<int>(ms) + 1;
}

NetTiming& timing_slot() {
  static NetTiming timing;
  return timing;
}

}  // namespace

NetTiming net_timing() { return timing_slot(); }
void set_net_timing_for_tests(const NetTiming& timing) { timing_slot() = timing; }

HttpConnection::~HttpConnection() { close_connection(*this); }

void close_connection(HttpConnection& c) {
  if (c.tls && c.tls_active) tls_close_notify(c);
  c.tls_active = false;
  c.tls.reset();
  c.socket.reset();
}

void set_resolver_for_tests(ResolveFn resolver) { g_resolver = resolver; }

bool resolve(const std::string& host, const std::string& port,
             std::vector<platform::SocketAddress>& out) {
  out.clear();
  ResolveFn fn = g_resolver.load();
  // An address written as digits needs no look-up, and no thread.
  if (!fn && platform::resolve_numeric(host, port, out)) return true;
  if (!fn) fn = platform::resolve_stream;
  const std::string key = host + '\n' + port;
  LookupTable& table = lookup_table();
  std::shared_ptr<Lookup> lookup;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    std::shared_ptr<Lookup>& slot = table.by_name[key];
    if (!slot || slot->fn != fn) {
      slot = std::make_shared<Lookup>();
      slot->host = host;
      slot->port = port;
      slot->fn = fn;
      fresh = true;
    }
    lookup = slot;
  }
  if (fresh && !resolver_pool().submit(lookup)) {
    table.forget(key, lookup);
    return fn(host, port, out);  // resolve here
  }
  // The time limit runs from the look-up's start, not from its wait in the
  // queue; a look-up still queued after the limit twice over is given up.
  const int timeout_ms = net_timing().resolve_timeout_ms;
  const Clock::time_point queued_limit = Clock::now() + std::chrono::milliseconds(2 * timeout_ms);
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done) {
    Clock::time_point now = Clock::now();
    Clock::time_point deadline =
        lookup->started ? lookup->start_time + std::chrono::milliseconds(timeout_ms) : queued_limit;
    if (network_stop_raised()) return false;
    if (now >= deadline) {
      lock.unlock();
      table.forget(key, lookup);
      return false;
    }
    lookup->done_cv.wait_for(lock, std::chrono::milliseconds(ms_until(now, deadline)));
  }
  if (!lookup->ok || lookup->addresses.empty()) {
    lock.unlock();
    table.forget(key, lookup);
    return false;
  }
  out = lookup->addresses;
  return true;
}

platform::Socket connect_first(const std::vector<platform::SocketAddress>& addresses) {
  std::vector<platform::Socket> pending;  // in address order
  for (const platform::SocketAddress& a : addresses) {
    platform::Socket s = platform::open_socket(a);
    if (!s.valid()) continue;
    if (platform::set_non_blocking(s, true) && platform::start_connect(s, a))
      pending.push_back(std::move(s));
  }
  platform::Socket winner;
  std::vector<const platform::Socket*> watched;
  std::vector<platform::ConnectState> states;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  while (!winner.valid()) {
    Clock::time_point now = Clock::now();
    if (pending.empty() || network_stop_raised() || now >= deadline) break;
    watched.clear();
    for (std::size_t i = 0; i < pending.size() && i < kConnectWatchMax; ++i)
      watched.push_back(&pending[i]);
    platform::wait_connect(watched, ms_until(now, deadline), states);
    std::vector<platform::Socket> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      platform::ConnectState st = i < states.size() ? states[i] : platform::ConnectState::Pending;
      if (st == platform::ConnectState::Failed) continue;  // closed as it goes
      if (st == platform::ConnectState::Connected && !winner.valid()) {
        winner = std::move(pending[i]);
        continue;
      }
      still.push_back(std::move(pending[i]));
    }
    pending.swap(still);
  }
  return winner;
}

bool open_connection(HttpConnection& c, const std::string& host, const std::string& port) {
  std::vector<platform::SocketAddress> addresses;
  if (platform::start_sockets() && resolve(host, port, addresses))
    c.socket = connect_first(addresses);
  if (!c.socket.valid()) return false;
  c.in.resize(kReceiveBufferBytes);
  c.in_begin = c.in_end = 0;
  return true;
}

void begin_phase(HttpConnection& c, int timeout_ms) {
  Clock::time_point now = Clock::now();
  c.window_start = now;
  c.window_bytes = 0;
  c.deadline = timeout_ms > 0 ? now + std::chrono::milliseconds(timeout_ms) : Clock::time_point::max();
}

void note_received(HttpConnection& c, std::size_t n) {
  c.window_bytes += n;
  // Enough for one window: the next window starts now.
  if (c.window_bytes >= net_timing().low_speed_bytes) {
    c.window_start = Clock::now();
    c.window_bytes = 0;
  }
}

ReadStatus wait_io(HttpConnection& c, bool for_write) {
  const NetTiming t = net_timing();
  for (;;) {
    if (network_stop_raised()) return ReadStatus::Stopped;
    Clock::time_point now = Clock::now();
    Clock::time_point window_end = c.window_start + std::chrono::milliseconds(t.low_speed_window_ms);
    Clock::time_point limit = std::min(window_end, c.deadline);
    if (now >= limit) return ReadStatus::TimedOut;
    switch (platform::wait_socket(c.socket, for_write, ms_until(now, limit))) {
      case platform::WaitStatus::Ready:
        return ReadStatus::Data;
      case platform::WaitStatus::Failed:
        return ReadStatus::Failed;
      case platform::WaitStatus::TimedOut:
        break;
    }
  }
}

std::string_view available(const HttpConnection& c) {
  return std::string_view(c.in.data() + c.in_begin, c.in_end - c.in_begin);
}

void consume(HttpConnection& c, std::size_t n) {
  c.in_begin += n;
  if (c.in_begin == c.in_end) c.in_begin = c.in_end = 0;
}

ReadStatus receive_more(HttpConnection& c) {
  if (network_stop_raised()) return ReadStatus::Stopped;
  // Room at the end: move the unread rest to the front, or grow (callers
  // bound what they leave unread, so growing stays rare and bounded).
  if (c.in_end == c.in.size()) {
    if (c.in_begin > 0) {
      std::memmove(c.in.data(), c.in.data() + c.in_begin, c.in_end - c.in_begin);
      c.in_end -= c.in_begin;
      c.in_begin = 0;
    } else {
      c.in.resize(std::max<std::size_t>(c.in.size() * 2, kReceiveBufferBytes));
    }
  }
  for (;;) {
    std::size_t got = 0;
    TransportStatus s;
    if (c.tls) {
      s = tls_read(c, c.in.data() + c.in_end, c.in.size() - c.in_end, got);
    } else {
      switch (platform::receive_now(c.socket, c.in.data() + c.in_end, c.in.size() - c.in_end, got)) {
        case platform::IoStatus::Done:
          note_received(c, got);
          s = TransportStatus::Data;
          break;
        case platform::IoStatus::Empty:
          s = TransportStatus::WantRead;
          break;
        case platform::IoStatus::Closed:
          s = TransportStatus::Closed;
          break;
        default:
          s = TransportStatus::Failed;
      }
    }
    switch (s) {
      case TransportStatus::Data:
        c.in_end += got;
        return ReadStatus::Data;
      case TransportStatus::Closed:
        return ReadStatus::Closed;
      case TransportStatus::Failed:
        return ReadStatus::Failed;
      case TransportStatus::WantRead:
      case TransportStatus::WantWrite: {
        ReadStatus w = wait_io(c, s == TransportStatus::WantWrite);
        if (w != ReadStatus::Data) return w;
        break;
      }
    }
  }
}

bool write_all(HttpConnection& c, std::string_view data) {
  while (!data.empty()) {
    std::size_t sent = 0;
    TransportStatus s;
    if (c.tls) {
      s = tls_write(c, data, sent);
    } else {
      switch (platform::send_now(c.socket, data.data(), data.size(), sent)) {
        case platform::IoStatus::Done:
          s = TransportStatus::Data;
          break;
        case platform::IoStatus::Empty:
          s = TransportStatus::WantWrite;
          break;
        default:
          s = TransportStatus::Failed;
      }
    }
    if (s == TransportStatus::Data) {
      data.remove_prefix(sent);
    } else if (s == TransportStatus::WantRead || s == TransportStatus::WantWrite) {
      if (wait_io(c, s == TransportStatus::WantWrite) != ReadStatus::Data) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace qx::net
