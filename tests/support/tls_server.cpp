// The TLS server side of a scripted connection (see the header).
#include "tests/support/tls_server.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include "platform/whole_file.h"

namespace qx::test {

// One connection's Mbed TLS contexts plus the state its I/O callbacks need. The callbacks get a
// pointer to this struct as their context, so it must keep one address while the ssl context
// lives; the class holds it through a unique_ptr for that reason.
struct TlsServerConnection::State {
  ServerConnection* connection = nullptr;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context generator;
  mbedtls_x509_crt certificate;
  mbedtls_pk_context key;
  mbedtls_ssl_config config;
  mbedtls_ssl_context ssl;
  // Set only when every setup step succeeded; otherwise handshake() returns false at once and no
  // TLS call is made.
  bool ready = false;
  // While true, send_bytes appends encrypted bytes to held instead of sending them; release()
  // clears it and sends held in one call.
  bool holding = false;
  std::string held;
  std::string pending;  // decrypted bytes past the last request

  // Every context is initialised before any setup step can fail, so the destructor may free all of
  // them wherever the constructor stopped.
  State() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&generator);
    mbedtls_x509_crt_init(&certificate);
    mbedtls_pk_init(&key);
    mbedtls_ssl_config_init(&config);
    mbedtls_ssl_init(&ssl);
  }
  // Freed in reverse order of setup: ssl points into config, and config points at the certificate,
  // the key and the generator.
  ~State() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&certificate);
    mbedtls_ctr_drbg_free(&generator);
    mbedtls_entropy_free(&entropy);
  }
};

