#include "authenticode/der.h"

#include <stdlib.h>
#include <string.h>

#include "authenticode/text_convert.h"
#include "containers/block_cache.h"
#include "kdrCmnOS.h"

namespace kdr::auth {

namespace {

// No single result may grow beyond this; inputs are limited to 32 MiB long before.
constexpr uint64_t kMaxResultSize = 0x40000000;
// Tells prepare() that the record has no pointer field to read; the caller then places the
// variable data itself or has none.
constexpr uint32_t kNoPointer = 0xFFFFFFFFu;

uint32_t* sizeOrLocal(uint32_t* size, uint32_t& local) { return size ? size : &local; }

void setConsumed(uint32_t* consumed, uint32_t value) {
    if (consumed) *consumed = value;
}

// Header of a definite element that lies within `available`.
bool definite(const uint8_t* in, uint32_t available, uint32_t* contentLength, uint32_t* headerLength) {
    uint32_t length = 0;
    if (!derGetLength(in, available, &length, headerLength) || length == DerIndefiniteLength) return false;
    *contentLength = length;
    return true;
}

enum class Fill { done, fail, write };

// The common part of every routine once it knows the size it needs: the sizing pass ends here; the
// filling pass checks the caller's size or allocates. On `write`, *record is the fixed record and
// *extra the place for the variable data (read from the record's pointer field at `pointerOffset`,
// which the caller preset; right after the record in an allocated block).
Fill prepare(uint32_t flags, void* out, uint32_t* size, uint64_t need, uint32_t recordSize, uint32_t pointerOffset,
             uint8_t** record, uint8_t** extra, bool* allocated) {
    *allocated = false;
    if (need > kMaxResultSize || need < recordSize) return Fill::fail;
    uint32_t needed = static_cast<uint32_t>(need);
    uint32_t have = *size;
    *size = needed;
    if (!out) return Fill::done;
    if (flags & DerDecodeAllocate) {
        auto* block = static_cast<uint8_t*>(containers::blockCalloc(needed ? needed : 1));
        if (!block) return Fill::fail;
        *static_cast<void**>(out) = block;
        *record = block;
        *extra = block + recordSize;
        *allocated = true;
        return Fill::write;
    }
    if (have < needed) return Fill::fail;
    *record = static_cast<uint8_t*>(out);
    *extra = pointerOffset == kNoPointer ? nullptr : *reinterpret_cast<uint8_t**>(*record + pointerOffset);
    return Fill::write;
}

// Undoes the allocation of prepare() after a failed fill.
bool failFill(void* out, bool allocated) {
    if (allocated) {
        containers::blockFree(*static_cast<void**>(out));
        *static_cast<void**>(out) = nullptr;
    }
    return false;
}

// Keeps the variable data of items on 4-byte steps, for example 13 becomes 16. Values too large to
// round up saturate, and the size limits then refuse them.
uint32_t round4(uint32_t v) { return v > 0xFFFFFFFCu ? 0xFFFFFFFFu : (v + 3) & ~3u; }

// A blob result: the bytes either shared with the input or copied into the extra area.
bool finishBlob(const uint8_t* bytes, uint32_t count, uint32_t flags, void* out, uint32_t* size) {
    // Sharing needs room for the record alone, but the input must then outlive the result. When
    // copying into a caller's record, its pointer field must be preset, or the fill fails; an
    // empty string needs no room and gets a null pointer.
    bool share = (flags & DerDecodeShareInput) != 0;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, size, uint64_t(sizeof(DerBlob)) + (share ? 0 : count), sizeof(DerBlob),
                    offsetof(DerBlob, pb), &record, &extra, &allocated)) {
    case Fill::done: return true;
    case Fill::fail: return false;
    case Fill::write: break;
    }
    auto* blob = reinterpret_cast<DerBlob*>(record);
    blob->cb = count;
    if (count == 0) {
        blob->pb = nullptr;
    } else if (share) {
        blob->pb = const_cast<uint8_t*>(bytes);
    } else {
        if (!extra) return failFill(out, allocated);
        memcpy(extra, bytes, count);
        blob->pb = extra;
    }
    return true;
}

// Reads a fixed number of decimal digits of a time text.
struct TimeText {
    const uint8_t* p;
    uint32_t n;
    uint32_t i = 0;
    uint32_t left() const { return n - i; }
    bool digitAt(uint32_t k) const { return k < n && p[k] >= '0' && p[k] <= '9'; }
    // Advances only on success; a missing or non-digit character leaves the position and *value as
    // they were.
    bool digits(uint32_t count, uint32_t* value) {
        if (left() < count) return false;
        uint32_t v = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (!digitAt(i + k)) return false;
            v = v * 10 + (p[i + k] - '0');
        }
        i += count;
        *value = v;
        return true;
    }
};

