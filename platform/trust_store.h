// The operating system's trust anchors for TLS: the Crypt32 "ROOT" store on
// Windows (each certificate as DER), Debian's CA bundle elsewhere (as PEM).
#pragma once
#include <string>
#include <vector>

namespace qx::platform {

struct TrustAnchors {
  std::vector<std::string> der;  // one DER encoding per certificate
  std::string pem;               // PEM text holding any number of certificates
};

// Reads the system's trust anchors. A store that cannot be read adds nothing.
void read_system_roots(TrustAnchors& out);

}  // namespace qx::platform
