/* kdrCmnBS authenticode exports. */
#ifndef KDRBS_AUTHENTICODE_H
#define KDRBS_AUTHENTICODE_H
#include "../kdr_common.h"

/* Builds a certificate store from the stored-certificates blob: entries of one type octet (low two
 * bits: 0 trusted root, 1 intermediate, 2 disallowed, 3 ignored) followed by one DER certificate.
 * The blob must stay valid while the store lives. Results: 0; 13 a list did not parse or the blob is
 * missing with a non-zero length (the store is still returned, those lists empty); 8 out of memory
 * (*store is null); 160 for a null store pointer. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL InitStoredCertificates(void** store, const void* blob, uint32_t length);

/* Destroys a store made by InitStoredCertificates with its caches; null is ignored. */
KDR_EXTERN_C KDRBS_API void KDR_CALL FreeCertificatesAndCache(void* store);

#endif