// Applies a "+hhmm" / "-hhmm" differential so that the result is UTC; "Z" or nothing applies none.
bool zoneStep(TimeText& t, uint64_t* fileTime) {
    // Fewer than three remaining characters cannot hold a sign and hours, so "Z" passes untouched.
    // "+0200" means two hours ahead of UTC, so (2 * 60 + 0) * 60 * 10000000 = 72000000000 units of
    // 100 ns are subtracted. Minutes may be missing, and a subtraction that would go below zero is
    // refused.
    if (t.left() < 3 || (t.p[t.i] != '+' && t.p[t.i] != '-')) return true;
    bool plus = t.p[t.i] == '+';
    ++t.i;
    uint32_t hours = 0, minutes = 0;
    if (!t.digits(2, &hours) || hours >= 24) return false;
    if (t.left() >= 2 && (!t.digits(2, &minutes) || minutes >= 60)) return false;
    uint64_t delta = (uint64_t(hours) * 60 + minutes) * 60 * 10000000ull;
    if (plus) {
        if (*fileTime < delta) return false;
        *fileTime -= delta;
    } else {
        *fileTime += delta;
    }
    return true;
}

bool finishTime(const KdrCalendarTime& calendar, TimeText& text, uint32_t flags, void* out, uint32_t* size,
                uint32_t* consumed, uint32_t contentLength) {
    uint64_t fileTime = 0;
    // The conversion runs in the sizing pass as well, so a date it refuses fails before anything
    // is allocated. The 2 added to the length below are the tag and the length octet, as timeText
    // admits only the short form.
    if (dep_timeCalendarToFileTime(&calendar, &fileTime) != 0) return false;
    if (!zoneStep(text, &fileTime)) return false;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, size, sizeof(FileTime), sizeof(FileTime), kNoPointer, &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: reinterpret_cast<FileTime*>(record)->set(fileTime); break;
    }
    setConsumed(consumed, contentLength + 2);
    return true;
}

// Both time types carry a short length octet of at least 10 characters.
bool timeText(const uint8_t* in, uint32_t available, uint8_t tag, TimeText* text) {
    if (!in || available < 2 || in[0] != tag) return false;
    uint32_t length = in[1];
    if (length >= 0x80 || length < 10 || length > available - 2) return false;
    text->p = in + 2;
    text->n = length;
    return true;
}

// Arcs of an identifier, written as dotted text when `out` is given; returns the text length. At most
// `capacity` characters are written: the input is read again for the writing pass and may have
// changed since it was measured, so more text than measured fails instead of overrunning.
bool oidText(const uint8_t* content, uint32_t length, char* out, uint32_t capacity, uint32_t* textLength) {
    uint32_t n = 0;
    bool fits = true;
    auto put = [&](char c) {
        if (out && n >= capacity) fits = false;
        else if (out) out[n] = c;
        ++n;
    };
    auto putNumber = [&](uint32_t v, bool dot) {
        char digits[12];
        uint32_t k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        if (dot) put('.');
        while (k) put(digits[--k]);
    };
    uint8_t first = content[0];
    if (first >= 120) return false;  // also refuses a multi-octet first subidentifier
    putNumber(first / 40, false);
    putNumber(first % 40, true);
    uint32_t i = 1;
    while (i < length) {
        uint32_t value = 0;
        for (;;) {
            if (i >= length) return false;  // continuation bit on the last octet
            uint8_t b = content[i++];
            value = (value << 7) | (b & 0x7F);
            if (value > 4000000) return false;
            if (!(b & 0x80)) break;
        }
        putNumber(value, true);
    }
    *textLength = n;
    return fits;
}

// Big-endian 16-bit units to host order.
void copyBigEndianUnits(wchar_t* out, const uint8_t* in, uint32_t units) {
    for (uint32_t k = 0; k < units; ++k) out[k] = static_cast<wchar_t>((in[2 * k] << 8) | in[2 * k + 1]);
}

