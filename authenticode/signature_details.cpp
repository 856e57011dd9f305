// GetFileSignDetails: the container of the file is the signature context; this file sets it up,
// offers the containers the embedded-signature check and computes the file digests they feed.
#include "authenticode/signature_details.h"

#include <string.h>
#include <wchar.h>

#include <atomic>
#include <memory>
#include <new>

#include "authenticode/cert_store.h"
#include "authenticode/modern_trust.h"
#include "containers/signed_container.h"
#include "kdrbs/authenticode.h"
#include "kdrbs/file.h"

namespace kdr::auth {

namespace {

using containers::SignedContainer;

std::atomic<uint32_t> g_digestUpdates{0};

thread_local ModernCall* t_modernCall = nullptr;

// Makes a modern call reachable from the context's checks for the duration of checkSignature.
struct ModernScope {
    ModernCall* previous;
    explicit ModernScope(ModernCall* call) : previous(t_modernCall) { t_modernCall = call; }
    ~ModernScope() { t_modernCall = previous; }
    ModernScope(const ModernScope&) = delete;
    ModernScope& operator=(const ModernScope&) = delete;
};

const char kSha1Oid[] = "1.3.14.3.2.26";

// Counts the updates that reach a file digest, so that a request that must not hash can be seen not
// to.
class CountingDigest final : public DigestAlgorithm {
public:
    explicit CountingDigest(DigestPtr inner) : inner_(std::move(inner)) { state_ = inner_->state(); }
    uint32_t init() override { return sync(inner_->init()); }
    int update(const void* data, uint32_t length) override {
        g_digestUpdates.fetch_add(1, std::memory_order_relaxed);
        return sync(inner_->update(data, length));
    }
    int verify(const uint8_t* bytes, uint32_t length, int allowDigestInfo) override {
        return inner_->verify(bytes, length, allowDigestInfo);
    }
    int finish() override { return sync(inner_->finish()); }
    int result(const uint8_t** digest, uint32_t* length) override { return inner_->result(digest, length); }

private:
    template <class R>
    R sync(R r) {
        state_ = inner_->state();
        return r;
    }
    DigestPtr inner_;
};

bool hasText(const wchar_t* buffer, uint32_t capacity) { return buffer && capacity; }

// Empties what a check may have written: the names, the program name, the link and the time. The
// whole buffers are wiped, so that not even the tail of a failed signer's name stays behind.
void clearDetails(SignedContainer& context) {
    wchar_t* texts[] = {context.programName, context.moreInfo, context.issuer, context.subject};
    uint32_t capacities[] = {context.programNameCapacity, context.moreInfoCapacity, context.issuerCapacity,
                             context.subjectCapacity};
    for (int k = 0; k < 4; ++k)
        if (hasText(texts[k], capacities[k])) wmemset(texts[k], 0, capacities[k]);
    if (context.signingTime) *context.signingTime = KdrCalendarTime{};
}

// The certificates of the signed data as a list of their own.
bool decodeMessageCerts(const DerArray& list, CertList* certs) {
    if (list.count <= 0x10000) return decodeCertArray(list, certs);
    auto* blobs = static_cast<const DerBlob*>(list.elements);
    std::unique_ptr<CertSource[]> sources(new (std::nothrow) CertSource[list.count ? list.count : 1]);
    if (!sources) return false;
    for (uint32_t k = 0; k < list.count; ++k) sources[k] = CertSource{blobs[k].cb, blobs[k].pb};
    return decodeCertList(list.count, sources.get(), certs);
}

SignerOutputs outputsOf(SignedContainer& context) {
    SignerOutputs outputs;
    outputs.issuer = context.issuer;
    outputs.issuerCapacity = context.issuer ? context.issuerCapacity : 0;
    outputs.subject = context.subject;
    outputs.subjectCapacity = context.subject ? context.subjectCapacity : 0;
    outputs.signingTime = context.signingTime;
    outputs.programName = context.programName;
    outputs.programNameCapacity = context.programName ? context.programNameCapacity : 0;
    outputs.moreInfo = context.moreInfo;
    outputs.moreInfoCapacity = context.moreInfo ? context.moreInfoCapacity : 0;
    return outputs;
}

uint32_t digestSource(void* context, uint32_t kind, uint8_t* out, uint32_t capacity) {
    return modernFileDigest(*static_cast<SignedContainer*>(context), kind, out, capacity);
}

int checkEmbedded(SignedContainer& context, const uint8_t* blob, uint32_t size) {
    const bool verify = (context.flags & (containers::FlagVerifyEmbedded | containers::FlagCatalog)) != 0;
    if (ModernCall* call = modernCallOf(context); call && verify) {
        SignerOutputs outputs = outputsOf(context);
        uint32_t reason = verifyEmbeddedModern(*context.store, blob, size, digestSource, &context, outputs);
        if (reason != KDR_SIGN_REASON_NONE && !call->embeddedSeen) call->embeddedReason = reason;
        call->embeddedSeen = true;
        return reason == KDR_SIGN_REASON_NONE;
    }
    EmbeddedSignature parts;
    if (!parseEmbeddedSignature(blob, size, verify, &parts)) return 0;
    if (verify) {
        const DigestInfo& expected = *parts.digest;
        if (!computeFileDigest(context, expected.digestAlgorithm.oid)) return 0;
        if (context.digestLength != expected.digest.cb || !context.digest || !expected.digest.pb ||
            memcmp(context.digest, expected.digest.pb, expected.digest.cb) != 0)
            return 0;
    }
    CertList certs;
    if (!decodeMessageCerts(parts.signedData->certificates, &certs)) return 0;
    if (parts.signedData->signerInfos.count == 0) return 0;
    const auto& signer = *static_cast<const SignerInfo*>(parts.signedData->signerInfos.elements);
    SignerOutputs outputs = outputsOf(context);
    if (!verify) return readSignerDetails(certs, signer, outputs);
    DerBlob signedContent = contentsOf(parts.inner->content);
    if (!signedContent.pb || !verifySignerTrust(*context.store, certs, signer, parts.digest->digest, signedContent, outputs))
        return 0;
    readOpusInfo(signer, outputs.programName, outputs.programNameCapacity, outputs.moreInfo, outputs.moreInfoCapacity);
    return 1;
}

// Ends direct access on every path out of GetFileSignDetails.
struct DirectAccess {
    CGenericFile* file = nullptr;
    ~DirectAccess() {
        if (file) file->closedirectaccess();
    }
};

uint32_t le32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Whether a PE image names a certificate table: refused before any signature reached the check, it
// was not wholly made of signature entries.
bool namesCertificateTable(CGenericFile* file, unsigned long long size) {
    uint8_t dos[64], header[176];
    auto read = [&](uint64_t at, uint8_t* to, unsigned int count) {
        unsigned int got = count;
        return at + count <= size && file->seekreadin(at, to, got) && got == count;
    };
    if (!read(0, dos, sizeof dos)) return false;
    if (!read(le32At(dos + 0x3C), header, sizeof header)) return false;
    const uint32_t magic = header[24] | header[25] << 8;
    const uint32_t entry = magic == 0x10B ? 152 : magic == 0x20B ? 168 : 0;
    return entry && le32At(header + entry + 4) != 0;
}

// Whether a cabinet carries more than its body: a reserve area, or bytes after the cabinet's size.
bool cabinetHasMore(CGenericFile* file, unsigned long long size) {
    uint8_t header[36];
    unsigned int got = sizeof header;
    if (size < sizeof header || !file->seekreadin(0, header, got) || got != sizeof header) return false;
    return (header[30] & 4) != 0 || le32At(header + 8) < size;
}

// Why a modern call refused the file: the first embedded signature's reason, else what the catalogs
// said, else the absence of anything to check.
uint32_t refusalReason(const ModernCall& call, uint32_t flags, CGenericFile* file, unsigned long long size) {
    if (call.embeddedSeen && call.embeddedReason != KDR_SIGN_REASON_NONE) return call.embeddedReason;
    if (call.catalogSeen && call.catalogReason != KDR_SIGN_REASON_NONE &&
        call.catalogReason != KDR_SIGN_REASON_CATALOG_NOT_FOUND)
        return call.catalogReason;
    const bool embedded = (flags & containers::FlagVerifyEmbedded) || !(flags & containers::FlagCatalog);
    if (!embedded) return call.catalogSeen ? call.catalogReason : KDR_SIGN_REASON_CATALOG_NOT_FOUND;
    // A signature that never reached the check did not fit the container's layout.
    if (call.containerKind == containers::KindPe && namesCertificateTable(file, size)) return KDR_SIGN_REASON_MALFORMED;
    if (call.containerKind == containers::KindCab && cabinetHasMore(file, size)) return KDR_SIGN_REASON_MALFORMED;
    return KDR_SIGN_REASON_NOT_SIGNED;
}

// Files of 4 GiB and more: the context keeps a 32-bit size, and a digest over the low 32 bits of the
// size would leave the rest of the file unsigned.
constexpr unsigned long long MaxSignedFileSize = 0xFFFFFFFFull;

uint32_t signDetails(CertStore* store, CGenericFile* file, uint32_t flags, uint32_t* status, wchar_t* programName,
                     uint32_t programNameCapacity, wchar_t* moreInfo, uint32_t moreInfoCapacity, wchar_t* issuer,
                     uint32_t issuerCapacity, wchar_t* subject, uint32_t subjectCapacity, KdrCalendarTime* signingTime,
                     uint8_t* digest, uint32_t* digestSize, uint32_t digestCapacity, uint32_t* reason) {
    if (!store || !file) return 160;
    uint32_t kind = containers::KindFlat;
    const bool useModern = (flags & KDR_SIGN_MODERN) != 0;
    if (!containers::detectContainerKind(file, true, &kind)) {
        if (reason && useModern) *reason = KDR_SIGN_REASON_MALFORMED;
        return 13;
    }
    std::unique_ptr<SignedContainer> context(containers::createContainer(kind));
    if (!context) return 8;
    const unsigned long long size = file->size();
    if (size == 0) return 87;
    if (size > MaxSignedFileSize) {
        if (reason && useModern) *reason = KDR_SIGN_REASON_MALFORMED;
        return 13;
    }
    if (!file->begindirectaccess(-1)) return static_cast<uint32_t>(file->error());
    DirectAccess access{file};

    context->store = store;
    context->file = file;
    context->fileSize = static_cast<uint32_t>(size);
    if ((!programName && programNameCapacity) || (!moreInfo && moreInfoCapacity) || (!issuer && issuerCapacity) ||
        (!subject && subjectCapacity))
        return 87;
    auto text = [](wchar_t*& field, uint32_t& capacityField, wchar_t* buffer, uint32_t capacity) {
        field = buffer;
        capacityField = capacity;
    };
    text(context->programName, context->programNameCapacity, programName, programNameCapacity);
    text(context->moreInfo, context->moreInfoCapacity, moreInfo, moreInfoCapacity);
    text(context->issuer, context->issuerCapacity, issuer, issuerCapacity);
    text(context->subject, context->subjectCapacity, subject, subjectCapacity);
    context->signingTime = signingTime;
    context->flags = flags, context->status = status;
    // The context sees the buffer's capacity as the caller gave it; the caller's size stays 0 until a
    // digest is really returned.
    uint32_t bufferSize = digestCapacity;
    context->digestBuffer = digest, context->digestBufferSize = digestSize ? &bufferSize : nullptr;
    bool returned = false;
    context->digestReturned = &returned;
    if ((flags & containers::FlagCallerSha1) && digest && digestSize && digestCapacity >= 20) {
        context->digest = context->digestStore;
        memcpy(context->digest, digest, 20);
        context->digestLength = 20;
        context->digestKind = DigestSha1;
    }
    context->state = containers::ContextReady;

    ModernCall modern;
    modern.context = context.get();
    modern.containerKind = kind;
    uint32_t result;
    {
        ModernScope scope(useModern ? &modern : nullptr);
        result = context->checkSignature() ? 0 : 13;
    }
    if (reason && useModern) *reason = result == 0 ? KDR_SIGN_REASON_NONE : refusalReason(modern, flags, file, size);
    if (returned && digestSize) *digestSize = context->digestLength;
    if (result != 0) {
        // A caller that reads only the buffers must not see the names of a signature that failed.
        clearDetails(*context);
        if (status) *status = 0;
    }
    return result;
}

}  // namespace

uint32_t fileDigestUpdateCount() { return g_digestUpdates.load(std::memory_order_relaxed); }

ModernCall* modernCallOf(const SignedContainer& context) {
    ModernCall* call = t_modernCall;
    return call && call->context == &context ? call : nullptr;
}

uint32_t modernFileDigest(SignedContainer& context, uint32_t kind, uint8_t* out, uint32_t capacity) {
    if (!out) return 0;
    if (kind == DigestSha1) {
        // Through the context, which takes a caller's SHA-1 and returns it when asked.
        if (!computeFileDigest(context, kSha1Oid) || !context.digest || context.digestLength > capacity) return 0;
        memcpy(out, context.digest, context.digestLength);
        return context.digestLength;
    }
    ModernCall* call = modernCallOf(context);
    if (!call) return 0;
    // An installer database's catalog digest covers the whole file, its embedded one the storage
    // tree: the two are never mixed up. The other containers hash the same bytes for both.
    const bool separate = call->containerKind == containers::KindMsi;
    for (uint32_t k = 0; k < call->cachedCount; ++k) {
        const ModernCall::Cached& c = call->cached[k];
        if (c.kind != kind || (separate && c.forCatalog != call->inCatalog)) continue;
        if (c.length > capacity) return 0;
        memcpy(out, c.bytes, c.length);
        return c.length;
    }
    DigestPtr inner = createDigest(kind);
    if (!inner) return 0;
    context.digestObject.reset(new (std::nothrow) CountingDigest(std::move(inner)));
    if (!context.digestObject) return 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    bool ok = context.digestObject->init() == 0 && context.hashContent() == 1 && context.digestObject->finish() &&
              context.digestObject->result(&bytes, &length) && bytes && length && length <= capacity &&
              length <= sizeof(ModernCall::Cached::bytes);
    if (ok) {
        memcpy(out, bytes, length);
        if (call->cachedCount < sizeof(call->cached) / sizeof(call->cached[0])) {
            ModernCall::Cached& c = call->cached[call->cachedCount++];
            c.kind = kind, c.length = length, c.forCatalog = call->inCatalog;
            memcpy(c.bytes, bytes, length);
        }
    }
    context.digestObject.reset();
    return ok ? length : 0;
}

bool computeFileDigest(SignedContainer& context, const char* oid) {
    uint32_t kind = digestKindFromOid(oid);
    if (kind >= DigestUnsupported) return false;
    if (!context.digest || context.digestKind != kind) {
        DigestPtr inner = createDigest(kind);
        if (!inner) return false;
        context.digestObject.reset(new (std::nothrow) CountingDigest(std::move(inner)));
        if (!context.digestObject) return false;
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        bool ok = context.digestObject->init() == 0 && context.hashContent() == 1 && context.digestObject->finish() &&
                  context.digestObject->result(&bytes, &length) && bytes && length;
        uint8_t* copy = !ok                                   ? nullptr
                        : length <= sizeof(context.digestStore) ? context.digestStore
                                                                : new (std::nothrow) uint8_t[length];
        if (copy) memcpy(copy, bytes, length);
        context.digestObject.reset();
        if (!copy) return false;
        if (context.digest != copy) context.releaseDigest();
        context.digest = copy;
        context.digestLength = length;
        context.digestKind = kind;
    }
    if ((context.flags & containers::FlagReturnSha1) && context.digestBuffer && context.digestBufferSize &&
        kind == DigestSha1 && *context.digestBufferSize >= context.digestLength) {
        memcpy(context.digestBuffer, context.digest, context.digestLength);
        *context.digestBufferSize = context.digestLength;
        if (context.digestReturned) *context.digestReturned = true;
        context.digestBuffer = nullptr;
    }
    return true;
}

int verifyEmbeddedSignature(SignedContainer& context, const uint8_t* blob, uint32_t size) {
    if (context.state != containers::ContextReady || !context.store || !blob) return 0;
    int result = 0;
    try {
        result = checkEmbedded(context, blob, size);
    } catch (...) {
        result = 0;
    }
    if (!result) {
        // Another entry of the file may verify next: nothing of this one may be left for it.
        clearDetails(context);
        return 0;
    }
    if ((context.flags & containers::FlagVerifyEmbedded) ||
        (context.flags & (containers::FlagVerifyEmbedded | containers::FlagCatalog)) == 0)
        if (context.status) *context.status = 1;
    return 1;
}

bool isSignatureEntry(const uint8_t* blob, uint32_t size) {
    uint32_t length = 0, header = 0;
    if (!blob || size < 2 || blob[0] != 0x30 || !derGetLength(blob, size, &length, &header)) return false;
    if (length == DerIndefiniteLength || header > size || length > size - header) return false;
    const uint32_t element = header + length;
    if (size - element > 7) return false;
    for (uint32_t k = element; k < size; ++k)
        if (blob[k] != 0) return false;
    EmbeddedSignature parsed;
    return parseEmbeddedSignature(blob, element, false, &parsed);
}

}  // namespace kdr::auth

