/* Graphics objects handed out as opaque handles. Each starts with a tag, so
 * that a handle of the wrong kind, or a stale or foreign pointer that does not
 * carry the tag, is refused instead of being used. */
#ifndef VEXKERN_GDI_OBJECT_H
#define VEXKERN_GDI_OBJECT_H

#include <cstdint>

namespace vexkern {

enum class ObjectKind : uint32_t { Palette = 1, ScreenDc = 2, BitmapDc = 3 };

inline constexpr uint32_t kObjectMagic = 0x4B584556u; /* "VEXK" */
inline constexpr uint32_t kDeadMagic = 0xDEADBEEFu;

struct ObjectHeader {
    uint32_t magic = kObjectMagic;
    ObjectKind kind;
};

inline bool is_object(const void *handle, ObjectKind kind) {
    if (handle == nullptr) {
        return false;
    }
    const auto *header = static_cast<const ObjectHeader *>(handle);
    return header->magic == kObjectMagic && header->kind == kind;
}

}  // namespace vexkern

#endif
