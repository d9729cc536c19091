// The Crypt32 system store "ROOT", enumerated once as DER encodings.
// Kept alone in its file so a test can link its own store instead.
#include <windows.h>
#include <wincrypt.h>

#include "platform/trust_store.h"

namespace qx::platform {

namespace {
struct StoreHandle {
  HCERTSTORE h;
  ~StoreHandle() {
    if (h) CertCloseStore(h, 0);
  }
};
}  // namespace

void read_system_roots(TrustAnchors& out) {
  StoreHandle store{CertOpenSystemStoreW(0, L"ROOT")};
  if (!store.h) return;
  // The enumeration frees the previous context on each step and the last one itself.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.h, nullptr); c;
       c = CertEnumCertificatesInStore(store.h, c)) {
    out.der.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  }
}

}  // namespace qx::platform
