#include "kdrCmnOS.h"
#include "frame/win.h"

namespace {

// Everything lives in static storage: the layer can be unloaded and loaded again without a leak.
struct PublicSecurity {
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;
    alignas(4) unsigned char acl[256];
    alignas(4) unsigned char everyone[SECURITY_MAX_SID_SIZE];
    alignas(4) unsigned char system[SECURITY_MAX_SID_SIZE];
    alignas(4) unsigned char admins[SECURITY_MAX_SID_SIZE];
};

PublicSecurity g_public;
INIT_ONCE g_publicOnce = INIT_ONCE_STATIC_INIT;
DWORD g_publicError = 0;

bool addAce(PACL acl, DWORD rights, void* sid, WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    return CreateWellKnownSid(type, nullptr, sid, &size) && AddAccessAllowedAce(acl, ACL_REVISION, rights, sid);
}

// Everyone may use the object (wait, signal, map, read, write) but not change its security, owner
// or delete it: a null DACL would let any process take the object over.
BOOL CALLBACK buildPublic(PINIT_ONCE, PVOID, PVOID*) {
    auto& p = g_public;
    auto* acl = reinterpret_cast<PACL>(p.acl);
    bool ok = InitializeAcl(acl, sizeof p.acl, ACL_REVISION) &&
              addAce(acl, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | SYNCHRONIZE, p.everyone, WinWorldSid) &&
              addAce(acl, GENERIC_ALL, p.system, WinLocalSystemSid) &&
              addAce(acl, GENERIC_ALL, p.admins, WinBuiltinAdministratorsSid) &&
              InitializeSecurityDescriptor(&p.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&p.descriptor, TRUE, acl, FALSE);
    if (!ok) {
        g_publicError = GetLastError();
        return TRUE;  // remembered: the answer does not change on a retry
    }
    p.attributes.nLength = sizeof p.attributes;
    p.attributes.lpSecurityDescriptor = &p.descriptor;
    p.attributes.bInheritHandle = FALSE;
    return TRUE;
}

}  // namespace

extern "C" void* KDR_CALL dep_secGetPublicSecurity(void) {
    InitOnceExecuteOnce(&g_publicOnce, buildPublic, nullptr, nullptr);
    if (g_publicError) {
        SetLastError(g_publicError);
        return nullptr;
    }
    return &g_public.attributes;
}
