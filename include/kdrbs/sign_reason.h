/* kdrCmnBS: why a file's Authenticode signature was refused under the modern rules (SHA-2 digests,
 * RFC 3161 time stamps, nested signatures). The library's default rules report no reason; a caller
 * that switches the modern rules on gets one of these values, KDR_SIGN_REASON_NONE when the file is
 * valid. When several signatures of a file are refused, the reason is the one of the first. */
#ifndef KDRBS_SIGN_REASON_H
#define KDRBS_SIGN_REASON_H
#include "../kdr_common.h"

#define KDR_SIGN_REASON_NONE                0u  /* valid: a signature fully verified */
#define KDR_SIGN_REASON_NOT_SIGNED          1u  /* no signature and no catalog entry to check */
#define KDR_SIGN_REASON_MALFORMED           2u  /* a signature structure, certificate or attribute did not decode */
#define KDR_SIGN_REASON_DIGEST_MISMATCH     3u  /* the file's digest differs from the signed one */
#define KDR_SIGN_REASON_SIGNER_SIGNATURE    4u  /* the signer's signature (or its messageDigest) does not verify */
#define KDR_SIGN_REASON_UNTRUSTED_ROOT      5u  /* no chain reaches a trusted root, or an issuer may not certify */
#define KDR_SIGN_REASON_DISALLOWED          6u  /* a certificate of the chain is a disallowed certificate */
#define KDR_SIGN_REASON_EXPIRED             7u  /* outside its validity without a time stamp at which the whole chain was valid */
#define KDR_SIGN_REASON_USAGE               8u  /* the chain does not allow code signing */
#define KDR_SIGN_REASON_UNSUPPORTED         9u  /* a digest, signature or key algorithm the library does not check (ECDSA, ...) */
#define KDR_SIGN_REASON_CATALOG_NOT_FOUND   10u /* no system catalog lists the file's digest */
#define KDR_SIGN_REASON_CATALOG_SIGNATURE   11u /* catalogs list the file, but none of their signatures is valid */

#endif
