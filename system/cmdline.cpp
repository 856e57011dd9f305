// The command-line parser: definitions, the parse of an argument vector or a whole line, and queries.
#include "kdrbs/cmdline.h"

#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

struct CmdlineParameter {
    std::wstring longName;
    std::wstring description;
    wchar_t shortChar = 0;
    uint32_t type = CMDLINE_TYPE_NONE;
    uint32_t kind = CMDLINE_TYPE_NONE;
    std::wstring typedText;
    std::wstring stringValue;
    uint32_t numberValue = 0;
};

struct CmdlineContext {
    // The maps only point at records; every record, also one that a later definition displaced from
    // both keys, is owned here and freed once.
    std::vector<std::unique_ptr<CmdlineParameter>> records;
    std::map<wchar_t, CmdlineParameter*> byShortChar;
    std::map<std::wstring, CmdlineParameter*> byLongName;
    std::vector<std::wstring> rawParameters;
    std::vector<std::wstring> wrongParameters;
    bool caseSensitive = false;
};

namespace {

wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

std::wstring lowerAscii(std::wstring text) {
    for (wchar_t& c : text) c = lowerAscii(c);
    return text;
}

CmdlineParameter* findShort(const CmdlineContext& ctx, wchar_t c) {
    auto it = ctx.byShortChar.find(ctx.caseSensitive ? c : lowerAscii(c));
    return it == ctx.byShortChar.end() ? nullptr : it->second;
}

CmdlineParameter* findLong(const CmdlineContext& ctx, const std::wstring& name) {
    auto it = ctx.byLongName.find(ctx.caseSensitive ? name : lowerAscii(name));
    return it == ctx.byLongName.end() ? nullptr : it->second;
}

bool allDigits(const std::wstring& text) {
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

// Digits beyond 32 bits saturate instead of wrapping to a small value.
uint32_t decimalValue(const std::wstring& digits) {
    uint64_t n = 0;
    for (wchar_t c : digits) {
        n = n * 10 + static_cast<uint32_t>(c - L'0');
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(n);
}

void storeValue(CmdlineParameter& p, const std::wstring& name, const std::wstring& arg, size_t eq) {
    p.typedText = name;
    if (eq == std::wstring::npos) {
        p.type = CMDLINE_TYPE_BOOL;
        p.numberValue = 1;
        return;
    }
    std::wstring value = arg.substr(eq + 1);
    if (p.kind == CMDLINE_TYPE_STRING || !allDigits(value)) {
        p.stringValue = value;
        p.type = CMDLINE_TYPE_STRING;
        return;
    }
    uint32_t n = decimalValue(value);
    if (p.kind == CMDLINE_TYPE_BOOL) {
        p.numberValue = n != 0;
        p.type = CMDLINE_TYPE_BOOL;
    } else if (p.kind == CMDLINE_TYPE_DWORD || n > 255) {
        p.numberValue = n;
        p.type = CMDLINE_TYPE_DWORD;
    } else {
        p.numberValue = n;
        p.type = CMDLINE_TYPE_BYTE;
    }
}

void parseArgument(CmdlineContext& ctx, const std::wstring& arg) {
    if (arg == L"-" || arg == L"/") return;
    size_t prefix = 0;
    if (arg.size() >= 2 && arg[0] == L'-' && arg[1] == L'-')
        prefix = 2;
    else if (arg.size() >= 2 && (arg[0] == L'/' || arg[0] == L'-'))
        prefix = 1;
    if (prefix == 0) {
        ctx.rawParameters.push_back(arg);
        return;
    }
    size_t eq = arg.find(L'=');
    size_t nameEnd = eq == std::wstring::npos ? arg.size() : eq;
    // A "=" right after the prefix leaves an empty name part.
    std::wstring name = nameEnd > prefix ? arg.substr(prefix, nameEnd - prefix) : std::wstring();
    // A short switch is selected by the character right after its prefix; the rest of its name is
    // only recorded as typed.
    CmdlineParameter* p = prefix == 1 ? findShort(ctx, arg[1]) : findLong(ctx, name);
    if (!p) {
        ctx.wrongParameters.push_back(arg);
        return;
    }
    storeValue(*p, name, arg, eq);
}

uint32_t parseVector(CmdlineContext* ctx, int32_t count, const wchar_t* const* arguments) {
    if (!ctx || count < 2 || !arguments) return CMDLINE_INVALID;
    for (int32_t i = 1; i < count; ++i)
        if (arguments[i]) parseArgument(*ctx, arguments[i]);
    return 0;
}

// Splits a whole line; see the parser's description of repeated characters and quotes.
std::vector<std::wstring> splitLine(const wchar_t* line) {
    std::vector<std::wstring> tokens;
    wchar_t previous = L' ';
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0;; ++i) {
        wchar_t c = line[i];
        if (c == previous) {
            // A repeated character changes nothing, so a run of spaces separates once and two adjacent
            // quotes toggle once. The terminator cannot repeat: previous is never NUL here.
            if (c == L' ' && !quoted) start = i + 1;
            continue;
        }
        if (c == 0 && previous == L' ') break;
        previous = c;
        if ((c == L' ' && !quoted) || c == 0) {
            tokens.emplace_back(line + start, i - start);
            start = i + 1;
        }
        if (c == 0) break;
        if (c == L'"') quoted = !quoted;
    }
    return tokens;
}

uint32_t copyText(const std::wstring& text, wchar_t* buffer, uint32_t size) {
    // One character more than the text and its NUL is asked for.
    if (static_cast<uint64_t>(text.size()) + 1 >= size) return CMDLINE_MORE_DATA;
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

uint32_t listItem(const CmdlineContext* ctx, const std::vector<std::wstring> CmdlineContext::*list, uint32_t index,
                  wchar_t* buffer, uint32_t size) {
    if (!ctx || !buffer || size == 0 || index >= (ctx->*list).size()) return CMDLINE_INVALID;
    return copyText((ctx->*list)[index], buffer, size);
}

uint32_t listCount(const CmdlineContext* ctx, const std::vector<std::wstring> CmdlineContext::*list,
                   uint32_t* count) {
    if (!ctx || !count) return CMDLINE_INVALID;
    *count = static_cast<uint32_t>((ctx->*list).size());
    return 0;
}

uint32_t readValue(CmdlineParameter* p, void* data, uint32_t dataSize, uint32_t expectedType, wchar_t* typedText,
                   uint32_t typedTextSize) {
    if (!p || p->type == CMDLINE_TYPE_NONE) return CMDLINE_INVALID;
    if (typedText && p->typedText.size() < typedTextSize)
        wmemcpy(typedText, p->typedText.c_str(), p->typedText.size() + 1);
    if (expectedType != p->type) return CMDLINE_INVALID;
    switch (p->type) {
    case CMDLINE_TYPE_BOOL:
    case CMDLINE_TYPE_BYTE:
        *static_cast<uint8_t*>(data) = static_cast<uint8_t>(p->numberValue);
        return 0;
    case CMDLINE_TYPE_DWORD:
        if (dataSize < 4) return CMDLINE_MORE_DATA;
        memcpy(data, &p->numberValue, 4);
        return 0;
    default: {
        uint64_t bytes = (static_cast<uint64_t>(p->stringValue.size()) + 1) * sizeof(wchar_t);
        if (dataSize < bytes) return CMDLINE_MORE_DATA;
        memcpy(data, p->stringValue.c_str(), static_cast<size_t>(bytes));
        return 0;
    }
    }
}

}  // namespace

// No exception leaves the library: the only ones possible here are allocation failures.
#define KDR_CMDLINE_GUARD(body)                \
    try {                                      \
        body                                   \
    } catch (const std::bad_alloc&) {          \
        return CMDLINE_NO_MEMORY;              \
    }

extern "C" uint32_t KDR_CALL cmdlineInitialize(CmdlineContext** handle, bool caseSensitive) {
    if (!handle) return CMDLINE_INVALID;
    auto* ctx = new (std::nothrow) CmdlineContext;
    if (!ctx) return CMDLINE_NO_MEMORY;
    ctx->caseSensitive = caseSensitive;
    *handle = ctx;
    return 0;
}

extern "C" uint32_t KDR_CALL cmdlineClose(CmdlineContext* handle) {
    if (!handle) return CMDLINE_INVALID;
    delete handle;
    return 0;
}

extern "C" uint32_t KDR_CALL cmdlineAddParameterDefinition(CmdlineContext* handle, const wchar_t* longName,
                                                           const wchar_t* description, wchar_t shortChar,
                                                           uint32_t kind) {
    if (!handle || !description || !*description || shortChar == 0) return CMDLINE_INVALID;
    KDR_CMDLINE_GUARD({
        auto record = std::make_unique<CmdlineParameter>();
        const bool cs = handle->caseSensitive;
        if (longName) record->longName = cs ? std::wstring(longName) : lowerAscii(longName);
        record->description = description;
        record->shortChar = cs ? shortChar : lowerAscii(shortChar);
        record->kind = kind;
        CmdlineParameter* p = record.get();
        handle->records.reserve(handle->records.size() + 1);
        // Insert both keys before anything is replaced, so that a failed allocation changes nothing.
        auto shortSlot = handle->byShortChar.try_emplace(p->shortChar, nullptr);
        try {
            if (longName) handle->byLongName.try_emplace(p->longName, nullptr).first->second = p;
        } catch (...) {
            if (shortSlot.second) handle->byShortChar.erase(shortSlot.first);
            throw;
        }
        shortSlot.first->second = p;
        handle->records.push_back(std::move(record));
        return 0;
    })
}

extern "C" uint32_t KDR_CALL cmdlineInitFromConsole(CmdlineContext* handle, int32_t count,
                                                    const wchar_t* const* arguments) {
    KDR_CMDLINE_GUARD({ return parseVector(handle, count, arguments); })
}

extern "C" uint32_t KDR_CALL cmdlineInitFromWindowApp(CmdlineContext* handle, const wchar_t* line) {
    if (!handle || !line) return CMDLINE_INVALID;
    std::vector<std::wstring> tokens;
    std::vector<const wchar_t*> vector;
    try {
        tokens = splitLine(line);
        vector.reserve(tokens.size());
    } catch (const std::bad_alloc&) {
        // Without the argument vector the parse sees no arguments: 87.
        return parseVector(handle, 0, nullptr);
    }
    if (tokens.empty()) return 0;
    for (const std::wstring& t : tokens) vector.push_back(t.c_str());
    KDR_CMDLINE_GUARD({ return parseVector(handle, static_cast<int32_t>(vector.size()), vector.data()); })
}

extern "C" bool KDR_CALL cmdlineGetParameterValid(CmdlineContext* handle, wchar_t shortChar) {
    if (!handle || shortChar == 0) return false;
    CmdlineParameter* p = findShort(*handle, shortChar);
    return p && p->type != CMDLINE_TYPE_NONE;
}

extern "C" uint32_t KDR_CALL cmdlineGetValueShort(CmdlineContext* handle, wchar_t shortChar, void* data,
                                                  uint32_t dataSize, uint32_t expectedType, wchar_t* typedText,
                                                  uint32_t typedTextSize) {
    if (!handle || shortChar == 0 || !data || dataSize == 0) return CMDLINE_INVALID;
    return readValue(findShort(*handle, shortChar), data, dataSize, expectedType, typedText, typedTextSize);
}

extern "C" uint32_t KDR_CALL cmdlineGetValueLong(CmdlineContext* handle, const std::wstring& longName, void* data,
                                                 uint32_t dataSize, uint32_t expectedType, wchar_t* typedText,
                                                 uint32_t typedTextSize) {
    if (!handle || longName.empty() || !data || dataSize == 0) return CMDLINE_INVALID;
    KDR_CMDLINE_GUARD({
        return readValue(findLong(*handle, longName), data, dataSize, expectedType, typedText, typedTextSize);
    })
}

extern "C" uint32_t KDR_CALL cmdlineGetRawCount(CmdlineContext* handle, uint32_t* count) {
    return listCount(handle, &CmdlineContext::rawParameters, count);
}

extern "C" uint32_t KDR_CALL cmdlineGetRawParameter(CmdlineContext* handle, uint32_t index, wchar_t* buffer,
                                                    uint32_t size) {
    return listItem(handle, &CmdlineContext::rawParameters, index, buffer, size);
}

extern "C" uint32_t KDR_CALL cmdlineGetWrongParameterCount(CmdlineContext* handle, uint32_t* count) {
    return listCount(handle, &CmdlineContext::wrongParameters, count);
}

extern "C" uint32_t KDR_CALL cmdlineGetWrongParameter(CmdlineContext* handle, uint32_t index, wchar_t* buffer,
                                                      uint32_t size) {
    return listItem(handle, &CmdlineContext::wrongParameters, index, buffer, size);
}

extern "C" uint32_t KDR_CALL cmdlineGetParameterCount(CmdlineContext* handle, uint32_t* count) {
    if (!handle || !count) return CMDLINE_INVALID;
    *count = static_cast<uint32_t>(handle->byShortChar.size());
    return 0;
}

extern "C" uint32_t KDR_CALL cmdlineGetParameterDetails(CmdlineContext* handle, uint32_t index, wchar_t* name,
                                                        uint32_t nameSize, wchar_t* description,
                                                        uint32_t descriptionSize, wchar_t* shortChar, uint32_t* kind) {
    if (!handle || !kind || index >= handle->byShortChar.size()) return CMDLINE_INVALID;
    auto it = handle->byShortChar.begin();
    std::advance(it, index);
    const CmdlineParameter& p = *it->second;
    if (name)
        if (uint32_t rc = copyText(p.longName, name, nameSize)) return rc;
    if (description)
        if (uint32_t rc = copyText(p.description, description, descriptionSize)) return rc;
    if (shortChar) *shortChar = p.shortChar;
    *kind = p.kind;
    return 0;
}
