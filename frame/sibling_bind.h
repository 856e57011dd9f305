// Binding of the sibling libraries on first use.
//
// Every kdrCmnOS/kdrCmnIS entry that kdrCmnBS calls is an inline thunk with a slot of its own. A slot
// is valid while its generation equals the binder's; unloading the siblings at the last detach bumps
// the generation, so the next call of any entry loads the sibling afresh.
#pragma once

#include "kdr_common.h"

#include <type_traits>

namespace kdr::frame {

enum class Sibling : int { os = 0, is = 1 };

struct EntrySlot {
    void* volatile fn;
    volatile long generation;
};

extern volatile long g_bindGeneration;

// Loads the sibling if needed and resolves the entry; null (last error 127 or the load's error) when
// the library or the entry is missing. A miss is not cached, so a later call tries again.
void* bindEntry(Sibling which, const char* name, EntrySlot& slot);

// The reason of the last failed bind on this thread (its last-error value): 127 for a missing entry,
// 122 for a sibling path beyond MAX_PATH, or the system's reason the library did not load.
uint32_t bindError();

// What a thunk returns for an entry that could not be bound: a failure in the entry's own terms
// (a Boolean false, a null pointer, otherwise the bind's error code).
template <class R>
inline R missingResult(uint32_t code) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (sizeof(R) == 1) {
        return R(0);
    } else {
        return R(code);
    }
}

inline void* entryOf(Sibling which, const char* name, EntrySlot& slot) {
    if (slot.generation == g_bindGeneration) return slot.fn;
    return bindEntry(which, name, slot);
}

// Unloads both siblings if loaded; later calls bind again. Called at the last detach.
void unloadSiblings();

// True while the sibling's module is loaded by the binder (tests use it to see lazy binding).
bool siblingLoaded(Sibling which);

}  // namespace kdr::frame

#define KDR_SIBLING_THUNK(lib, ret, name, params, args)                                         \
    inline ret KDR_CALL name params {                                                           \
        using kdr_fn_t = ret(KDR_CALL*) params;                                                 \
        static ::kdr::frame::EntrySlot kdr_slot{nullptr, -1};                                   \
        void* kdr_fn = ::kdr::frame::entryOf(::kdr::frame::Sibling::lib, #name, kdr_slot);      \
        if (!kdr_fn) return ::kdr::frame::missingResult<ret>(::kdr::frame::bindError());        \
        return reinterpret_cast<kdr_fn_t>(kdr_fn) args;                                         \
    }