// The walk over a SEQUENCE's contents, shared by the sizing pass (record null) and the filling pass.
// A filling pass with `budget` gives every item the variable-data room still left instead of the size
// a sizing walk reported for it, which spares nested items a second sizing walk; it fails when an
// item runs out of room (the caller then falls back to sizing first).
bool itemWalk(const uint8_t* p, uint32_t length, DerItem* items, uint32_t count, uint32_t flags, uint8_t* record,
              uint8_t** extraCursor, uint32_t* used, uint64_t* budget = nullptr) {
    uint32_t pos = 0;
    for (uint32_t k = 0; k < count; ++k) {
        DerItem& item = items[k];
        uint32_t left = length - pos;
        // An absent item zeroes its field and leaves the position alone, so the next item is tried
        // on the same element. Its reported size is the fixed size, which adds nothing to the
        // total.
        auto absent = [&] {
            item.reportedSize = item.fixedSize;
            if (record) memset(record + item.fieldPosition, 0, item.fixedSize);
        };
        if (left == 0) {
            if (!item.optional) return false;
            absent();
            continue;
        }
        uint32_t contentLength = 0, headerLength = 0;
        if (!derGetLength(p + pos, left, &contentLength, &headerLength)) return false;
        if (item.tag && p[pos] != item.tag) {
            if (!item.optional) return false;
            absent();
            continue;
        }
        // The end of an indefinite element is not known yet, so its routine gets all that is left
        // and reports in `taken` where it stopped. An item without a routine cannot do that and is
        // refused for such an element.
        uint32_t elementLength = contentLength == DerIndefiniteLength ? left : headerLength + contentLength;
        if (!item.routine) {
            if (contentLength == DerIndefiniteLength) return false;
            item.reportedSize = item.fixedSize;
            pos += elementLength;
            continue;
        }
        // The routine finds the place for its variable data here: prepare() reads the preset
        // pointer as `extra`. Without it a copying routine would see null and fail.
        if (record && item.hasPointer)
            *reinterpret_cast<uint8_t**>(record + item.pointerPosition) = *extraCursor;
        if (!record) item.reportedSize = 0;
        // With a budget the capacity is the fixed part plus all room left, for example 8 + 100 =
        // 108, or the fixed part alone for items without a pointer. Without one, a filling pass
        // hands in the size that the sizing pass left in reportedSize.
        uint64_t room = item.fixedSize;
        if (budget && item.hasPointer) room += *budget;
        if (budget) item.reportedSize = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(room);
        uint32_t capacity = item.reportedSize;
        uint32_t taken = 0;
        if (!item.routine(p + pos, elementLength, flags, record ? record + item.fieldPosition : nullptr,
                          &item.reportedSize, &taken)) {
            // An optional item whose routine refuses the element counts as absent. That must not
            // hide a lack of room: prepare() stores the needed size before it refuses a small
            // buffer, so a size above the capacity ends this walk and lets the caller start over
            // with sizing.
            if (!item.optional || (budget && item.reportedSize > capacity)) return false;
            absent();
            continue;
        }
        // Both passes round the same way, so the sizes summed up after the sizing pass match the
        // steps of the cursor in the filling pass.
        item.reportedSize = round4(item.reportedSize);
        if (record && item.hasPointer && item.reportedSize > item.fixedSize) {
            uint32_t grown = item.reportedSize - item.fixedSize;
            if (budget) {
                if (grown > *budget) return false;
                *budget -= grown;
            }
            *extraCursor += grown;
        }
        if (taken > elementLength) return false;
        // Moves by what the routine took and not by the element's length. derEnter takes only the
        // header, so the items after it in the table read the contents of that element.
        pos += taken;
    }
    *used = pos;
    return true;
}

}  // namespace

void derFree(void* block) { containers::blockFree(block); }

bool derGetLength(const uint8_t* in, uint32_t available, uint32_t* length, uint32_t* headerLength) {
    if (!in || available < 2) return false;
    // One tag octet is assumed, so the length starts at in[1]. Below 0x80 it is the length itself;
    // 0x80 means indefinite; otherwise the low bits count the length octets, at most 4. In 30 82
    // 01 0A two octets follow, giving 0x010A = 266 with a header of 4.
    uint8_t first = in[1];
    uint32_t value, header;
    if (first < 0x80) {
        value = first, header = 2;
    } else if (first == 0x80) {
        *length = DerIndefiniteLength;
        *headerLength = 2;
        return true;
    } else {
        uint32_t n = first & 0x7F;
        if (n > 4 || available - 2 < n) return false;
        value = 0;
        for (uint32_t k = 0; k < n; ++k) value = (value << 8) | in[2 + k];
        header = 2 + n;
    }
    // The contents must fit in what is left after the header. Callers depend on this when they add
    // header and length without an overflow test. On failure the outputs are not written.
    if (value > available - header) return false;
    *length = value;
    *headerLength = header;
    return true;
}

