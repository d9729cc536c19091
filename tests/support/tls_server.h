// TLS on the server side of one scripted connection, through Mbed TLS's own
// server API, with the test CA's certificate for localhost and 127.0.0.1:
// each send is one record, so a test can play what ordinary servers never
// do on their own (empty application-data records, a warning alert between
// records), and bytes can be held back to leave together in one packet.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/scripted_server.h"

namespace qx::test {

class TlsServerConnection {
 public:
  // ca_file: the test CA as TestServers names it; the certificate and key
  // beside it are the server's. TLS 1.2 at most.
  TlsServerConnection(ServerConnection& connection, const std::string& ca_file);
  ~TlsServerConnection();
  TlsServerConnection(const TlsServerConnection&) = delete;
  TlsServerConnection& operator=(const TlsServerConnection&) = delete;

  bool handshake();
  // Reads one request up to its blank line.
  bool read_request(std::string& request);
  // One application-data record holding exactly these bytes (none: an empty record).
  bool send_record(std::string_view bytes);
  bool send_warning_alert();
  void close_notify();
  // While held, records are gathered; release() sends them in one piece.
  void hold();
  bool release();

  struct State;  // Mbed TLS's contexts, in the .cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qx::test
