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

#include "../kdros/time.h"
#include "sign_reason.h"

#ifdef __cplusplus
class CGenericFile;
#else
typedef struct CGenericFile CGenericFile;
/* The catalog through which GetFileSignDetails found a file valid (status 2): given the same store and
 * the file's SHA-1 (20 bytes, as KDR_SIGN_RETURN_SHA1 returns it), the path of the catalog whose
 * details were reported, the latest valid one that lists the digest. Only catalogs that a call with
 * this store already verified (under either rules) are considered; nothing is verified here. 0; 2 no such catalog; 87 an
 * argument absent or capacity 0; 122 the path does not fit in capacity characters (NUL included). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL GetFileSignCatalog(void* store, const uint8_t* sha1, wchar_t* path,
                                                          uint32_t capacity);

#endif

/* GetFileSignDetails flags. Without KDR_SIGN_EMBEDDED and KDR_SIGN_CATALOG the embedded signature's
 * details are read and nothing is verified (no digest, signature or chain check). */
#define KDR_SIGN_EMBEDDED      0x01u /* verify the embedded signature */
#define KDR_SIGN_CATALOG       0x02u /* look the file up in the system catalogs */
#define KDR_SIGN_CALLER_SHA1   0x10u /* digest holds the file's SHA-1 (20 bytes): used instead of hashing */
#define KDR_SIGN_RETURN_SHA1   0x20u /* return the file's SHA-1 in digest */
/* The modern rules: SHA-256/384/512 file digests and sha*WithRSAEncryption signatures, RFC 3161 time
 * stamps beside the old counter-signature, nested signatures and every certificate-table entry (the
 * file is valid when any one signature fully verifies; its details are reported), SHA-256 catalog
 * members searched by the file's SHA-256, and a time-stamped signature outside its chain's validity
 * accepted only when every certificate of the chain was valid at the stamp's time. Without this bit
 * every result, output and status is the one of the rules above. */
#define KDR_SIGN_MODERN        0x40u

/* *status values. */
#define KDR_SIGN_STATUS_NONE     0u /* no signature found or verified */
#define KDR_SIGN_STATUS_EMBEDDED 1u /* embedded signature verified (or read, without a check) */
#define KDR_SIGN_STATUS_CATALOG  2u /* the file is listed in a valid system catalog */

/* Whether file (opened by the caller) carries a valid Authenticode signature under the roots of store
 * (made by InitStoredCertificates), embedded (PE image, cabinet, installer database) or through a
 * catalog of the system's System32\CatRoot\{*} folders, and who signed it. The store indexes the
 * catalogs on its first catalog lookup and never again; several threads may use one store.
 * Every output may be absent; a text buffer only with capacity 0 (it is then left untouched). Texts
 * are truncated to their capacity in characters and NUL-terminated. signingTime is the time stamp's
 * signing time in UTC (all zero without one). With KDR_SIGN_RETURN_SHA1 and *digestSize >= 20 the
 * file's SHA-1 is written to digest once and *digestSize becomes 20 (else 0).
 * Results: 0 valid (status 1 or 2, or details read); 13 no valid signature, or the start of the file
 * is unreadable, or the file is 4 GiB or larger; 8 out of memory; 87 a buffer absent with a non-zero
 * capacity, or an empty file; 160 store or file absent; or the file's code when direct access to it
 * cannot begin.
 * On any result but 0 the status is 0 and the four texts and the signing time are cleared, also when
 * a check had written into them on the way: a failed signature's names never reach the caller. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL GetFileSignDetails(void* store, CGenericFile* file, uint32_t flags,
                                                          uint32_t* status, wchar_t* programName,
                                                          uint32_t programNameCapacity, wchar_t* moreInfo,
                                                          uint32_t moreInfoCapacity, wchar_t* issuer,
                                                          uint32_t issuerCapacity, wchar_t* subject,
                                                          uint32_t subjectCapacity, KdrCalendarTime* signingTime,
                                                          uint8_t* digest, uint32_t* digestSize);

/* GetFileSignDetails with the reason of its verdict (kdrbs/sign_reason.h) in *reason, which may be
 * absent. Under KDR_SIGN_MODERN the reason names why the file was refused, KDR_SIGN_REASON_NONE for
 * result 0; the default rules give no reason (always KDR_SIGN_REASON_NONE). Without KDR_SIGN_MODERN the
 * result and every other output are those of GetFileSignDetails. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL GetFileSignDetailsEx(void* store, CGenericFile* file, uint32_t flags,
                                                            uint32_t* status, wchar_t* programName,
                                                            uint32_t programNameCapacity, wchar_t* moreInfo,
                                                            uint32_t moreInfoCapacity, wchar_t* issuer,
                                                            uint32_t issuerCapacity, wchar_t* subject,
                                                            uint32_t subjectCapacity, KdrCalendarTime* signingTime,
                                                            uint8_t* digest, uint32_t* digestSize, uint32_t* reason);

/* The catalog through which GetFileSignDetails found a file valid (status 2): given the same store and
 * the file's SHA-1 (20 bytes, as KDR_SIGN_RETURN_SHA1 returns it), the path of the catalog whose
 * details were reported, the latest valid one that lists the digest. Only catalogs that a call with
 * this store already verified (under either rules) are considered; nothing is verified here. 0; 2 no such catalog; 87 an
 * argument absent or capacity 0; 122 the path does not fit in capacity characters (NUL included). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL GetFileSignCatalog(void* store, const uint8_t* sha1, wchar_t* path,
                                                          uint32_t capacity);

#endif