bool derDecodeSequence(const uint8_t* in, uint32_t available, DerItem* items, uint32_t itemCount, uint32_t flags,
                       void* out, uint32_t* size, uint32_t* consumed, uint8_t* extraStart) {
    uint32_t localSize = 0;
    size = sizeOrLocal(size, localSize);
    if (!in || available == 0 || in[0] != 0x30) return false;
    uint32_t length = 0, header = 0;
    if (!derGetLength(in, available, &length, &header)) return false;
    bool indefinite = length == DerIndefiniteLength;
    const uint8_t* contents = in + header;
    uint32_t contentLength = indefinite ? available - header : length;

    // Nested items write into the one block made here; with the allocate flag each would create a
    // block of its own and store its address in the field.
    uint32_t nested = flags & ~DerDecodeAllocate;
    uint32_t recordSize = 0;
    for (uint32_t k = 0; k < itemCount; ++k) {
        uint32_t end = items[k].fieldPosition + items[k].fixedSize;
        if (end > recordSize) recordSize = end;
    }
    // All contents must be used up: a definite SEQUENCE with an element the table does not cover
    // is refused, and an indefinite one must end in 00 00, which then counts as consumed.
    auto contentsEnd = [&](uint32_t* used) {
        if (indefinite) {
            if (contentLength - *used < 2 || contents[*used] != 0 || contents[*used + 1] != 0) return false;
            *used += 2;
            return true;
        }
        return *used == length;
    };
    // Filling a caller's buffer: one walk within the room the buffer leaves.
    if (out && !(flags & DerDecodeAllocate) && *size >= recordSize) {
        // A failure of this attempt is not final: *size still holds the caller's value, and the
        // sizing walk below starts over to find out whether the input is bad or the buffer too
        // small.
        auto* record = static_cast<uint8_t*>(out);
        uint8_t* extra = extraStart ? extraStart : record + recordSize;
        uint64_t room = *size - recordSize, budget = room;
        memset(record, 0, recordSize);
        uint32_t used = 0;
        if (itemWalk(contents, contentLength, items, itemCount, nested, record, &extra, &used, &budget) &&
            contentsEnd(&used)) {
            *size = static_cast<uint32_t>(recordSize + (room - budget));
            setConsumed(consumed, header + used);
            return true;
        }
    }
    uint32_t used = 0;
    if (!itemWalk(contents, contentLength, items, itemCount, nested, nullptr, nullptr, &used)) return false;
    if (!contentsEnd(&used)) return false;
    uint64_t total = recordSize;
    // Only the part beyond the fixed size counts, because the fixed parts are already in
    // recordSize. Skipped, entered and absent elements report no more than that and add nothing.
    for (uint32_t k = 0; k < itemCount; ++k)
        if (items[k].reportedSize > items[k].fixedSize) total += items[k].reportedSize - items[k].fixedSize;
    setConsumed(consumed, header + used);

    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, size, total, recordSize, kNoPointer, &record, &extra, &allocated)) {
    case Fill::done: return true;
    case Fill::fail: return false;
    case Fill::write: break;
    }
    // Without a start given, the variable data follows the record.
    extra = (!allocated && extraStart) ? extraStart : record + recordSize;
    memset(record, 0, recordSize);
    uint32_t filled = 0;
    // Uses the sizes the sizing walk left in the item table as capacities, so the table must not
    // be changed between the two walks.
    if (!itemWalk(contents, contentLength, items, itemCount, nested, record, &extra, &filled))
        return failFill(out, allocated);
    return true;
}

bool derDecodeArray(const DerArrayDesc* desc, const uint8_t* in, uint32_t available, uint32_t flags, void* out,
                    uint32_t* size, uint32_t* consumed, uint8_t* elementStart) {
    uint32_t localSize = 0;
    size = sizeOrLocal(size, localSize);
    if (!desc || !in || available == 0) return false;
    if (desc->tag && in[0] != desc->tag) return false;
    uint32_t length = 0, header = 0;
    if (!derGetLength(in, available, &length, &header)) return false;
    bool indefinite = length == DerIndefiniteLength;
    const uint8_t* contents = in + header;
    uint32_t contentLength = indefinite ? available - header : length;
    uint32_t nested = flags & ~DerDecodeAllocate;

    struct Work {
        uint32_t elementLength;
        uint32_t size;
        uint32_t advance;
    };
    // Most arrays (the attributes of a name, the certificates of a message) fit the first list.
    Work first[16];
    Work* list = first;
    uint32_t count = 0, capacity = 16;
    auto release = [&] {
        if (list != first) free(list);
    };
    uint64_t total = sizeof(DerArray);
    uint32_t pos = 0;
    for (;;) {
        if (!indefinite && pos == contentLength) break;
        if (indefinite && pos < contentLength && contents[pos] == 0) {
            if (contentLength - pos < 2 || contents[pos + 1] != 0) return release(), false;
            pos += 2;
            break;
        }
        uint32_t elementContent = 0, elementHeader = 0;
        if (!derGetLength(contents + pos, contentLength - pos, &elementContent, &elementHeader))
            return release(), false;
        bool open = elementContent == DerIndefiniteLength;
        uint32_t elementLength = open ? contentLength - pos : elementHeader + elementContent;
        uint32_t reported = 0, taken = 0;
        if (!desc->routine(contents + pos, elementLength, nested, nullptr, &reported, &taken) ||
            reported < desc->elementSize || taken > elementLength || (open && taken == 0))
            return release(), false;
        if (count == capacity) {
            uint32_t grown = capacity * 2;
            auto* bigger = static_cast<Work*>(malloc(sizeof(Work) * size_t(grown)));
            if (!bigger) return release(), false;
            memcpy(bigger, list, sizeof(Work) * size_t(count));
            release();
            list = bigger, capacity = grown;
        }
        uint32_t advance = open ? taken : elementLength;
        list[count++] = Work{elementLength, reported, advance};
        total += reported;
        if (total > kMaxResultSize) return release(), false;
        pos += advance;
    }
    setConsumed(consumed, header + pos);

    uint8_t *record, *extra;
    bool allocated;
    Fill step = prepare(flags, out, size, total, sizeof(DerArray), kNoPointer, &record, &extra, &allocated);
    if (step != Fill::write) {
        release();
        return step == Fill::done;
    }
    auto* array = reinterpret_cast<DerArray*>(record);
    uint8_t* elements = (!allocated && elementStart) ? elementStart : record + sizeof(DerArray);
    array->count = count;
    array->elements = count ? elements : nullptr;
    uint8_t* variable = elements + size_t(count) * desc->elementSize;
    pos = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* element = elements + size_t(k) * desc->elementSize;
        memset(element, 0, desc->elementSize);
        if (desc->hasPointer) *reinterpret_cast<uint8_t**>(element + desc->pointerPosition) = variable;
        uint32_t reported = list[k].size, taken = 0;
        if (list[k].elementLength > contentLength - pos ||
            !desc->routine(contents + pos, list[k].elementLength, nested, element, &reported, &taken) ||
            reported < desc->elementSize) {
            release();
            return failFill(out, allocated);
        }
        variable += reported - desc->elementSize;
        pos += list[k].advance;
    }
    release();
    return true;
}

