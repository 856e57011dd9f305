#include "authenticode/cert_store.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

namespace kdr::auth {

namespace {

bool sameBlob(const DerBlob& a, const DerBlob& b) {
    return a.cb == b.cb && (a.cb == 0 || (a.pb && b.pb && memcmp(a.pb, b.pb, a.cb) == 0));
}

bool sameKey(const CertInfo& a, const CertInfo& b) {
    const DerBitBlob &x = a.subjectPublicKey.publicKey, &y = b.subjectPublicKey.publicKey;
    return x.cb == y.cb && x.unusedBits == y.unusedBits && (x.cb == 0 || memcmp(x.pb, y.pb, x.cb) == 0);
}

bool selfIssued(const CertInfo& c) { return sameBlob(c.issuer, c.subject); }

// Serial number, validity and extensions are left out, so two issues of one authority certificate
// count as the same here. Callers that need the exact certificate add sameEnvelope, and the
// disallowed test adds the serial number.
bool sameNamesAndKey(const CertInfo& a, const CertInfo& b) {
    return sameBlob(a.subject, b.subject) && sameBlob(a.issuer, b.issuer) && sameKey(a, b);
}

bool sameEnvelope(const CertEnvelope& a, const CertEnvelope& b) {
    return sameBlob(a.toBeSigned, b.toBeSigned) && sameBlob(a.signatureAlgorithm, b.signatureAlgorithm) &&
           sameBlob(a.signature, b.signature);
}

// The whole encodings of a list's certificates, kept in CertList::reserved.
DerBlob* encodings(const CertList& list) { return static_cast<DerBlob*>(list.reserved); }

// Grows the four parallel arrays of a list (blocks of containers::blockAlloc) to hold `capacity` entries.
bool reserveList(CertList* list, uint32_t capacity) {
    if (capacity > 0x1000000) return false;
    auto grow = [&](auto*& array, size_t element) {
        void* p = containers::blockRealloc(array, element * capacity);
        if (!p) return false;
        array = static_cast<std::remove_reference_t<decltype(array)>>(p);
        return true;
    };
    DerBlob* whole = encodings(*list);
    bool ok = grow(list->certs, sizeof(CertInfo*)) && grow(list->envelopes, sizeof(CertEnvelope)) &&
              grow(list->typeOctets, 1) && grow(whole, sizeof(DerBlob));
    list->reserved = whole;
    return ok;
}

// Decodes one certificate into slot `k` of a list whose arrays are large enough.
bool decodeInto(CertList* list, uint32_t k, const uint8_t* bytes, uint32_t size, uint8_t type) {
    // The sharing flag makes the envelope's blobs point into `bytes`. That allows the struct to be
    // copied by value below while `owner` frees the decoded block on return; it also means `bytes`
    // must outlive the slot.
    CertEnvelope* envelope = nullptr;
    uint32_t envelopeSize = 0, used = 0, infoSize = 0;
    if (!decodeCertEnvelope(bytes, size, DerDecodeAllocate | DerDecodeShareInput, &envelope, &envelopeSize, &used))
        return false;
    DerPtr<CertEnvelope> owner(envelope);
    // The certificate must be exactly one SEQUENCE of the given size.
    CertInfo* info = nullptr;
    if (used != size || !decodeCertInfo(envelope->toBeSigned.pb, envelope->toBeSigned.cb, DerDecodeAllocate, &info,
                                        &infoSize, nullptr))
        return false;
    // The slot is written only after both decodes have succeeded, so a failure leaves it
    // untouched. cacheCopy relies on this: its free slot stays free when the copy does not decode.
    list->certs[k] = info;
    list->envelopes[k] = *envelope;
    list->typeOctets[k] = type;
    encodings(*list)[k] = DerBlob{size, const_cast<uint8_t*>(bytes)};
    return true;
}

// Builds a list from (size, address, type) entries; any failure leaves it empty.
bool buildList(CertList* list, uint32_t count, const CertSource* sources, const uint8_t* types) {
    list->clear();
    if (count == 0) return true;
    if (!reserveList(list, count)) return list->clear(), false;
    // clear() frees the certificate of each counted slot, so the count rises only after slot k is
    // complete. If the third of five certificates fails, the count is 2 and exactly the first two
    // are released.
    for (uint32_t k = 0; k < count; ++k) {
        if (!decodeInto(list, k, sources[k].address, sources[k].size, types ? types[k] : 0)) return list->clear(), false;
        list->count = k + 1;
    }
    return true;
}

// ---- the store's caches (all under the cache lock) ----

struct CacheLock {
    // Holds the cache lock for the lifetime of the object, so every return path of relationKnown
    // and recordRelation releases it. The helpers that touch relations or cache slots take no lock
    // and expect the caller to hold it.
    explicit CacheLock(const CertStore& s) : lock(s.cacheLock) { dep_csWait(lock); }
    ~CacheLock() { dep_csRelease(lock); }
    void* lock;
};

struct ChainElement {
    const CertEnvelope* envelope;
    const CertInfo* info;
    uint32_t source;
    uint32_t usage;
    uint32_t index;  // within its source list
};

struct CertId {
    uint32_t kind = SourceNone;
    uint32_t index = 0;
    bool known() const { return kind != SourceNone; }
};

// A chain element from the roots or intermediates already knows its place. A message certificate
// has no lasting place, so it is looked up by content in the roots, the intermediates and the
// cache, in that order; one that also sits in the store thus needs no cached copy. Free cache
// slots are null and skipped.
CertId identify(const CertStore& store, const CertList& message, const ChainElement& e) {
    if (e.source == SourceRoots || e.source == SourceIntermediates) return CertId{e.source, e.index};
    const CertList* lists[] = {&store.roots, &store.intermediates, &store.cache};
    const uint32_t kinds[] = {SourceRoots, SourceIntermediates, SourceCache};
    for (int l = 0; l < 3; ++l) {
        const CertList& list = *lists[l];
        for (uint32_t k = 0; k < list.count; ++k)
            if (list.certs[k] && sameNamesAndKey(*list.certs[k], *e.info) && sameEnvelope(list.envelopes[k], *e.envelope))
                return CertId{kinds[l], k};
    }
    return CertId{};
}

bool holds(const Relation& r, CertId subject, CertId issuer) {
    return r.subjectKind == subject.kind && r.subjectIndex == subject.index && r.issuerKind == issuer.kind &&
           r.issuerIndex == issuer.index;
}

bool references(const Relation& r, uint32_t cacheIndex) {
    return (r.subjectKind == SourceCache && r.subjectIndex == cacheIndex) ||
           (r.issuerKind == SourceCache && r.issuerIndex == cacheIndex);
}

// Spares a signature check when the same pair was proved before. A message certificate must match
// a stored or cached one in its full encoding, so an altered certificate with the old names and
// key still goes through checkCertSignature.
bool relationKnown(CertStore& store, const CertList& message, const ChainElement& subject,
                   const ChainElement& issuer) {
    CacheLock lock(store);
    CertId s = identify(store, message, subject), i = identify(store, message, issuer);
    if (!s.known() || !i.known()) return false;
    for (uint32_t k = 0; k < store.relationCount; ++k) {
        Relation& r = store.relations[k];
        if (!holds(r, s, i)) continue;
        if (r.hits != 0xFFFFFFFFu) ++r.hits;
        return true;
    }
    return false;
}

void dropCached(CertStore& store, uint32_t slot) {
    CertList& cache = store.cache;
    derFree(cache.certs[slot]);
    cache.certs[slot] = nullptr;
    free(encodings(cache)[slot].pb);
    encodings(cache)[slot] = DerBlob{};
    cache.envelopes[slot] = CertEnvelope{};
}

// A deep copy of a message certificate in the first free cache slot.
CertId cacheCopy(CertStore& store, const CertList& message, const ChainElement& e) {
    // The 102 slots cover 50 relations with two copies each, plus two for a new relation that is
    // copied in before an old one gives way. `e` must come from the message, as its index is used
    // in the message's list; elements from the roots or intermediates are known to identify and do
    // not get here.
    CertList& cache = store.cache;
    const DerBlob& whole = encodings(message)[e.index];
    for (uint32_t k = 0; k < cache.count; ++k) {
        if (cache.certs[k]) continue;
        auto* copy = static_cast<uint8_t*>(malloc(whole.cb ? whole.cb : 1));
        if (!copy) return CertId{};
        memcpy(copy, whole.pb, whole.cb);
        if (!decodeInto(&cache, k, copy, whole.cb, 0)) {
            free(copy);
            return CertId{};
        }
        return CertId{SourceCache, k};
    }
    return CertId{};
}

void recordRelation(CertStore& store, const CertList& message, const ChainElement& subject,
                    const ChainElement& issuer) {
    CacheLock lock(store);
    CertId s = identify(store, message, subject), i = identify(store, message, issuer);
    // Relations keep 16-bit indices; another thread may have recorded this one meanwhile.
    if (s.index > 0xFFFF || i.index > 0xFFFF) return;
    if (s.known() && i.known())
        for (uint32_t k = 0; k < store.relationCount; ++k)
            if (holds(store.relations[k], s, i)) return;
    CertId added[2];
    int addedCount = 0;
    // Each cached copy must belong to a relation, otherwise its slot would stay taken until the
    // store ends. When the new relation is not stored, the copies made for it in this call are
    // dropped; older copies are not in `added` and stay.
    auto undo = [&] {
        for (int k = 0; k < addedCount; ++k) dropCached(store, added[k].index);
    };
    if (!s.known()) {
        if (!(s = cacheCopy(store, message, subject)).known()) return;
        added[addedCount++] = s;
    }
    if (!i.known()) {
        if (!(i = cacheCopy(store, message, issuer)).known()) return undo();
        added[addedCount++] = i;
    }
    Relation fresh{static_cast<uint16_t>(s.kind), static_cast<uint16_t>(i.kind), static_cast<uint16_t>(s.index),
                   static_cast<uint16_t>(i.index), 1};
    if (store.relationCount < RelationSlots) {
        store.relations[store.relationCount++] = fresh;
        return;
    }
    // Replace the least used entry whose cached certificates neither belong to the new relation nor
    // are shared with another entry.
    int chosen = -1;
    for (uint32_t k = 0; k < RelationSlots; ++k) {
        const Relation& r = store.relations[k];
        bool pass = false;
        for (int m = 0; m < 2 && !pass; ++m) {
            uint32_t kind = m ? r.issuerKind : r.subjectKind, index = m ? r.issuerIndex : r.subjectIndex;
            if (kind != SourceCache) continue;
            if (references(fresh, index)) pass = true;
            for (uint32_t j = 0; j < RelationSlots && !pass; ++j)
                if (j != k && references(store.relations[j], index)) pass = true;
        }
        if (pass) continue;
        if (chosen < 0 || r.hits <= store.relations[chosen].hits) chosen = static_cast<int>(k);
    }
    // An entry starts with 1 hit and gains one for each lookup that finds it. If even the least
    // used candidate was found five times, at 6 hits, it is kept and the new relation is given up.
    if (chosen < 0 || store.relations[chosen].hits > 5) return undo();
    Relation old = store.relations[chosen];
    store.relations[chosen] = fresh;
    if (old.subjectKind == SourceCache) dropCached(store, old.subjectIndex);
    if (old.issuerKind == SourceCache && !(old.subjectKind == SourceCache && old.subjectIndex == old.issuerIndex))
        dropCached(store, old.issuerIndex);
}

// ---- chains ----

enum class Check { good, bad, fatal };

// The subject's signature under the issuer's key. *classicKind tells whether the classic rules know
// the signature's digest, so that a link checked under the modern rules is shared only when the classic
// rules would have accepted it too.
Check checkCertSignature(const CertEnvelope& subject, const CertInfo& issuer, DigestRules rules,
                         bool* classicKind = nullptr, bool* unsupported = nullptr) {
    auto algorithm = decodeAllocated<AlgorithmId>(decodeAlgorithmId, subject.signatureAlgorithm.pb,
                                                  subject.signatureAlgorithm.cb);
    if (!algorithm) return Check::fatal;
    if (classicKind) *classicKind = digestKindFromOid(algorithm->oid) != DigestUnsupported;
    DigestPtr digest = createDigestForOid(algorithm->oid, rules);
    if (!digest) {
        if (unsupported) *unsupported = true;
        return Check::fatal;
    }
    if (!digest->update(subject.toBeSigned.pb, subject.toBeSigned.cb) || !digest->finish()) return Check::bad;
    DerBlob bits = contentsOf(subject.signature);
    if (bits.cb < 2) return Check::bad;
    DerBlob value{bits.cb - 1, bits.pb + 1};
    return verifyRsaSignature(digest.get(), &value, &issuer.subjectPublicKey) ? Check::good : Check::bad;
}

struct Chain {
    ChainElement elements[MaxChainLength];
    uint32_t count = 0;
    uint32_t failedChecks = 0;
    DigestRules rules = DigestRules::Classic;
    bool unsupported = false;  // a link's signature algorithm is unknown to the rules
    const ChainElement& last() const { return elements[count - 1]; }
};

bool inChain(const Chain& chain, const CertInfo* info) {
    for (uint32_t k = 0; k < chain.count; ++k)
        if (chain.elements[k].info == info) return true;
    return false;
}

// Extends the chain from one list. False fails the whole chain; *added tells whether it grew.
bool extendFrom(CertStore& store, const CertList& message, Chain& chain, const CertList& list, uint32_t source,
                bool* added) {
    *added = false;
    uint32_t start = 0;
    while (!selfIssued(*chain.last().info) && chain.count < MaxChainLength) {
        bool found = false;
        for (uint32_t k = start; k < list.count && !found; ++k) {
            const CertInfo* candidate = list.certs[k];
            if (!candidate || inChain(chain, candidate)) continue;
            if (!sameBlob(candidate->subject, chain.last().info->issuer)) continue;
            for (uint32_t c = 0; c < chain.count; ++c)
                if (sameBlob(candidate->issuer, chain.elements[c].info->subject)) return false;
            uint32_t usage = 0;
            if (!getUsageFlags(*candidate, &usage)) return false;
            ChainElement next{&list.envelopes[k], candidate, source, usage, k};
            bool link = relationKnown(store, message, chain.last(), next);
            if (!link) {
                bool classicKind = true;
                Check verdict = checkCertSignature(*chain.last().envelope, *candidate, chain.rules, &classicKind,
                                                   &chain.unsupported);
                if (verdict == Check::fatal) return false;
                link = verdict == Check::good;
                if (!link && ++chain.failedChecks > MaxFailedLinkChecks) return false;
                // The relation table serves the classic rules too: it learns only links they accept.
                if (link && classicKind) recordRelation(store, message, chain.last(), next);
            }
            if (!link) continue;
            chain.elements[chain.count++] = next;
            found = *added = true;
        }
        if (!found) break;
        start = 0;
    }
    return true;
}

bool buildChain(CertStore& store, const CertList& message, uint32_t index, uint32_t usage, Chain& chain) {
    chain.count = 1;
    chain.failedChecks = 0;
    chain.unsupported = false;
    chain.elements[0] = ChainElement{&message.envelopes[index], message.certs[index], SourceMessage, usage, index};
    bool added;
    if (!extendFrom(store, message, chain, message, SourceMessage, &added) ||
        !extendFrom(store, message, chain, store.intermediates, SourceIntermediates, &added) ||
        !extendFrom(store, message, chain, store.roots, SourceRoots, &added))
        return false;
    if (chain.count >= 2 && !selfIssued(*chain.last().info)) {
        ChainElement removed = chain.elements[--chain.count];
        if (!extendFrom(store, message, chain, store.roots, SourceRoots, &added)) return false;
        if (!added) chain.elements[chain.count++] = removed;
    }
    return true;
}

// Names, key and serial number must agree, while the encoding and signature may differ.
// trustedChain calls this after the top was swapped, so for the root the serial number of the
// store's copy counts.
bool anyDisallowed(const CertStore& store, const Chain& chain) {
    const CertList& bad = store.disallowed;
    for (uint32_t c = 0; c < chain.count; ++c)
        for (uint32_t k = 0; k < bad.count; ++k)
            if (sameNamesAndKey(*bad.certs[k], *chain.elements[c].info) &&
                sameBlob(bad.certs[k]->serialNumber, chain.elements[c].info->serialNumber))
                return true;
    return false;
}

// Whether the chain's top is a trusted root; if so the top becomes the store's copy of that root. The
// top's own signature is never checked, so a copy that came with the message may carry any validity,
// usages or serial number: only the store's copy speaks for the root.
bool anchorInTrustedRoot(const CertStore& store, Chain& chain) {
    ChainElement& top = chain.elements[chain.count - 1];
    const CertList& roots = store.roots;
    // The first root with the same names and key is the fallback; one with the identical encoding
    // wins over it and ends the search. A top that already is the matched root entry stays as it
    // is.
    int match = -1;
    for (uint32_t k = 0; k < roots.count; ++k) {
        if (!sameNamesAndKey(*roots.certs[k], *top.info)) continue;
        if (match < 0) match = static_cast<int>(k);
        if (sameEnvelope(roots.envelopes[k], *top.envelope)) {
            match = static_cast<int>(k);
            break;
        }
    }
    if (match < 0) return false;
    if (top.source == SourceRoots && top.index == static_cast<uint32_t>(match)) return true;
    uint32_t usage = 0;
    if (!getUsageFlags(*roots.certs[match], &usage)) return false;
    top = ChainElement{&roots.envelopes[match], roots.certs[match], SourceRoots, usage, static_cast<uint32_t>(match)};
    return true;
}

bool chainValidAt(const Chain& chain, uint64_t time) {
    for (uint32_t c = 0; c < chain.count; ++c) {
        const CertInfo& info = *chain.elements[c].info;
        if (info.notBefore.value() > time || info.notAfter.value() < time) return false;
    }
    return true;
}

// A certificate that carries an extension twice is ambiguous (which instance speaks?) and refused.
bool extensionsUnique(const CertInfo& cert) {
    auto* extensions = static_cast<const Extension*>(cert.extensions.elements);
    for (uint32_t k = 0; extensions && k < cert.extensions.count; ++k)
        for (uint32_t j = 0; j < k; ++j)
            if (!extensions[k].oid || !extensions[j].oid || strcmp(extensions[k].oid, extensions[j].oid) == 0)
                return false;
    return true;
}

const Extension* findExtension(const CertInfo& cert, const char* id) {
    auto* extensions = static_cast<const Extension*>(cert.extensions.elements);
    for (uint32_t k = 0; extensions && k < cert.extensions.count; ++k)
        if (extensions[k].oid && strcmp(extensions[k].oid, id) == 0) return &extensions[k];
    return nullptr;
}

constexpr int32_t NoPathLimit = -1;

// The basic constraints: whether the certificate is an authority, and its path-length limit. False
// when the extension does not read, or reads as no authority.
bool authorityConstraints(const Extension& e, int32_t* pathLength) {
    struct Constraints {
        uint32_t authority;
        int32_t pathLength;
    };
    DerItem items[] = {{0x01, offsetof(Constraints, authority), derDecodeBool, 4, true, false, 0, 0},
                       {0x02, offsetof(Constraints, pathLength), derDecodeInt, 4, true, false, 0, 0}};
    Constraints constraints{};
    uint32_t size = sizeof(constraints), used = 0;
    if (!e.value.pb || !derDecodeSequence(e.value.pb, e.value.cb, items, 2, 0, &constraints, &size, &used, nullptr) ||
        used != e.value.cb || !constraints.authority)
        return false;
    // The decoder gives an absent limit as 0: whether there is one shows in the encoding. A limit that
    // is there must not be negative.
    *pathLength = NoPathLimit;
    DerBlob body = contentsOf(DerBlob{e.value.cb, e.value.pb});
    for (uint32_t at = 0, length, header; at < body.cb; at += header + length) {
        if (!derGetLength(body.pb + at, body.cb - at, &length, &header) || length == DerIndefiniteLength) return false;
        if (body.pb[at] != 0x02) continue;
        if (constraints.pathLength < 0) return false;
        *pathLength = constraints.pathLength;
    }
    return true;
}

// A key usage extension, when present, must allow certificate signing (bit 5).
bool keyUsageAllowsCertSign(const CertInfo& cert) {
    const Extension* e = findExtension(cert, oid::keyUsage);
    if (!e) return true;
    auto bits = decodeAllocated<DerBitBlob>(derDecodeBits, e->value.pb, e->value.cb, DerDecodeShareInput);
    if (!bits || bits->cb == 0 || bits->unusedBits > 7) return false;
    return (bits->cb > 1 || bits->unusedBits < 3) && (bits->pb[0] & 0x04);
}

// Whether the certificate may certify the `below` non-self-issued authorities and the end entity under
// it. A version 3 certificate needs basic constraints that make it an authority, with a path length
// limit of at least `below`; older certificates cannot carry the extension and may certify only as
// trusted roots.
bool mayCertify(const CertInfo& cert, bool trustedRoot, uint32_t below) {
    if (!keyUsageAllowsCertSign(cert)) return false;
    const Extension* constraints = findExtension(cert, oid::basicConstraints);
    if (!constraints) return cert.version < 2 && trustedRoot;
    int32_t pathLength = NoPathLimit;
    if (!authorityConstraints(*constraints, &pathLength)) return false;
    return pathLength == NoPathLimit || below <= static_cast<uint32_t>(pathLength);
}

// Every certificate that certifies another one in the chain may do so; the top is the store's root.
bool issuersMayCertify(const Chain& chain) {
    uint32_t below = 0;  // non-self-issued authorities between the end entity and the issuer
    for (uint32_t c = 1; c < chain.count; ++c) {
        const CertInfo& issuer = *chain.elements[c].info;
        if (!mayCertify(issuer, c == chain.count - 1, below)) return false;
        if (!selfIssued(issuer)) ++below;
    }
    return true;
}

// A certificate of the chain that lists extended key usages restricts the chain to them: the list
// must name the purpose (or any usage).
bool usagesAllow(const Chain& chain, uint32_t purpose) {
    for (uint32_t c = 0; c < chain.count; ++c) {
        uint32_t usage = chain.elements[c].usage;
        if ((usage & UsageListPresent) && !(usage & (purpose | UsageAny))) return false;
    }
    return true;
}

// The signer certificate, without any signature check.
int findSignerCert(const CertList& certs, const SignerInfo& signer) {
    if (signer.signer.kind != SignerIdIssuerSerial) return -1;
    for (uint32_t k = 0; k < certs.count; ++k)
        if (sameBlob(certs.certs[k]->issuer, signer.signer.issuer) &&
            sameBlob(certs.certs[k]->serialNumber, signer.signer.serialNumber))
            return static_cast<int>(k);
    return -1;
}

// The counter-signer's content type and signing time; the time must lie in [notBefore, notAfter].
bool checkCounterSignatureTime(const SignerInfo& counterSigner, uint64_t notBefore, uint64_t notAfter,
                               KdrCalendarTime* signingTime, uint64_t* when = nullptr) {
    auto attributes = decodeAuthAttributes(counterSigner);
    if (!attributes) return false;
    auto* list = static_cast<const Attribute*>(attributes->elements);
    bool typeOk = false, timeOk = false, timeSeen = false;
    for (uint32_t k = 0; k < attributes->count && !(typeOk && timeOk); ++k) {
        const Attribute& a = list[k];
        if (!a.type || a.values.count == 0) continue;
        const DerBlob& value = static_cast<const DerBlob*>(a.values.elements)[0];
        if (!typeOk && strcmp(a.type, oid::contentType) == 0) {
            auto type = decodeAllocated<char*>(derDecodeOid, value.pb, value.cb);
            typeOk = type && *type && strcmp(*type, oid::data) == 0;
            if (!typeOk && timeSeen) return false;
        } else if (!timeOk && strcmp(a.type, oid::signingTime) == 0) {
            auto time = decodeAllocated<FileTime>(derDecodeUtcTime, value.pb, value.cb);
            if (!time) return false;
            timeSeen = true;
            uint64_t t = time->value();
            if (signingTime) dep_timeFileTimeToCalendar(t, signingTime);
            if (when) *when = t;
            if (t < notBefore || t > notAfter) return false;
            timeOk = true;
        }
    }
    return typeOk && timeOk;
}

// The single messageDigest value must equal the digest of the signed content.
bool messageDigestMatches(const SignerInfo& signer, const DerBlob& signedContent, DigestRules rules) {
    auto attributes = decodeAuthAttributes(signer);
    if (!attributes) return false;
    const Attribute* found = uniqueAttribute(*attributes, oid::messageDigest);
    if (!found || found->values.count != 1) return false;
    const DerBlob& value = static_cast<const DerBlob*>(found->values.elements)[0];
    if (value.cb == 0 || value.pb[0] != 0x04) return false;
    auto octets = decodeAllocated<DerBlob>(derDecodeOctets, value.pb, value.cb, DerDecodeShareInput);
    if (!octets) return false;
    DigestPtr digest = createDigestForOid(signer.digestAlgorithm.oid, rules);
    if (!digest || !signedContent.pb || !digest->update(signedContent.pb, signedContent.cb) || !digest->finish())
        return false;
    return digest->verify(octets->pb, octets->cb, 0) == 1;
}

void writeNames(const CertInfo& cert, const SignerOutputs& outputs) {
    if (outputs.subject && outputs.subjectCapacity) nameDisplayText(cert.subject, outputs.subject, outputs.subjectCapacity);
    if (outputs.issuer && outputs.issuerCapacity) nameDisplayText(cert.issuer, outputs.issuer, outputs.issuerCapacity);
}

// Chain from the certificate at `index` that ends in a trusted root, contains no disallowed
// certificate, and whose authorities may certify and allow the purpose (a usage flag).
bool trustedChain(CertStore& store, const CertList& certs, uint32_t index, uint32_t usage, uint32_t purpose,
                  Chain& chain, DigestRules rules = DigestRules::Classic) {
    chain.rules = rules;
    if (!buildChain(store, certs, index, usage, chain) || !anchorInTrustedRoot(store, chain) ||
        anyDisallowed(store, chain))
        return false;
    for (uint32_t c = 0; c < chain.count; ++c)
        if (!extensionsUnique(*chain.elements[c].info)) return false;
    return issuersMayCertify(chain) && usagesAllow(chain, purpose);
}

// A time stamp that holds: its time lies within the signer certificate's validity, the counter-signer's
// signature over the signer's encrypted digest verifies, and the counter-signer's chain is trusted for
// time stamping and was valid at that time.
struct TimeStamp {
    uint64_t time = 0;
    KdrCalendarTime calendar{};
    bool holds = false;

