/* kdrCmnOS entries of the product configuration: text conversion between the three encodings,
 * machine settings in the registry, product folders and their security. */
#ifndef KDROS_CONFIG_H
#define KDROS_CONFIG_H
#include "entry.h"

/* Text kinds of dep_strConvert. */
#define KDR_TEXT_UTF8   (-1)
#define KDR_TEXT_NARROW 0   /* the process's ANSI code page */
#define KDR_TEXT_UTF16  1

/* Converts length units of source (bytes for UTF-8 and narrow text, UTF-16 units otherwise; -1 up to
 * the terminating zero, which is not counted) of sourceKind into destination of destinationKind.
 * *length holds the destination's capacity in its units on entry and the converted length (without
 * terminator) on return. A null destination only measures. The result is NUL-terminated; 122 when the
 * capacity is not above the converted length (*length then holds the needed length), 87 for a null
 * length pointer, an unknown kind or a source too long for the system's conversion. flags: 0. */
KDROS_ENTRY(uint32_t, dep_strConvert,
            (const void* source, int32_t sourceLength, int32_t sourceKind, void* destination,
             int32_t destinationKind, uint32_t* length, uint32_t flags),
            (source, sourceLength, sourceKind, destination, destinationKind, length, flags))

/* A new NUL-terminated UTF-8 copy of length UTF-16 units of text (-1 up to its zero), or null (last
 * error set). Release it with dep_strFreeBuffer. */
KDROS_ENTRY(char*, dep_strCurrToNewUtf8, (const wchar_t* text, int32_t length), (text, length))
/* Releases a buffer returned by a dep_str entry; null is ignored. */
KDROS_ENTRY(void, dep_strFreeBuffer, (void* buffer), (buffer))

/* Opens subKey below the root named by rootName ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
 * "HKEY_CLASSES_ROOT", "HKEY_USERS") with the given access into *key. 0, 87 for an unknown root or a
 * null argument, else the registry's code (2 when the key does not exist). */
KDROS_ENTRY(uint32_t, dep_osRegistryOpen,
            (const wchar_t* rootName, const wchar_t* subKey, uint32_t access, void** key),
            (rootName, subKey, access, key))
/* Closes a key opened by dep_osRegistryOpen; null is ignored. 0 = success. */
KDROS_ENTRY(uint32_t, dep_osRegistryClose, (void* key), (key))
/* Reads the string value name (REG_SZ or REG_EXPAND_SZ, unexpanded) of an open key into buffer
 * (capacity characters, NUL-terminated even when the stored value is not). *length receives its length
 * without terminator. 0; 2 when absent; 13 for another type; 234 when it does not fit (*length then
 * holds the needed length); 87 for a null argument. */
KDROS_ENTRY(uint32_t, dep_osRegistryReadValue,
            (void* key, const wchar_t* name, wchar_t* buffer, uint32_t capacity, uint32_t* length),
            (key, name, buffer, capacity, length))

/* Creates the folder path and any missing folder above it, each with the security attributes given
 * (a SECURITY_ATTRIBUTES*, may be null). 0 when the folder exists afterwards (also when it existed),
 * else the system's code of the first level that failed. flags: 0. */
KDROS_ENTRY(uint32_t, dep_fsCreateFolder, (const wchar_t* path, void* security, uint32_t flags),
            (path, security, flags))

/* Security attributes for product folders that every local user may use: full control for the system
 * and administrators, read, write and delete for everyone else, inherited by what is created inside.
 * Owned by the layer, valid until it detaches; null when they cannot be built. */
KDROS_ENTRY(void*, dep_secGetPublicDirSecurity, (void), ())

#endif