// Takes the header alone and writes nothing, so the caller's position lands on the first element
// inside. In an item table this flattens a wrapper: the entries after it describe its contents.
bool derEnter(const uint8_t* in, uint32_t available, uint32_t, void*, uint32_t* size, uint32_t* consumed) {
    uint32_t length, header;
    if (!definite(in, available, &length, &header)) return false;
    if (size) *size = 0;
    setConsumed(consumed, header);
    return true;
}

// Checks that the element is complete and steps over it without output.
bool derSkip(const uint8_t* in, uint32_t available, uint32_t, void*, uint32_t* size, uint32_t* consumed) {
    uint32_t length, header;
    if (!definite(in, available, &length, &header)) return false;
    if (size) *size = 0;
    setConsumed(consumed, header + length);
    return true;
}

// Keeps the element's header in the result, unlike derDecodeOctets. An indefinite length is
// refused here; derDecodeAnyBlob takes both forms.
bool derDecodeDerBlob(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    uint32_t localSize = 0, length, header;
    if (!definite(in, available, &length, &header)) return false;
    if (!finishBlob(in, header + length, flags, out, sizeOrLocal(size, localSize))) return false;
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeAnyBlob(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    uint32_t localSize = 0;
    if (!in) return false;
    // Measures an element of indefinite length by walking its parts and counting open levels. For
    // 30 80 02 01 05 00 00 the header opens level 1 at offset 2, the INTEGER moves on to 5, and 00
    // 00 closes the level at 7, so the blob has 7 octets. A definite element ends the loop after
    // one step, as depth stays 0.
    uint32_t depth = 0, measured = 0;
    do {
        uint32_t length, header;
        if (!derGetLength(in + measured, available - measured, &length, &header)) return false;
        if (length == DerIndefiniteLength) {
            ++depth;
            measured += header;
            continue;
        }
        bool endOfContents = in[measured] == 0 && in[measured + 1] == 0;
        measured += header + length;
        if (endOfContents && depth > 0) --depth;
    } while (depth > 0);
    if (!finishBlob(in, measured, flags, out, sizeOrLocal(size, localSize))) return false;
    setConsumed(consumed, measured);
    return true;
}

// Returns the contents without the header and accepts any tag; a caller that needs an OCTET STRING
// has to test for 0x04 itself.
bool derDecodeOctets(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                     uint32_t* consumed) {
    uint32_t localSize = 0, length, header;
    if (!definite(in, available, &length, &header)) return false;
    if (!finishBlob(in + header, length, flags, out, sizeOrLocal(size, localSize))) return false;
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeBits(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed) {
    uint32_t localSize = 0, length, header;
    if (!definite(in, available, &length, &header) || length == 0) return false;
    bool share = (flags & DerDecodeShareInput) != 0;
    uint32_t count = length - 1;
    const uint8_t* data = in + header + 1;
    uint8_t unused = in[header];
    // Without data octets there is nothing to copy: the sizing pass refuses it as the filling pass does.
    if (!share && count == 0) return false;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), uint64_t(sizeof(DerBitBlob)) + (share ? 0 : count),
                    sizeof(DerBitBlob), offsetof(DerBitBlob, pb), &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        auto* bits = reinterpret_cast<DerBitBlob*>(record);
        bits->cb = count;
        bits->unusedBits = unused;
        if (share) {
            bits->pb = const_cast<uint8_t*>(data);
        } else {
            if (!extra) return failFill(out, allocated);
            memcpy(extra, data, count);
            extra[count - 1] &= unused >= 8 ? 0 : static_cast<uint8_t>(0xFF << unused);
            bits->pb = extra;
        }
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeIntBlob(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    uint32_t localSize = 0, length, header;
    if (!definite(in, available, &length, &header)) return false;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), uint64_t(sizeof(DerBlob)) + length, sizeof(DerBlob),
                    offsetof(DerBlob, pb), &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        auto* blob = reinterpret_cast<DerBlob*>(record);
        blob->cb = length;
        blob->pb = nullptr;
        if (length) {
            if (!extra) return failFill(out, allocated);
            // The octets are stored in reverse, least significant first: 02 02 01 F4 becomes F4
            // 01. A leading zero octet is kept, in contrast to derDecodeUnsignedInt, so cb is the
            // encoded length.
            for (uint32_t k = 0; k < length; ++k) extra[k] = in[header + length - 1 - k];
            blob->pb = extra;
        }
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeInt(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                  uint32_t* consumed) {
    uint32_t localSize = 0, length, header;
    // An INTEGER without content octets is refused.
    if (!definite(in, available, &length, &header) || length == 0 || length > 4) return false;
    // Starting from all ones for a negative number extends the sign: the single octet FE gives
    // 0xFFFFFFFE, which is -2, while 01 00 gives 256. More than four octets are refused above and
    // not cut.
    uint32_t value = (in[header] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint32_t k = 0; k < length; ++k) value = (value << 8) | in[header + k];
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), 4, 4, kNoPointer, &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: memcpy(record, &value, 4); break;
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeUnsignedInt(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed) {
    uint32_t localSize = 0, length, header;
    if (!in || available == 0 || in[0] != 0x02) return false;
    if (!definite(in, available, &length, &header)) return false;
    const uint8_t* content = in + header;
    uint32_t count = length;
    // Drops the zero that DER puts before a value whose top bit is set: 02 03 00 C1 05 yields the
    // two octets 05 C1. Only one zero goes, and the size asked for below still counts it, so the
    // block may be one byte larger than the data.
    if (count && content[0] == 0) ++content, --count;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), uint64_t(sizeof(DerBlob)) + length, sizeof(DerBlob),
                    offsetof(DerBlob, pb), &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        auto* blob = reinterpret_cast<DerBlob*>(record);
        blob->cb = count;
        blob->pb = nullptr;
        if (count) {
            if (!extra) return failFill(out, allocated);
            for (uint32_t k = 0; k < count; ++k) extra[k] = content[count - 1 - k];
            blob->pb = extra;
        }
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeBool(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed) {
    uint32_t localSize = 0;
    // The length must be 1, and any non-zero octet is true, not only FF. The result is widened to
    // 4 bytes, so the field has to be that large.
    if (!in || available < 3 || in[1] != 0x01) return false;
    uint32_t value = in[2] ? 1 : 0;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), 4, 4, kNoPointer, &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: memcpy(record, &value, 4); break;
    }
    setConsumed(consumed, 3);
    return true;
}

