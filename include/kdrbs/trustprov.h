/* kdrCmnBS: signature status through the system's trust provider (WinTrust), and the signer's
 * details read through Crypt32. Both system libraries are loaded on first use and released at the
 * last detach. */
#ifndef KDRBS_TRUSTPROV_H
#define KDRBS_TRUSTPROV_H
#include "../kdr_common.h"
#include "../kdros/time.h"
#include "authenticode.h"

/* Flags, as for GetFileSignDetails: KDR_SIGN_EMBEDDED checks the embedded signature, KDR_SIGN_CATALOG
 * looks the file up in the system catalogs (a valid catalog wins; the embedded signature is then not
 * examined). Status values: KDR_SIGN_STATUS_EMBEDDED, KDR_SIGN_STATUS_CATALOG. */

/* Pass as the file handle to let the function open the file itself. */
#define KDR_SIGN_OPEN_FILE ((void*)(intptr_t)-1)

/* Asks the trust provider whether the file at path is signed. status (may be null) receives 1 or 2 on
 * success; for a catalog, its path goes to catalogPath (capacity characters, NUL-terminated). file is
 * an open handle of the file, or KDR_SIGN_OPEN_FILE. Flags without either check return 0 at once.
 * Results: 0; 87 no path; 50 the system lacks the trust libraries; 0x800B0100 no signature (also a
 * malformed certificate table on systems before Vista); 0x800B0001 no catalog administrator; the
 * provider's verdict; the system's error. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL GetFileSignatureStatus(const wchar_t* path, uint32_t flags, uint32_t* status,
                                                                wchar_t* catalogPath, uint32_t catalogCapacity,
                                                                void* file);

/* GetFileSignatureStatus with flags (0: assume an embedded signature and verify nothing), then reads
 * the signer's program name, more-info link, issuer and subject names (each buffer with its capacity
 * in characters; null or capacity 0 is not asked for) and the counter-signature's signing time in
 * local time (may be null; all zero without a counter-signature). Outputs written before a failure
 * stay. Results as GetFileSignatureStatus, or the system's error of a failed read (8 out of memory). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL GetFileSignatureDetails(const wchar_t* path, uint32_t flags, uint32_t* status,
                                                                 wchar_t* programName, uint32_t programCapacity,
                                                                 wchar_t* moreInfo, uint32_t moreInfoCapacity,
                                                                 wchar_t* issuer, uint32_t issuerCapacity,
                                                                 wchar_t* subject, uint32_t subjectCapacity,
                                                                 KdrCalendarTime* signingTime, void* file);

#endif