namespace {

// Mbed TLS send callback. While holding, it reports the whole size as written, so the library
// treats the record as sent although the bytes only wait in held.
int send_bytes(void* context, const unsigned char* data, std::size_t size) {
  auto& s = *static_cast<TlsServerConnection::State*>(context);
  if (s.holding) {
    s.held.append(reinterpret_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  return s.connection->send(std::string_view(reinterpret_cast<const char*>(data), size))
             ? static_cast<int>(size)
             : MBEDTLS_ERR_NET_SEND_FAILED;
}

// Mbed TLS receive callback. It waits on the raw socket with 5000 passed as the wait limit. A
// closed peer gives 0, which Mbed TLS reads as end of stream. Any other status becomes a receive
// failure.
int receive_bytes(void* context, unsigned char* data, std::size_t size) {
  auto& s = *static_cast<TlsServerConnection::State*>(context);
  std::size_t got = 0;
  switch (platform::receive(s.connection->socket(), reinterpret_cast<char*>(data), size, 5000, got)) {
    case platform::RecvStatus::Data:
      return static_cast<int>(got);
    case platform::RecvStatus::Closed:
      return 0;
    default:
      return MBEDTLS_ERR_NET_RECV_FAILED;
  }
}

// PEM text reaches the parsers with its terminating NUL.
bool read_pem(const std::string& path, std::string& text) {
  if (!platform::read_whole_file(path, text)) return false;
  // The Mbed TLS PEM parsers expect the length to count a final NUL; a PEM buffer without one is
  // not parsed as PEM.
  text.push_back('\0');
  return true;
}

}  // namespace

TlsServerConnection::TlsServerConnection(ServerConnection& connection, const std::string& ca_file)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.connection = &connection;
  // The folder is ca_file without its last six characters, the length of "ca.pem". For example,
  // "/srv/certs/ca.pem" gives "/srv/certs/", where localhost.pem and localhost.key are looked up.
  const std::string folder = ca_file.substr(0, ca_file.size() - std::string("ca.pem").size());
  std::string cert_pem, key_pem;
  (void)psa_crypto_init();
  // Short-circuit chain: the first failing step skips the rest and leaves ready false. The
  // generator is seeded before key parsing because mbedtls_pk_parse_key takes it as its random
  // source.
  s.ready = read_pem(folder + "localhost.pem", cert_pem) && read_pem(folder + "localhost.key", key_pem) &&
            mbedtls_ctr_drbg_seed(&s.generator, mbedtls_entropy_func, &s.entropy, nullptr, 0) == 0 &&
            mbedtls_x509_crt_parse(&s.certificate, reinterpret_cast<const unsigned char*>(cert_pem.data()),
                                   cert_pem.size()) == 0 &&
            mbedtls_pk_parse_key(&s.key, reinterpret_cast<const unsigned char*>(key_pem.data()), key_pem.size(),
                                 nullptr, 0, mbedtls_ctr_drbg_random, &s.generator) == 0 &&
            mbedtls_ssl_config_defaults(&s.config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) == 0;
  if (!s.ready) return;
  mbedtls_ssl_conf_rng(&s.config, mbedtls_ctr_drbg_random, &s.generator);
  // Caps the server at TLS 1.2, as the header states; a client that offers only TLS 1.3 cannot
  // finish the handshake.
  mbedtls_ssl_conf_max_tls_version(&s.config, MBEDTLS_SSL_VERSION_TLS1_2);
  s.ready = mbedtls_ssl_conf_own_cert(&s.config, &s.certificate, &s.key) == 0 &&
            mbedtls_ssl_setup(&s.ssl, &s.config) == 0;
  // The State itself is the bio context, so send_bytes and receive_bytes see holding, held and the
  // connection. No timed receive callback is given.
  mbedtls_ssl_set_bio(&s.ssl, &s, send_bytes, receive_bytes, nullptr);
}

TlsServerConnection::~TlsServerConnection() = default;

// Repeats the handshake step while Mbed TLS only asks to read or write again; any other nonzero
// code ends it with false.
bool TlsServerConnection::handshake() {
  if (!state_->ready) return false;
  int ret;
  while ((ret = mbedtls_ssl_handshake(&state_->ssl)) != 0) {
    if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
  }
  return true;
}

// Returns the bytes up to and including the first CRLF CRLF, which is only the header block. Bytes
// read past it stay in pending for the next call, so two requests that arrive in one record are
// returned by two calls without a further read.
bool TlsServerConnection::read_request(std::string& request) {
  State& s = *state_;
  for (;;) {
    std::size_t end = s.pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      request = s.pending.substr(0, end + 4);
      s.pending.erase(0, end + 4);
      return true;
    }
    unsigned char buffer[4096];
    int ret = mbedtls_ssl_read(&s.ssl, buffer, sizeof buffer);
    if (ret > 0) {
      s.pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(ret));
    } else if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE && ret != 0) {
      return false;
    }
  }
}

// One mbedtls_ssl_write call; success needs every byte accepted. For an empty view the write
// returns 0, which equals the size, so the call reports success.
bool TlsServerConnection::send_record(std::string_view bytes) {
  int ret;
  while ((ret = mbedtls_ssl_write(&state_->ssl, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size())) < 0) {
    if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
  }
  return static_cast<std::size_t>(ret) == bytes.size();
}

// A warning-level no_renegotiation alert, which is not fatal, sent between records.
bool TlsServerConnection::send_warning_alert() {
  return mbedtls_ssl_send_alert_message(&state_->ssl, MBEDTLS_SSL_ALERT_LEVEL_WARNING,
                                        MBEDTLS_SSL_ALERT_MSG_NO_RENEGOTIATION) == 0;
}

void TlsServerConnection::close_notify() { (void)mbedtls_ssl_close_notify(&state_->ssl); }

void TlsServerConnection::hold() { state_->holding = true; }

// Holding ends before the send, and the swap leaves held empty, so a later hold() starts from
// nothing. All gathered bytes go out in one connection send.
bool TlsServerConnection::release() {
  State& s = *state_;
  s.holding = false;
  std::string bytes;
  bytes.swap(s.held);
  return s.connection->send(bytes);
}

}  // namespace qx::test