bool derDecodeOid(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                  uint32_t* consumed) {
    uint32_t localSize = 0, length, header, textLength = 0;
    if (!definite(in, available, &length, &header)) return false;
    const uint8_t* content = in + header;
    if (length && !oidText(content, length, nullptr, 0, &textLength)) return false;
    uint64_t need = length ? 4 + uint64_t(textLength) + 1 : 4;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), need, 4, 0, &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        char* text = nullptr;
        if (length) {
            if (!extra) return failFill(out, allocated);
            text = reinterpret_cast<char*>(extra);
            uint32_t written = 0;
            if (!oidText(content, length, text, textLength, &written) || written != textLength)
                return failFill(out, allocated);
            text[textLength] = 0;
        }
        memcpy(record, &text, sizeof(text));
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeUtcTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    uint32_t localSize = 0;
    TimeText t{};
    if (!timeText(in, available, 0x17, &t)) return false;
    uint32_t year, month, day, hour, minute, second = 0;
    if (!t.digits(2, &year) || !t.digits(2, &month) || !t.digits(2, &day) || !t.digits(2, &hour) ||
        !t.digits(2, &minute))
        return false;
    // Seconds are optional and may have a single digit; whatever follows them is left for
    // zoneStep.
    if (t.digitAt(t.i) && t.digitAt(t.i + 1))
        t.digits(2, &second);
    else if (t.digitAt(t.i))
        t.digits(1, &second);
    KdrCalendarTime calendar{};
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950.
    calendar.year = static_cast<uint16_t>(year < 50 ? 2000 + year : 1900 + year);
    calendar.month = static_cast<uint16_t>(month);
    calendar.day = static_cast<uint16_t>(day);
    calendar.hour = static_cast<uint16_t>(hour);
    calendar.minute = static_cast<uint16_t>(minute);
    calendar.second = static_cast<uint16_t>(second);
    return finishTime(calendar, t, flags, out, sizeOrLocal(size, localSize), consumed, t.n);
}

bool derDecodeGeneralizedTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                              uint32_t* consumed) {
    uint32_t localSize = 0;
    TimeText t{};
    if (!timeText(in, available, 0x18, &t)) return false;
    uint32_t year, month, day, hour, minute = 0, second = 0, millis = 0;
    if (!t.digits(4, &year) || !t.digits(2, &month) || !t.digits(2, &day) || !t.digits(2, &hour)) return false;
    // Minutes and seconds, when characters remain, must be digits: "2010010112Z" is refused.
    if (t.left() && !t.digits(t.left() < 2 ? t.left() : 2, &minute)) return false;
    if (t.left() && !t.digits(t.left() < 2 ? t.left() : 2, &second)) return false;
    if (t.left() && (t.p[t.i] == '.' || t.p[t.i] == ',')) {
        ++t.i;
        uint32_t k = 0;
        while (k < 3 && t.digitAt(t.i)) millis = millis * 10 + (t.p[t.i++] - '0'), ++k;
        // The digits read are a fraction of a second, so ".5" has to become 500 and ".25" 250. At
        // most three digits are taken.
        if (k == 1) millis *= 100;
        if (k == 2) millis *= 10;
    }
    KdrCalendarTime calendar{};
    calendar.year = static_cast<uint16_t>(year);
    calendar.month = static_cast<uint16_t>(month);
    calendar.day = static_cast<uint16_t>(day);
    calendar.hour = static_cast<uint16_t>(hour);
    calendar.minute = static_cast<uint16_t>(minute);
    calendar.second = static_cast<uint16_t>(second);
    calendar.milliseconds = static_cast<uint16_t>(millis);
    return finishTime(calendar, t, flags, out, sizeOrLocal(size, localSize), consumed, t.n);
}

