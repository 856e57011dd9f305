// Text helpers shared by the string code.
#pragma once

#include <stdint.h>
#include <string>

namespace kdr::str {

// Writes value in decimal ("%I64u").
void appendDecimal(std::wstring& text, uint64_t value);
// Writes a pointer as eight upper-case hexadecimal digits ("%p").
void appendPointer(std::wstring& text, const void* pointer);
// The text read by the runtime's wcstoul with base 16.
unsigned long readHex(const std::wstring& text);

}  // namespace kdr::str

namespace kdr::str {

// Path parts of the first length characters of p (a NUL ends the walk earlier).
int countPathParts(const wchar_t* p, size_t length);

}  // namespace kdr::str