extern "C" KDRBS_API uint32_t KDR_CALL GetFileSignDetailsEx(void* store, CGenericFile* file, uint32_t flags,
                                                           uint32_t* status, wchar_t* programName,
                                                           uint32_t programNameCapacity, wchar_t* moreInfo,
                                                           uint32_t moreInfoCapacity, wchar_t* issuer,
                                                           uint32_t issuerCapacity, wchar_t* subject,
                                                           uint32_t subjectCapacity, KdrCalendarTime* signingTime,
                                                           uint8_t* digest, uint32_t* digestSize, uint32_t* reason) {
    if (reason) *reason = KDR_SIGN_REASON_NONE;
    wchar_t* texts[] = {programName, moreInfo, issuer, subject};
    uint32_t capacities[] = {programNameCapacity, moreInfoCapacity, issuerCapacity, subjectCapacity};
    auto clearOutputs = [&] {
        if (status) *status = 0;
        for (int k = 0; k < 4; ++k)
            if (texts[k] && capacities[k]) texts[k][0] = 0;
        if (signingTime) *signingTime = KdrCalendarTime{};
    };
    clearOutputs();
    // The buffer's capacity is taken before the size is cleared: the size is what is returned in it.
    const uint32_t digestCapacity = digestSize ? *digestSize : 0;
    if ((flags & 0x30) == kdr::containers::FlagReturnSha1 && digestSize) *digestSize = 0;
    try {
        return kdr::auth::signDetails(static_cast<kdr::auth::CertStore*>(store), file, flags, status, programName,
                                      programNameCapacity, moreInfo, moreInfoCapacity, issuer, issuerCapacity,
                                      subject, subjectCapacity, signingTime, digest, digestSize, digestCapacity,
                                      reason);
    } catch (...) {
        // Only memory can run out inside; the context and the direct access were released on the way.
        clearOutputs();
        return 8;
    }
}

extern "C" KDRBS_API uint32_t KDR_CALL GetFileSignDetails(void* store, CGenericFile* file, uint32_t flags,
                                                         uint32_t* status, wchar_t* programName,
                                                         uint32_t programNameCapacity, wchar_t* moreInfo,
                                                         uint32_t moreInfoCapacity, wchar_t* issuer,
                                                         uint32_t issuerCapacity, wchar_t* subject,
                                                         uint32_t subjectCapacity, KdrCalendarTime* signingTime,
                                                         uint8_t* digest, uint32_t* digestSize) {
    return GetFileSignDetailsEx(store, file, flags, status, programName, programNameCapacity, moreInfo, moreInfoCapacity,
                                issuer, issuerCapacity, subject, subjectCapacity, signingTime, digest, digestSize,
                                nullptr);
}
