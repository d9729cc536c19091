// The Crypt32 system store "ROOT", enumerated once as DER encodings.
// Kept alone in its file so a test can link its own store instead.
#include <windows.h>
#include <wincrypt.h>

#include "platform/handles_win.h"
#include "platform/trust_store.h"

namespace qx::platform {

namespace {
struct CertStoreTraits {
  using Raw = HCERTSTORE;
  static bool empty(HCERTSTORE h) { return h == nullptr; }
  static void close(HCERTSTORE h) { CertCloseStore(h, 0); }
};
}  // namespace

void read_system_roots(TrustAnchors& out) {
  const Owner<CertStoreTraits> store(CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) return;
  // The enumeration frees the previous context on each step and the last one itself.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c;
       c = CertEnumCertificatesInStore(store.get(), c)) {
    out.der.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  }
}

}  // namespace qx::platform
