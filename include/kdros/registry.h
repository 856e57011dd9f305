/* kdrCmnOS registry and profile (INI) reads. Keys are opaque handles (HKEY values). */
#ifndef KDROS_REGISTRY_H
#define KDROS_REGISTRY_H
#include "entry.h"

/* Opens subKey below a root given by name ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
 * "HKEY_CLASSES_ROOT", "HKEY_USERS", or their short forms "HKLM", "HKCU", "HKCR", "HKU") with the
 * given access mask into *key. 0, the system's error, or 87 for null arguments or an unknown root. */
KDROS_ENTRY(uint32_t, dep_osRegistryOpen, (const wchar_t* root, const wchar_t* subKey, uint32_t access, void** key),
            (root, subKey, access, key))
/* Closes a key opened by dep_osRegistryOpen; null is ignored. */
KDROS_ENTRY(uint32_t, dep_osRegistryClose, (void* key), (key))
/* Reads a string value (REG_SZ, REG_EXPAND_SZ unexpanded, or REG_MULTI_SZ up to its first string)
 * into buffer, whose size is given in bytes; the result is always NUL-terminated. 0, 234 when the
 * value does not fit, 13 for a value that is not text, or the system's error (2 when missing). */
KDROS_ENTRY(uint32_t, dep_osRegistryQueryString, (void* key, const wchar_t* name, wchar_t* buffer, uint32_t bytes),
            (key, name, buffer, bytes))
/* As dep_osRegistryQueryString, but for a value of any type: its bytes are read as wide text, whatever
 * the stored type. 0, 234 when the value does not fit, or the system's error (2 when missing). */
KDROS_ENTRY(uint32_t, dep_osRegistryQueryAsText, (void* key, const wchar_t* name, wchar_t* buffer, uint32_t bytes),
            (key, name, buffer, bytes))
/* Reads the key of a section of an INI file (GetPrivateProfileStringW, default empty) into buffer of
 * capacity characters. Returns the length read. */
KDROS_ENTRY(uint32_t, dep_osProfileReadString,
            (const wchar_t* file, const wchar_t* section, const wchar_t* keyName, wchar_t* buffer, uint32_t capacity),
            (file, section, keyName, buffer, capacity))

#ifdef __cplusplus
#include <string>
/* Reads a string value of any length into *value, as dep_osRegistryQueryString does. */
KDROS_ENTRY(uint32_t, dep_osRegistryReadString, (void* key, const wchar_t* name, std::wstring* value),
            (key, name, value))
#endif

#endif
