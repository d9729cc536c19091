// TLS over Mbed TLS. The settings (generator, trust anchors, client
// configuration) are built once per process and then shared read-only;
// each connection gets its own SSL context over non-blocking transport
// functions of our own: records are cut from the connection's large receive
// buffer, and every wait goes through the connection's limits.
#include "net/tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/limits.h"
#include "platform/trust_store.h"
#include "platform/whole_file.h"

namespace qx::net {

struct TlsSession {
  mbedtls_ssl_context ssl;

  TlsSession() { mbedtls_ssl_init(&ssl); }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession() { mbedtls_ssl_free(&ssl); }
};

void TlsSessionFree::operator()(TlsSession* session) const { delete session; }

namespace {

constexpr char kPersonalisation[] = "Quorvex setup TLS";
constexpr char kPemMarker[] = "-----BEGIN CERTIFICATE-----";

// Measured with Mbed TLS 3.6 on the machines we build on (bench/net/
// cipher_bench, one core, 16 KiB records): ChaCha20-Poly1305 decrypts at
// about 159 MB/s, AES-128-GCM at 93 MB/s, so its suites are offered first;
// the server still picks.
constexpr std::string_view kPreferredCipher = "CHACHA20-POLY1305";

// Records one tls_read may go through (empty ones, alerts) before it gives up.
constexpr int kTlsReadPasses = 4096;

struct TlsSettings {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context generator;
  mbedtls_x509_crt trusted;
  mbedtls_ssl_config config;
  std::vector<int> suites;  // 0-terminated, as the configuration keeps a pointer
  bool ready = false;
};

// The library's default list, in its order, with the preferred cipher's
// suites moved to the front.
std::vector<int> suite_order() {
  std::vector<int> first, rest;
  for (const int* id = mbedtls_ssl_list_ciphersuites(); *id != 0; ++id) {
    const char* name = mbedtls_ssl_get_ciphersuite_name(*id);
    bool preferred = name && std::string_view(name).find(kPreferredCipher) != std::string_view::npos;
    (preferred ? first : rest).push_back(*id);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  first.push_back(0);
  return first;
}

std::size_t chain_length(const mbedtls_x509_crt& chain) {
  std::size_t n = 0;
  for (const mbedtls_x509_crt* c = &chain; c && c->raw.len != 0; c = c->next) ++n;
  return n;
}

// PEM must reach the parser with its terminating NUL; DER as it is.
int parse_certificates(mbedtls_x509_crt& chain, std::string bytes) {
  if (bytes.find(kPemMarker) != std::string::npos) bytes.push_back('\0');
  return mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size());
}

void set_up(TlsSettings& s) {
  (void)psa_crypto_init();
  mbedtls_entropy_init(&s.entropy);
  mbedtls_ctr_drbg_init(&s.generator);
  mbedtls_x509_crt_init(&s.trusted);
  mbedtls_ssl_config_init(&s.config);
  if (mbedtls_ctr_drbg_seed(&s.generator, mbedtls_entropy_func, &s.entropy,
                            reinterpret_cast<const unsigned char*>(kPersonalisation),
                            sizeof kPersonalisation - 1) != 0)
    return;

  std::size_t count = 0;
  platform::TrustAnchors system;
  platform::read_system_roots(system);
  for (const std::string& der : system.der) {
    if (mbedtls_x509_crt_parse_der(&s.trusted, reinterpret_cast<const unsigned char*>(der.data()),
                                   der.size()) == 0)
      ++count;
  }
  if (!system.pem.empty()) {
    std::size_t before = chain_length(s.trusted);
    parse_certificates(s.trusted, std::move(system.pem));
    count += chain_length(s.trusted) - before;
  }

  // Read here rather than by the library's file parser, which opens names
  // through the narrow code page.
  std::string path, bytes;
  if (platform::environment_value("QX_UPDATE_CA_FILE", path) && !path.empty() &&
      platform::read_whole_file(path, bytes) && parse_certificates(s.trusted, std::move(bytes)) >= 0)
    ++count;
  if (count == 0) return;

  if (mbedtls_ssl_config_defaults(&s.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0)
    return;
  mbedtls_ssl_conf_min_tls_version(&s.config, MBEDTLS_SSL_VERSION_TLS1_2);
  mbedtls_ssl_conf_max_tls_version(&s.config, MBEDTLS_SSL_VERSION_TLS1_3);
  mbedtls_ssl_conf_authmode(&s.config, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(&s.config, &s.trusted, nullptr);
  mbedtls_ssl_conf_rng(&s.config, mbedtls_ctr_drbg_random, &s.generator);
  s.suites = suite_order();
  mbedtls_ssl_conf_ciphersuites(&s.config, s.suites.data());
  s.ready = true;
}

// Built on first use, under the once-only guard of a function-local static,
// and kept for the life of the process.
const TlsSettings& tls_settings() {
  static const TlsSettings* settings = [] {
    auto* s = new TlsSettings;
    set_up(*s);
    return s;
  }();
  return *settings;
}

// The transport under the library: never waits; "want" results make the
// caller wait through the connection's limits.
int send_bytes(void* context, const unsigned char* data, std::size_t size) {
  auto& c = *static_cast<HttpConnection*>(context);
  std::size_t sent = 0;
  switch (platform::send_now(c.socket, reinterpret_cast<const char*>(data), size, sent)) {
    case platform::IoStatus::Done:
      return static_cast<int>(sent);
    case platform::IoStatus::Empty:
      return MBEDTLS_ERR_SSL_WANT_WRITE;
    default:
      return MBEDTLS_ERR_NET_SEND_FAILED;
  }
}

int receive_bytes(void* context, unsigned char* data, std::size_t size) {
  auto& c = *static_cast<HttpConnection*>(context);
  if (c.wire_begin == c.wire_end) {
    c.wire_begin = c.wire_end = 0;
    std::size_t got = 0;
    switch (platform::receive_now(c.socket, c.wire.data(), c.wire.size(), got)) {
      case platform::IoStatus::Done:
        note_received(c, got);
        c.wire_end = got;
        break;
      case platform::IoStatus::Empty:
        return MBEDTLS_ERR_SSL_WANT_READ;
      case platform::IoStatus::Closed:
        c.wire_closed = true;
        return 0;
      default:
        return MBEDTLS_ERR_NET_RECV_FAILED;
    }
  }
  std::size_t n = std::min(size, c.wire_end - c.wire_begin);
  std::memcpy(data, c.wire.data() + c.wire_begin, n);
  c.wire_begin += n;
  return static_cast<int>(n);
}

TransportStatus status_of(int ret) {
  if (ret == MBEDTLS_ERR_SSL_WANT_READ) return TransportStatus::WantRead;
  if (ret == MBEDTLS_ERR_SSL_WANT_WRITE) return TransportStatus::WantWrite;
  return TransportStatus::Failed;
}

}  // namespace

bool secure_connection(HttpConnection& c, const std::string& host, std::string& error) {
  const TlsSettings& settings = tls_settings();
  if (!settings.ready) {
    error = "no certificates to check " + host + " with";
    return false;
  }
  c.tls.reset(new TlsSession);
  TlsSession& s = *c.tls;
  if (mbedtls_ssl_setup(&s.ssl, &settings.config) != 0 ||
      mbedtls_ssl_set_hostname(&s.ssl, host.c_str()) != 0) {
    error = "TLS setup failed";
    return false;
  }
  c.wire.resize(kReceiveBufferBytes);
  c.wire_begin = c.wire_end = 0;
  c.wire_closed = false;
  mbedtls_ssl_set_bio(&s.ssl, &c, send_bytes, receive_bytes, nullptr);
  c.tls_active = true;
  begin_phase(c, net_timing().handshake_timeout_ms);
  for (;;) {
    int ret = mbedtls_ssl_handshake(&s.ssl);
    if (ret == 0) return true;
    TransportStatus st = status_of(ret);
    ReadStatus w = st == TransportStatus::Failed ? ReadStatus::Failed
                                                 : wait_io(c, st == TransportStatus::WantWrite);
    if (w != ReadStatus::Data) {
      error = w == ReadStatus::Stopped ? "stopped" : "cannot open a secure connection to " + host;
      return false;
    }
  }
}

TransportStatus tls_read(HttpConnection& c, char* buffer, std::size_t capacity,
                         std::size_t& received) {
  received = 0;
  // Each pass consumes a record; the bound only guards against a library
  // that would report a wait forever with bytes still at hand.
  for (int pass = 0; pass < kTlsReadPasses; ++pass) {
    int ret = mbedtls_ssl_read(&c.tls->ssl, reinterpret_cast<unsigned char*>(buffer), capacity);
    if (ret > 0) {
      received = static_cast<std::size_t>(ret);
      return TransportStatus::Data;
    }
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return TransportStatus::Closed;
    // 0 is the stream's end, or empty application-data records (legal, and
    // two in a row read as 0): only the first ends anything.
    if (ret == 0) {
      if (c.wire_closed) return TransportStatus::Closed;
      continue;
    }
    if (ret == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) continue;
    // After a warning alert the library asks for more although the next
    // records may already be in our buffer: read them before any wait.
    if (ret == MBEDTLS_ERR_SSL_WANT_READ &&
        (c.wire_begin < c.wire_end || mbedtls_ssl_check_pending(&c.tls->ssl)))
      continue;
    return status_of(ret);
  }
  return TransportStatus::Failed;
}

TransportStatus tls_write(HttpConnection& c, std::string_view data, std::size_t& sent) {
  sent = 0;
  for (;;) {
    int ret = mbedtls_ssl_write(&c.tls->ssl, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
    if (ret > 0) {
      sent = static_cast<std::size_t>(ret);
      return TransportStatus::Data;
    }
    if (ret == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) continue;
    return status_of(ret);
  }
}

void tls_close_notify(HttpConnection& c) { (void)mbedtls_ssl_close_notify(&c.tls->ssl); }

std::string offered_cipher_suites() {
  std::string out;
  for (int id : tls_settings().suites) {
    if (id == 0) break;
    const char* name = mbedtls_ssl_get_ciphersuite_name(id);
    if (!out.empty()) out += ' ';
    out += name ? name : "?";
  }
  return out;
}

}  // namespace qx::net
