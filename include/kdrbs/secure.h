/* kdrCmnBS secure storage: small secrets as registry values under the product's machine key, and the
 * repair of string data read from the registry.
 *
 * The stores, below HKEY_LOCAL_MACHINE "Software\QUELM Software\Kodra\5.0" (with an OEM vendor
 * "Software\QUELM Software\Kodra\<vendor>\5.0"): "...\SS", readable by everyone, and "...\SS\Prot",
 * only by administrators and the system. Names in the protected store and every stored secret are kept
 * in the b-form ("b?" and the base64 text of the UTF-16LE bytes); the value data is that text with its
 * NUL, zero-padded to 64 bytes, scrambled with the storage key. Each cmns function brackets its work
 * with cmnbInit(0) and cmnbFree, so it works whether or not the caller initialized the library. */
#ifndef KDRBS_SECURE_H
#define KDRBS_SECURE_H
#include "../kdr_common.h"

/* Limits of what can be stored and read back, in characters without the terminator. */
#define KDR_SECURE_NAME_MAX           511u /* a value name in the store */
#define KDR_SECURE_PROTECTED_NAME_MAX 190u /* a name in the protected store (its b-form fits 511) */
#define KDR_SECURE_SECRET_MAX         766u /* a secret (its b-form block fits the 4096 bytes read back) */
#define KDR_SECURE_DATA_MAX           4096u

/* What the storage uses unless the host sets otherwise (see cmnsSetStorageKey, cmnsSetOlderEntropy). */
#define KDR_SECURE_DEFAULT_KEY     0x5353644Bu
#define KDR_SECURE_DEFAULT_ENTROPY "Tollen Quiv Marbeckxz" /* its first 21 UTF-16LE bytes */

/* Creates (or opens) both store keys and sets their access lists: Administrators and LocalSystem
 * GENERIC_ALL, and in the store (not the protected one) Everyone GENERIC_READ. Always 0. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmnsInitializeSecureStorage(void);

/* Stores secret under name in the store (protectedStore 0) or the protected store. 0, the error of
 * opening the store key (2 while cmnsInitializeSecureStorage has not made it), or of RegSetValueExW;
 * 87 for a null name or secret, a name over its store's limit or a secret over KDR_SECURE_SECRET_MAX
 * (nothing is written: it could not be read back). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmnsWriteSecureData(const wchar_t* name, const wchar_t* secret,
                                                             int protectedStore);

/* Reads the secret stored under name into buffer (count characters, terminator included; a longer
 * secret is cut to fit). 0, the error of opening the key or of RegQueryValueExW (2 when there is no
 * such value, 234 for stored data over 4096 bytes), 13 for a value that is not binary, or 87 for a null
 * name or buffer or a count of 0. On every error the buffer holds an empty text. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmnsReadSecureData(const wchar_t* name, wchar_t* buffer, uint32_t count,
                                                            int protectedStore);

/* Rewrites every value of both stores (the protected one first) that is in the older format, data
 * protected by the system's data-protection service with the older entropy, in the current format.
 * Values that are already current, or do not unprotect, keep their bytes. Always 0. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmnsUpdateSecureStorageToV2(void);

/* Settings of the storage: the key of the value scrambling, and the entropy the older values were
 * protected with (null restores the default; at most 256 bytes, else 87). Both go back to their
 * defaults at the last detach. Changing either makes values written before unreadable. */
KDR_EXTERN_C KDRBS_API void KDR_CALL cmnsSetStorageKey(uint32_t key);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmnsGetStorageKey(void);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmnsSetOlderEntropy(const void* bytes, uint32_t length);

/* Repairs the termination of string data read from the registry in place: size bytes of a value of
 * the given type in buffer, which holds capacity characters. Leading and trailing NULs go, NULs inside
 * go (REG_MULTI_SZ: empty strings inside go, the strings keep one NUL between them and the list ends in
 * two). Returns the characters of the result with its terminator(s), at most capacity (0 for a
 * capacity of 0 or a null buffer). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL regFixRegistryString(wchar_t* buffer, uint32_t type, uint32_t size,
                                                              uint32_t capacity);

#endif
