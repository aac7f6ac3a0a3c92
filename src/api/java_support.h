// What the Java binding needs that does not touch the Java Native Interface: the
// sessions it has handed out, and the text conversions between Java's UTF-16 and
// the library's UTF-8. Kept apart so that they are built and tested without a JDK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BarcodeInstance;

// A new instance for a Java caller: every property at its default and file names
// taken as UTF-8, registered as live. Its address is never one that a
// _qv_java_free_session handed back in the last kRecentlyFreed frees, so a stale
// handle kept by a caller cannot name the new session. Null when it cannot be made.
BarcodeInstance *_qv_java_create_session(void);
// Frees a live session and forgets it. false (and nothing freed) for a handle that
// is 0, already freed or never handed out.
bool _qv_java_free_session(int64_t handle);
// The live session behind a handle, or null for 0 and for handles that are not live.
BarcodeInstance *_qv_java_session(int64_t handle);

constexpr size_t kRecentlyFreed = 1024;

// UTF-16 code units to UTF-8. A lone surrogate becomes U+FFFD. false when the text
// holds U+0000, which no C text can carry: the caller refuses it (a name cut at the
// NUL would open another file).
bool _qv_utf16_to_utf8(const uint16_t *units, size_t count, std::string &out);
// UTF-8 to UTF-16 code units. Each maximal ill-formed subsequence (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, a value above
// U+10FFFF) becomes one U+FFFD.
void _qv_utf8_to_utf16(const char *text, std::u16string &out);
