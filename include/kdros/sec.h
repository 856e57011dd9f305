/* kdrCmnOS security: privileges and account names. */
#ifndef KDROS_SEC_H
#define KDROS_SEC_H
#include "entry.h"

/* Privileges by number (the low part of the system's LUID of each). */
#define KDR_PRIVILEGE_CREATE_GLOBAL 30u /* SE_CREATE_GLOBAL_PRIVILEGE */

/* Enables (enable non-zero) or disables a privilege in a token: the given token, or with a null token
 * the thread's own token when it has one, else the process token (processToken non-zero: always the
 * process token). 0 only when the privilege is really held and set; 1300 (ERROR_NOT_ALL_ASSIGNED)
 * when the token lacks it; otherwise the system's error. */
KDROS_ENTRY(uint32_t, dep_secSetPrivilege, (uint32_t privilege, int enable, void* token, int processToken),
            (privilege, enable, token, processToken))

#ifdef __cplusplus
#include <string>
/* The account name "DOMAIN\user" of a security identifier given as bytes. 0, 87 for data that is not a
 * valid identifier of that length, or the system's error of the account lookup. */
KDROS_ENTRY(uint32_t, dep_osGetUserFullName, (const unsigned char* sid, uint32_t length, std::wstring* name),
            (sid, length, name))
#endif

#endif
