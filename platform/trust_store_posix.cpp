// Debian's ca-certificates bundle stands in for the Windows "ROOT" store.
// Kept alone in its file so a test can link its own store instead.
#include "platform/trust_store.h"
#include "platform/whole_file.h"

namespace qx::platform {

inline constexpr char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

void read_system_roots(TrustAnchors& out) {
  std::string pem;
  if (read_whole_file(kSystemCaBundle, pem)) out.pem += pem;
}

}  // namespace qx::platform
