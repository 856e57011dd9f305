// The DSA exports: the key check, and the signed-file check that chooses a block, digests the signed
// range and tries the built-in keys in their order.
#include <string.h>

#include "integrity/block_search.h"
#include "integrity/dsa_math.h"
#include "integrity/file_source.h"
#include "integrity/signed_range.h"
#include "integrity/tracker_handle.h"
#include "kdrbs/dsa.h"
#include "kdrbs/file.h"
#include "kdrbs/usn.h"
#include "kdris/keys.h"

namespace kdr::integrity {

namespace {

// Decides whether a file or memory block carries a valid signature block, and can also report that
// block without verifying it. An entry point opens a CheckedFile, search picks a binary, text or
// MD5 block, and the bytes before the block are loaded as a SignedRange. That range is digested,
// then compared with an MD5 stamp or tried against the keys of a KeyPlan in order. In the tracked
// mode the tracker from sharedTracker is asked first and told of a success last. The exports turn
// exceptions into a false result.
constexpr uint32_t kTrackerMaskLow = 0;
constexpr uint32_t kTrackerMaskHigh = 0x80000000u;  // bit 63: verified by this check
constexpr uint32_t kOwnHandleFlags = KDR_GF_DUPLICATE;

// An unlisted selector value falls back to KDR_DSA_SELECT_ANY, so callers compare the result with
// the named selectors only.
uint32_t selectorOf(uint32_t flags) {
    uint32_t s = flags & KDR_DSA_SELECTOR_MASK;
    return s == KDR_DSA_SELECT_NONE || s == KDR_DSA_SELECT_DSA || s == KDR_DSA_SELECT_MD5 ? s : KDR_DSA_SELECT_ANY;
}

// Relies on the modes being numbered without gaps up to KDR_DSA_MODE_KEY4_FIRST; a larger value is
// treated as KDR_DSA_MODE_MD5.
uint32_t modeOf(uint32_t flags) {
    uint32_t m = flags & KDR_DSA_MODE_MASK;
    return m <= KDR_DSA_MODE_KEY4_FIRST ? m : KDR_DSA_MODE_MD5;
}

// The file object of one call: the caller's CGenericFile, or an own one over a duplicate of the
// caller's handle or over the named file.
class CheckedFile {
public:
    // A caller's object is used as it stands and path is then ignored. Otherwise the own object is
    // set up from path, from the handle in file, or from both in that order; with neither the call
    // fails. KDR_DSA_FILE_OBJECT with a null file falls through to these cases.
    bool open(const wchar_t* path, void* file, uint32_t flags) {
        if ((flags & KDR_DSA_FILE_OBJECT) && file) {
            m_file = static_cast<CGenericFile*>(file);
            return true;
        }
        m_file = &m_own;
        if (path && m_own.InitFile(path) != 0) return false;
        if (file) return m_own.InitFile(file, -1, true, kOwnHandleFlags, 0) == 0;
        if (!path) return false;
        return m_own.InitFile(-1, 0, true, 0, 0) == 0;
    }
    // Valid only after open has returned true, since m_file starts as null.
    CGenericFile& get() { return *m_file; }

private:
    CGenericFile m_own;
    CGenericFile* m_file = nullptr;
};

bool usesTracker(uint32_t flags) { return modeOf(flags) == KDR_DSA_MODE_TRACKED && !(flags & KDR_DSA_NO_TRACKER); }

UsnCheckpointRecord checkpointOf(CGenericFile& file) { return UsnCheckpointRecord{nullptr, nullptr, file.GetFileHandle()}; }

// The change-journal shortcut: the file has not changed since it last verified.
bool unchangedSinceVerified(CGenericFile& file) {
    void* tracker = sharedTracker();
    if (!tracker || !file.GetFileHandle()) return false;
    UsnCheckpointRecord record = checkpointOf(file);
    uint32_t unchanged = 0;
    return usnValidateFileCheckpoint(tracker, &record, kTrackerMaskLow, kTrackerMaskHigh, &unchanged) == 0 &&
           unchanged != 0;
}

void markVerified(CGenericFile& file) {
    void* tracker = sharedTracker();
    if (!tracker || !file.GetFileHandle()) return;
    UsnCheckpointRecord record = checkpointOf(file);
    usnCreateFileCheckpoint(tracker, &record, kTrackerMaskLow, kTrackerMaskHigh, nullptr);
}

// Steps 3 to 6 of the choice of what to search.
bool search(CGenericFile& f, uint32_t flags, bool verifying, FoundBlock& found) {
    FileSource file(f);
    const uint32_t selector = selectorOf(flags), mode = modeOf(flags);
    if (selector == KDR_DSA_SELECT_MD5) return findMd5Block(file, found);
    const bool textOnly =
        mode == KDR_DSA_MODE_STACKED || mode == KDR_DSA_MODE_KEY4 || mode == KDR_DSA_MODE_KEY4_FIRST;
    if (!textOnly && findBinaryBlock(file, found)) return true;
    const bool counting = mode == KDR_DSA_MODE_STACKED || mode == KDR_DSA_MODE_KEY4_FIRST;
    const bool wantSeveral = verifying && mode == KDR_DSA_MODE_KEY4_FIRST;
    if (findTextBlock(file, counting, wantSeveral, found)) return true;
    if (selector == KDR_DSA_SELECT_DSA) return false;
    return findMd5Block(file, found);
}

// The signed range, bytes 0 up to the block. It is read in pieces through the file's guarded copy,
// from one mapped window over the whole range when the file can make it: a fault of the mapped memory
// (a file cut short by another process, a share that went away) becomes the file's 30 and a failed
// check, never a fault of the host process.
class SignedRange final : public ByteSource {
public:
    ~SignedRange() {
        if (m_direct) m_file->closedirectaccess();
    }
    bool load(CGenericFile& file, uint32_t length) {
        m_file = &file;
        m_length = length;
        if (length == 0) return true;
        if (file.begindirectaccess(0)) {
            m_direct = true;
            if (!file.GetOffsetAddress(0, length)) {
                // No window that large: the reads move the window, or go to the file.
                file.closedirectaccess();
                m_direct = false;
            }
        }
        return true;
    }
    uint64_t size() override { return m_length; }
    bool read(uint64_t offset, void* out, uint32_t length) override {
        unsigned int count = length;
        return m_file->seekread(offset, out, count) && count == length;
    }
    uint32_t length() const { return m_length; }

private:
    CGenericFile* m_file = nullptr;
    bool m_direct = false;
    uint32_t m_length = 0;
};

bool checkSignature(SignedRange& range, const FoundBlock& found, uint32_t mode, uint32_t& lastKey) {
    const KeyPlan plan = planFor(found, mode);
    uint8_t digest[32];
    const uint32_t digestLength = plan.sha256 ? 32 : 16;
    if (!signedDigest(range, range.length(), plan, digest)) return false;
    for (uint32_t i = 0; i < plan.count; ++i) {
        lastKey = plan.keys[i];
        if (DSA_Verify(digest, digestLength, found.signature, KDR_DSA_SIGNATURE_LENGTH, lastKey)) return true;
    }
    return false;
}

bool verifyFile(const wchar_t* path, const uint8_t* expected, void* file, uint32_t flags, uint32_t& lastKey,
                const char* prefix) {
    CheckedFile checked;
    if (!checked.open(path, file, flags)) return false;
    CGenericFile& f = checked.get();
    const bool tracked = usesTracker(flags);
    // The shortcut says only that the file once verified: it cannot stand for a comparison with an
    // expected signature.
    if (tracked && !expected && unchangedSinceVerified(f)) return true;
    FoundBlock found;
    if (!search(f, flags, true, found)) return false;
    const bool stamp = found.kind == BlockKind::md5;
    if (expected && memcmp(expected, found.signature, stamp ? 16 : KDR_DSA_SIGNATURE_LENGTH) != 0) return false;
    if (found.start >= 0x100000000ull) return false;
    SignedRange range;
    if (!range.load(f, static_cast<uint32_t>(found.start))) return false;
    const bool ok = stamp ? checkMd5Stamp(range, range.length(), prefix, found.signature)
                          : checkSignature(range, found, modeOf(flags), lastKey);
    // Only a DSA verification earns the checkpoint: a file accepted by its MD5 stamp must not later
    // pass a check that demands a signature.
    if (ok && tracked && !stamp) markVerified(f);
    return ok;
}

}  // namespace

}  // namespace kdr::integrity

