// The extraction steps shared by the block, file-object and file-name forms.
#pragma once

#include <stdint.h>
#include <wchar.h>

namespace kdr::config {

// iniExtractFromMap.
uint32_t extractFromMap(const void* block, uint32_t size, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultValue, wchar_t* output, uint32_t* length, uint32_t flags);

// The default in place of a missing section or key: 0, 122 when it does not fit (*length = its
// length), or code unchanged without a default.
uint32_t fillDefault(uint32_t code, const wchar_t* defaultValue, wchar_t* output, uint32_t* length, uint32_t capacity);

// extractFromMap on a mapped view: a fault while reading it (a file that shrank) gives 42003 with the
// default filled in.
uint32_t extractFromView(const void* view, uint32_t size, const wchar_t* section, const wchar_t* key,
                         const wchar_t* defaultValue, wchar_t* output, uint32_t* length, uint32_t flags);

}  // namespace kdr::config