bool derDecodeTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed) {
    if (!in || available == 0) return false;
    if (in[0] == 0x17) return derDecodeUtcTime(in, available, flags, out, size, consumed);
    if (in[0] == 0x18) return derDecodeGeneralizedTime(in, available, flags, out, size, consumed);
    return false;
}

bool derDecodeNameValue(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                        uint32_t* consumed) {
    static const struct {
        uint8_t tag;
        uint32_t kind;
    } kinds[] = {{0x04, NameValueOctets},   {0x0C, NameValueUtf8},     {0x12, NameValueNumeric},
                 {0x13, NameValuePrintable}, {0x14, NameValueTeletex},  {0x15, NameValueVideotex},
                 {0x16, NameValueIa5},       {0x19, NameValueGraphic},  {0x1A, NameValueVisible},
                 {0x1B, NameValueGeneral},   {0x1E, NameValueBmp}};
    uint32_t localSize = 0, length, header;
    if (!definite(in, available, &length, &header)) return false;
    uint32_t kind = 0;
    // A tag missing from the table leaves kind at 0 and the value is refused, so a further string
    // type needs an entry there.
    for (const auto& k : kinds)
        if (k.tag == in[0]) kind = k.kind;
    if (!kind) return false;
    const uint8_t* content = in + header;
    uint64_t extraSize = length;
    uint32_t units = 0;
    if (kind == NameValueUtf8) {
        // A first conversion without output counts the units: E2 82 AC are three octets but one
        // unit, so 2 bytes are reserved. UTF-8 and BMP text is converted and needs room of its own
        // even when sharing is asked for; the other kinds then need none.
        if (!utf8ToUtf16(content, length, nullptr, 0, &units)) return false;
        extraSize = uint64_t(units) * 2;
    } else if (kind == NameValueBmp) {
        if (length % 2) return false;
    } else if (flags & DerDecodeShareInput) {
        extraSize = 0;
    }
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), sizeof(NameValue) + extraSize, sizeof(NameValue),
                    offsetof(NameValue, value.pb), &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        auto* value = reinterpret_cast<NameValue*>(record);
        value->kind = kind;
        value->value.cb = 0;
        value->value.pb = nullptr;
        if (length == 0) break;
        // This condition has to agree with the case above that set extraSize to 0; otherwise the
        // copy below would write past the block.
        if (kind != NameValueUtf8 && kind != NameValueBmp && (flags & DerDecodeShareInput)) {
            value->value.cb = length;
            value->value.pb = const_cast<uint8_t*>(content);
            break;
        }
        if (!extra) return failFill(out, allocated);
        if (kind == NameValueUtf8) {
            uint32_t written = 0;
            if (!utf8ToUtf16(content, length, reinterpret_cast<wchar_t*>(extra), units, &written))
                return failFill(out, allocated);
            value->value.cb = written * 2;
        } else if (kind == NameValueBmp) {
            copyBigEndianUnits(reinterpret_cast<wchar_t*>(extra), content, length / 2);
            value->value.cb = length;
        } else {
            memcpy(extra, content, length);
            value->value.cb = length;
        }
        value->value.pb = extra;
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeExplicitBmp(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed) {
    uint32_t localSize = 0, length, header, innerLength, innerHeader;
    if (!definite(in, available, &length, &header)) return false;
    const uint8_t* inner = in + header;
    if (!definite(inner, length, &innerLength, &innerHeader)) return false;
    // SpcString's ascii choice ([1] IA5String) is widened byte by byte; everything else is read as
    // big-endian 16-bit units.
    bool ascii = inner[0] == 0x81;
    // The output takes 2 bytes per unit in either case: 81 02 41 42 has 2 units, needing 4 for the
    // pointer, 4 for the text and 2 for the final zero. For the 16-bit form the octet count is
    // halved, and an odd last octet is dropped.
    uint32_t units = ascii ? innerLength : innerLength / 2;
    uint8_t *record, *extra;
    bool allocated;
    switch (prepare(flags, out, sizeOrLocal(size, localSize), 4 + uint64_t(units) * 2 + 2, 4, 0, &record, &extra,
                    &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        if (!extra) return failFill(out, allocated);
        auto* text = reinterpret_cast<wchar_t*>(extra);
        const uint8_t* source = inner + innerHeader;
        if (ascii)
            for (uint32_t k = 0; k < units; ++k) text[k] = source[k];
        else
            copyBigEndianUnits(text, source, units);
        text[units] = 0;
        memcpy(record, &text, sizeof(text));
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeExplicitSpcLink(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                              uint32_t* consumed) {
    uint32_t localSize = 0, length, header, innerLength, innerHeader;
    if (!definite(in, available, &length, &header)) return false;
    const uint8_t* inner = in + header;
    if (!definite(inner, length, &innerLength, &innerHeader)) return false;
    const uint8_t* content = inner + innerHeader;
    uint32_t kind, chars = 0;
    const uint8_t* source = nullptr;
    bool wide = false;
    if (inner[0] == 0x80) {
        kind = SpcLinkUrl, chars = innerLength, source = content;
    } else if (inner[0] == 0xA2) {
        kind = SpcLinkFile;
        // Only the 16-bit form of the file name is read. With another form or no contents,
        // `source` stays null and chars 0, and the link comes out with an empty text.
        if (innerLength && content[0] == 0x80) {
            uint32_t l, h;
            if (!definite(content, innerLength, &l, &h)) return false;
            chars = l / 2, source = content + h, wide = true;
        }
    } else {
        return false;  // monikers are not supported
    }
    uint8_t *record, *extra;
    bool allocated;
    // The pointer, the SpcLink and its text are counted together, and link->text points just
    // behind the SpcLink. In an allocated result one derFree therefore releases all three.
    switch (prepare(flags, out, sizeOrLocal(size, localSize), 4 + uint64_t(sizeof(SpcLink)) + (uint64_t(chars) + 1) * 2,
                    4, 0, &record, &extra, &allocated)) {
    case Fill::done: break;
    case Fill::fail: return false;
    case Fill::write: {
        if (!extra) return failFill(out, allocated);
        auto* link = reinterpret_cast<SpcLink*>(extra);
        auto* text = reinterpret_cast<wchar_t*>(extra + sizeof(SpcLink));
        if (wide)
            copyBigEndianUnits(text, source, chars);
        else
            for (uint32_t k = 0; k < chars; ++k) text[k] = source[k];
        text[chars] = 0;
        link->kind = kind;
        link->text = text;
        memcpy(record, &link, sizeof(link));
        break;
    }
    }
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeExplicitInt(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed) {
    uint32_t length, header;
    if (!definite(in, available, &length, &header)) return false;
    // The inner INTEGER is limited to the wrapper's contents, and its own consumed count is not
    // asked for; the caller moves by the whole wrapper.
    if (!derDecodeInt(in + header, length, flags, out, size, nullptr)) return false;
    setConsumed(consumed, header + length);
    return true;
}

bool derDecodeRsaPublicKey(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                           uint32_t* consumed) {
    struct Parts {
        DerBlob modulus;
        int32_t exponent;
    };
    DerItem items[] = {
        {0x02, offsetof(Parts, modulus), derDecodeUnsignedInt, sizeof(DerBlob), false, true,
         offsetof(Parts, modulus.pb), 0},
        {0x02, offsetof(Parts, exponent), derDecodeInt, 4, false, false, 0, 0},
    };
    uint32_t localSize = 0, taken = 0, partsSize = 0;
    Parts* parts = nullptr;
    // The parts go to a temporary block, since the wanted result is one flat blob and not a record
    // with pointers. It is freed below whether or not the fill succeeded.
    if (!derDecodeSequence(in, available, items, 2, DerDecodeAllocate, &parts, &partsSize, &taken, nullptr))
        return false;
    uint8_t *record, *extra;
    bool allocated;
    Fill step = prepare(flags, out, sizeOrLocal(size, localSize), uint64_t(RsaKeyBlobHeader) + parts->modulus.cb,
                        RsaKeyBlobHeader + parts->modulus.cb, kNoPointer, &record, &extra, &allocated);
    if (step == Fill::write) {
        uint32_t magic = 0x31415352;  // "RSA1"
        // `bits` follows from the modulus after its leading zero was dropped: 256 octets give
        // 2048. The fields go to fixed offsets in the layout of a CryptoAPI public key blob. The
        // modulus needs no reversing, because derDecodeUnsignedInt already stores it least
        // significant octet first, as that layout wants it.
        uint32_t algorithm = 0x0000A400, bits = parts->modulus.cb * 8;
        uint32_t exponent = static_cast<uint32_t>(parts->exponent);
        record[0] = 6, record[1] = 2, record[2] = 0, record[3] = 0;
        memcpy(record + 4, &algorithm, 4);
        memcpy(record + 8, &magic, 4);
        memcpy(record + 12, &bits, 4);
        memcpy(record + 16, &exponent, 4);
        if (parts->modulus.cb) memcpy(record + 20, parts->modulus.pb, parts->modulus.cb);
    }
    derFree(parts);
    if (step == Fill::fail) return false;
    setConsumed(consumed, taken);
    return true;
}

}  // namespace kdr::auth
