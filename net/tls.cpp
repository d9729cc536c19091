// TLS over Mbed TLS. The settings (generator, trust anchors, client
// configuration) are built once per process and then shared read-only;
// each connection gets its own SSL context over the library's own socket
// functions, which use the configured read time-out.
#include "net/tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include <cstring>

#include "net/limits.h"
#include "platform/trust_store.h"
#include "platform/whole_file.h"

namespace qx::net {

struct TlsSession {
  mbedtls_ssl_context ssl;
  mbedtls_net_context net;  // borrows the connection's socket; never closes it

  TlsSession() {
    mbedtls_ssl_init(&ssl);
    mbedtls_net_init(&net);
  }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession() { mbedtls_ssl_free(&ssl); }
};

void TlsSessionFree::operator()(TlsSession* session) const { delete session; }

namespace {

constexpr char kPersonalisation[] = "Quorvex setup TLS";
constexpr char kPemMarker[] = "-----BEGIN CERTIFICATE-----";

struct TlsSettings {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context generator;
  mbedtls_x509_crt trusted;
  mbedtls_ssl_config config;
  bool ready = false;
};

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
  mbedtls_ssl_conf_read_timeout(&s.config, static_cast<std::uint32_t>(kReadTimeoutMs));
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

bool again(int ret) {
  return ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE;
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
  s.net.fd = static_cast<int>(c.socket.native());
  mbedtls_ssl_set_bio(&s.ssl, &s.net, mbedtls_net_send, mbedtls_net_recv,
                      mbedtls_net_recv_timeout);
  c.tls_active = true;
  int ret;
  do ret = mbedtls_ssl_handshake(&s.ssl);
  while (again(ret));
  if (ret != 0) {
    error = "cannot open a secure connection to " + host;
    return false;
  }
  return true;
}

ReadStatus tls_read(TlsSession& s, char* buffer, std::size_t capacity, std::size_t& received) {
  received = 0;
  for (;;) {
    int ret = mbedtls_ssl_read(&s.ssl, reinterpret_cast<unsigned char*>(buffer), capacity);
    if (ret > 0) {
      received = static_cast<std::size_t>(ret);
      return ReadStatus::Data;
    }
    if (ret == 0 || ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return ReadStatus::Closed;
    if (again(ret) || ret == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) continue;
    return ReadStatus::Failed;
  }
}

bool tls_write_all(TlsSession& s, std::string_view data) {
  while (!data.empty()) {
    int ret = mbedtls_ssl_write(&s.ssl, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
    if (ret > 0) {
      data.remove_prefix(static_cast<std::size_t>(ret));
    } else if (!again(ret) && ret != MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) {
      return false;
    }
  }
  return true;
}

void tls_close_notify(TlsSession& s) { (void)mbedtls_ssl_close_notify(&s.ssl); }

}  // namespace qx::net