    void check(CertStore& store, const CertList& certs, const SignerInfo& signer, const CertInfo& signerCert,
               DigestRules rules = DigestRules::Classic) {
        holds = false;
        DerPtr<SignerInfo> counter = findCounterSignature(signer.unauthAttributes);
        if (!counter || !checkCounterSignatureTime(*counter, signerCert.notBefore.value(), signerCert.notAfter.value(),
                                                   &calendar, &time))
            return;
        int index = verifySignerSignature(certs, *counter, signer.encryptedDigest, signer.encryptedDigest, rules);
        if (index < 0) return;
        uint32_t usage = 0;
        if (!getUsageFlags(*certs.certs[index], &usage) || (usage != 0 && !(usage & UsageTimeStamping))) return;
        Chain chain;
        holds = trustedChain(store, certs, static_cast<uint32_t>(index), usage, UsageTimeStamping, chain, rules) &&
                chainValidAt(chain, time);
    }
};

}  // namespace

// Takes over the pointers bytewise and zeroes the other list, so each block keeps one owner.
// Self-assignment is left alone, as clear() would destroy the only copy. The move constructor
// arrives here with null members.
CertList& CertList::operator=(CertList&& other) noexcept {
    if (this != &other) {
        clear();
        memcpy(static_cast<void*>(this), &other, sizeof(CertList));
        memset(static_cast<void*>(&other), 0, sizeof(CertList));
    }
    return *this;
}

void CertList::clear() {
    for (uint32_t k = 0; certs && k < count; ++k) derFree(certs[k]);
    containers::blockFree(certs);
    containers::blockFree(envelopes);
    containers::blockFree(typeOctets);
    containers::blockFree(reserved);
    certs = nullptr, envelopes = nullptr, typeOctets = nullptr, reserved = nullptr;
    count = 0;
    source = nullptr;
}

CertStore::~CertStore() {
    if (cache.reserved)
        for (uint32_t k = 0; k < cache.count; ++k) free(encodings(cache)[k].pb);
    releaseCatalogIndex(&catalogIndex);
    dep_csDelete(cacheLock);
    dep_csDelete(catalogLock);
}

const CertList& CertStore::list(uint32_t kind) const {
    return kind == ListTrustedRoots ? roots : kind == ListIntermediates ? intermediates : disallowed;
}

DerBlob contentsOf(const DerBlob& element) {
    uint32_t length, header;
    if (!element.pb || !derGetLength(element.pb, element.cb, &length, &header) || length == DerIndefiniteLength)
        return DerBlob{};
    return DerBlob{length, element.pb + header};
}

bool parseStoredList(const uint8_t* blob, uint32_t length, uint32_t kind, CertList* list) {
    list->clear();
    CertSource* sources = nullptr;
    uint8_t* types = nullptr;
    uint32_t count = 0, capacity = 0;
    auto release = [&] {
        free(sources);
        free(types);
    };
    uint32_t pos = 0;
    // A single byte left at the end cannot start an entry and is ignored.
    while (length - pos >= 2) {
        // An entry is one type octet followed by a whole certificate. In 01 30 03 02 01 05 the
        // certificate has header 2 and contents 3, so its size is 5 and the position moves on by
        // 6. The low two bits of the type select the list; entries of other kinds are stepped
        // over, but a broken header in one of them fails this call too.
        uint8_t type = blob[pos];
        const uint8_t* cert = blob + pos + 1;
        uint32_t available = length - pos - 1, contentLength, header;
        if (cert[0] != 0x30 || !derGetLength(cert, available, &contentLength, &header) ||
            contentLength == DerIndefiniteLength)
            return release(), false;
        uint32_t size = header + contentLength;
        if ((type & 3) == kind) {
            if (count == capacity) {
                capacity += 16;
                auto* s = static_cast<CertSource*>(realloc(sources, sizeof(CertSource) * capacity));
                if (s) sources = s;
                auto* t = static_cast<uint8_t*>(realloc(types, capacity));
                if (t) types = t;
                if (!s || !t) return release(), false;
            }
            sources[count] = CertSource{size, cert};
            types[count++] = type;
        }
        pos += 1 + size;
    }
    bool ok = buildList(list, count, sources, types);
    release();
    if (ok) list->source = blob;
    return ok;
}

bool decodeCertList(uint32_t count, const CertSource* certs, CertList* list) {
    if (!list || (count && !certs)) return false;
    return buildList(list, count, certs, nullptr);
}

bool decodeCertArray(const DerArray& certificates, CertList* list) {
    if (!list) return false;
    if (certificates.count == 0) return list->clear(), true;
    auto* blobs = static_cast<const DerBlob*>(certificates.elements);
    if (!blobs || certificates.count > 0x10000) return false;
    // A message's few certificates are listed on the stack.
    CertSource few[16];
    std::unique_ptr<CertSource[]> many;
    CertSource* sources = few;
    if (certificates.count > sizeof(few) / sizeof(few[0])) {
        many.reset(new (std::nothrow) CertSource[certificates.count]);
        if (!(sources = many.get())) return false;
    }
    for (uint32_t k = 0; k < certificates.count; ++k) sources[k] = CertSource{blobs[k].cb, blobs[k].pb};
    return decodeCertList(certificates.count, sources, list);
}

uint32_t createCertStore(CertStore** out, const uint8_t* blob, uint32_t length) {
    if (!out) return 160;
    *out = nullptr;
    auto* store = new (std::nothrow) CertStore;
    if (!store) return 8;
    if (dep_csCreate(&store->cacheLock) != 0 || dep_csCreate(&store->catalogLock) != 0 ||
        !reserveList(&store->cache, CertCacheSlots)) {
        delete store;
        return 8;
    }
    CertList& cache = store->cache;
    // All cache slots count from the start, and a null certificate marks a free one. reserveList
    // leaves the memory uncleared, so without the zeroing below the first search would follow wild
    // pointers.
    cache.count = CertCacheSlots;
    memset(cache.certs, 0, sizeof(CertInfo*) * CertCacheSlots);
    memset(cache.envelopes, 0, sizeof(CertEnvelope) * CertCacheSlots);
    memset(cache.typeOctets, 0, CertCacheSlots);
    memset(cache.reserved, 0, sizeof(DerBlob) * CertCacheSlots);
    uint32_t result = 0;
    // The same blob is walked once per kind. A certificate that does not decode empties only its
    // own list and gives 13, while a broken entry header stops all three walks. With length 0 the
    // lists stay empty and the result is 0.
    if (length) {
        CertList* lists[] = {&store->roots, &store->intermediates, &store->disallowed};
        for (uint32_t kind = 0; kind < 3; ++kind)
            if (!blob || !parseStoredList(blob, length, kind, lists[kind])) result = 13;
    }
    *out = store;
    return result;
}

int verifySignerSignature(const CertList& certs, const SignerInfo& signer, const DerBlob& signedContent,
                          const DerBlob& dataToCheck) {
    return verifySignerSignature(certs, signer, signedContent, dataToCheck, DigestRules::Classic);
}

int verifySignerSignature(const CertList& certs, const SignerInfo& signer, const DerBlob& signedContent,
                          const DerBlob& dataToCheck, DigestRules rules) {
    if (signer.signer.kind != SignerIdIssuerSerial || !certs.certs) return -1;
    DigestPtr digest = createDigestForOid(signer.digestAlgorithm.oid, rules);
    if (!digest) return -1;
    if (signer.authAttributes.pb) {
        static const uint8_t setTag = 0x31;
        if (signer.authAttributes.cb < 2 || !messageDigestMatches(signer, signedContent, rules)) return -1;
        digest->update(&setTag, 1);
        digest->update(signer.authAttributes.pb + 1, signer.authAttributes.cb - 1);
    } else {
        if (!dataToCheck.pb) return -1;
        digest->update(dataToCheck.pb, dataToCheck.cb);
    }
    if (!digest->finish()) return -1;
    for (uint32_t k = 0; k < certs.count; ++k) {
        const CertInfo* cert = certs.certs[k];
        if (!sameBlob(cert->issuer, signer.signer.issuer) ||
            !sameBlob(cert->serialNumber, signer.signer.serialNumber))
            continue;
        if (verifyRsaSignature(digest.get(), &signer.encryptedDigest, &cert->subjectPublicKey))
            return static_cast<int>(k);
    }
    return -1;
}

int verifySignerTrust(CertStore& store, const CertList& certs, const SignerInfo& signer, const DerBlob& dataToCheck,
                      const DerBlob& signedContent, const SignerOutputs& outputs) {
    int index = verifySignerSignature(certs, signer, signedContent, dataToCheck);
    if (index < 0) return 0;
    const CertInfo& cert = *certs.certs[index];
    uint32_t usage = 0;
    if (!getUsageFlags(cert, &usage)) return 0;
    if (usage != 0 && !(usage & UsageCodeSigning)) return 0;
    Chain chain;
    if (!trustedChain(store, certs, static_cast<uint32_t>(index), usage, UsageCodeSigning, chain)) return 0;
    // A signer that is itself a trusted root has the usages of the store's copy.
    usage = chain.elements[0].usage;
    if (usage != 0 && !(usage & UsageCodeSigning)) return 0;
    if (!(usage & UsageCodeSigning))
        for (uint32_t c = 0; c < chain.count; ++c)
            if (chain.elements[c].usage != 0) return 0;

    // Outside a validity period the signature stands only on a time stamp at which the whole chain was
    // valid. A chain valid now looks at the stamp only to report its time.
    TimeStamp stamp;
    if (chainValidAt(chain, dep_timeGetSystemFileTime())) {
        if (outputs.signingTime) stamp.check(store, certs, signer, cert);
    } else {
        if (usage & UsageLifetimeSigning) return 0;
        stamp.check(store, certs, signer, cert);
        if (!stamp.holds || !chainValidAt(chain, stamp.time)) return 0;
    }
    // Only a trusted verdict reaches the caller's buffers.
    writeNames(cert, outputs);
    if (outputs.signingTime && stamp.holds && chainValidAt(chain, stamp.time)) *outputs.signingTime = stamp.calendar;
    return 1;
}

int readSignerDetails(const CertList& certs, const SignerInfo& signer, const SignerOutputs& outputs) {
    // No signature or chain is checked, so a result of 1 only says that the certificate was found.
    // The program details are read before that search and may be filled even when the result is 0.
    readOpusInfo(signer, outputs.programName, outputs.programNameCapacity, outputs.moreInfo, outputs.moreInfoCapacity);
    int index = findSignerCert(certs, signer);
    if (index < 0) return 0;
    const CertInfo& cert = *certs.certs[index];
    writeNames(cert, outputs);
    if (outputs.signingTime) {
        DerPtr<SignerInfo> counter = findCounterSignature(signer.unauthAttributes);
        if (counter)
            checkCounterSignatureTime(*counter, cert.notBefore.value(), cert.notAfter.value(), outputs.signingTime);
    }
    return 1;
}

ChainVerdict judgeChain(CertStore& store, const CertList& certs, uint32_t index, uint32_t purpose, DigestRules rules,
                        ChainWindow* window) {
    if (index >= certs.count || !certs.certs || !certs.certs[index]) return ChainVerdict::Untrusted;
    uint32_t usage = 0;
    if (!getUsageFlags(*certs.certs[index], &usage)) return ChainVerdict::Malformed;
    if (usage != 0 && !(usage & purpose)) return ChainVerdict::Usage;
    Chain chain;
    chain.rules = rules;
    if (!buildChain(store, certs, index, usage, chain))
        return chain.unsupported ? ChainVerdict::Unsupported : ChainVerdict::Untrusted;
    // A disallowed certificate is named as such even when the chain does not reach a root either.
    if (anyDisallowed(store, chain)) return ChainVerdict::Disallowed;
    if (!anchorInTrustedRoot(store, chain)) return ChainVerdict::Untrusted;
    if (anyDisallowed(store, chain)) return ChainVerdict::Disallowed;
    for (uint32_t c = 0; c < chain.count; ++c)
        if (!extensionsUnique(*chain.elements[c].info)) return ChainVerdict::Malformed;
    if (!issuersMayCertify(chain)) return ChainVerdict::Untrusted;
    if (!usagesAllow(chain, purpose)) return ChainVerdict::Usage;
    // As for the classic signer: a certificate without the purpose passes only in a chain without any
    // usage list (a signer that is itself a trusted root has the usages of the store's copy).
    usage = chain.elements[0].usage;
    if (usage != 0 && !(usage & purpose)) return ChainVerdict::Usage;
    if (!(usage & purpose))
        for (uint32_t c = 0; c < chain.count; ++c)
            if (chain.elements[c].usage != 0) return ChainVerdict::Usage;
    if (window) {
        *window = ChainWindow{};
        window->signerUsage = usage;
        for (uint32_t c = 0; c < chain.count; ++c) {
            const CertInfo& info = *chain.elements[c].info;
            if (info.notBefore.value() > window->notBefore) window->notBefore = info.notBefore.value();
            if (info.notAfter.value() < window->notAfter) window->notAfter = info.notAfter.value();
        }
    }
    return ChainVerdict::Trusted;
}

bool checkCounterSignatureStamp(CertStore& store, const CertList& certs, const SignerInfo& signer,
                                const CertInfo& signerCert, DigestRules rules, uint64_t* time,
                                KdrCalendarTime* calendar) {
    TimeStamp stamp;
    stamp.check(store, certs, signer, signerCert, rules);
    if (!stamp.holds) return false;
    if (time) *time = stamp.time;
    if (calendar) *calendar = stamp.calendar;
    return true;
}

}  // namespace kdr::auth
