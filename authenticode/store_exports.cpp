// The exported entries of the certificate store.
#include "authenticode/cert_store.h"
#include "kdrbs/authenticode.h"

extern "C" KDRBS_API uint32_t KDR_CALL InitStoredCertificates(void** store, const void* blob, uint32_t length) {
    if (!store) return 160;
    // Starts as null so the store slot always gets a defined value. It is written even when rc
    // reports failure, holding whatever createCertStore left in created.
    kdr::auth::CertStore* created = nullptr;
    uint32_t rc = kdr::auth::createCertStore(&created, static_cast<const uint8_t*>(blob), length);
    *store = created;
    return rc;
}

// Deleting null does nothing, so a null store is accepted here.
extern "C" KDRBS_API void KDR_CALL FreeCertificatesAndCache(void* store) {
    delete static_cast<kdr::auth::CertStore*>(store);
}