using namespace kdr::integrity;

extern "C" {

KDRBS_API bool KDR_CALL DSA_Verify(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                                   uint32_t signatureLength, uint32_t keyIndex) {
    DsaKeyRecord record;
    // An index without key data counts as a failed verification, so checkSignature simply moves on
    // to its next key.
    if (!GetKeyData(keyIndex, &record)) return false;
    const DsaPublicKey key{record.p, record.pLength, record.q, record.qLength,
                           record.g, record.gLength, record.y, record.yLength};
    return dsaVerifyDigest(key, digest, digestLength, signature, signatureLength);
}

KDRBS_API bool KDR_CALL DSA_FileVerifyWithSigCompare(const wchar_t* path, const uint8_t* expectedSignature, void* file,
                                                     uint32_t flags, uint32_t* keyOut, const char* commentPrefix) {
    if (keyOut) *keyOut = 0;
    // Asking for no check succeeds before the file is opened, so even a missing file gives true.
    if (selectorOf(flags) == KDR_DSA_SELECT_NONE) return true;
    uint32_t lastKey = 0;
    bool ok = false;
    try {
        ok = verifyFile(path, expectedSignature, file, flags, lastKey, commentPrefix);
    } catch (...) {
        ok = false;
    }
    // Written on failure too, so a nonzero key alone doesn't mean the file verified; the return
    // value decides.
    if (keyOut) *keyOut = lastKey;
    return ok;
}

KDRBS_API bool KDR_CALL DSA_FileVerify(const wchar_t* path, void* file, uint32_t flags, uint32_t* keyOut,
                                       const char* commentPrefix) {
    return DSA_FileVerifyWithSigCompare(path, nullptr, file, flags, keyOut, commentPrefix);
}

KDRBS_API bool KDR_CALL DSA_BlockVerify(const void* block, uint32_t size, uint32_t flags, uint32_t* keyOut,
                                        const char* commentPrefix) {
    // Cleared here as well, because a failed InitFile returns without reaching the call that would
    // clear it.
    if (keyOut) *keyOut = 0;
    try {
        CGenericFile memory;
        if (memory.InitFile(block, size, false) != 0) {
            // Nothing to check is still no block, except where nothing is asked for.
            return selectorOf(flags) == KDR_DSA_SELECT_NONE;
        }
        // The flag makes CheckedFile use this object directly. It lives on this stack frame, which
        // outlasts the call.
        return DSA_FileVerifyWithSigCompare(nullptr, nullptr, &memory, flags | KDR_DSA_FILE_OBJECT, keyOut,
                                            commentPrefix);
    } catch (...) {
        return false;
    }
}

KDRBS_API bool KDR_CALL DSA_FileGetSig(const wchar_t* path, uint8_t* signatureOut, void* file, uint32_t flags,
                                       uint32_t* kindOut, uint64_t* offsetOut) {
    try {
        CheckedFile checked;
        if (!checked.open(path, file, flags)) return false;
        FoundBlock found;
        // Nothing is digested or verified here; the block is only located. KDR_DSA_SELECT_NONE
        // isn't treated specially and searches like KDR_DSA_SELECT_ANY.
        if (!search(checked.get(), flags, false, found)) return false;
        // The kind isn't known beforehand, so the caller's buffer needs room for
        // KDR_DSA_SIGNATURE_LENGTH bytes, though a stamp fills only 16. On failure none of the
        // outputs is written.
        if (signatureOut)
            memcpy(signatureOut, found.signature, found.kind == BlockKind::md5 ? 16 : KDR_DSA_SIGNATURE_LENGTH);
        if (kindOut) *kindOut = static_cast<uint32_t>(found.kind);
        // The block's start is also the length of the range it signs, as that range begins at byte
        // 0.
        if (offsetOut) *offsetOut = found.start;
        return true;
    } catch (...) {
        return false;
    }
}

}  // extern "C"
