// Linked into every statically linked POSIX gateway program, whose link
// routes the C runtime's two calls of the unwinder's frame registry here
// (ld --wrap).
//
// The start files of a static program register its whole unwind table with
// that registry, and the registry sorts every entry of the table at the
// first exception thrown, however few frames that exception crosses: more
// than the rest of a request costs. With nothing registered, the unwinder
// asks for the program's own headers instead (dl_iterate_phdr) and looks
// each frame up in the sorted index that the linker wrote (the eh-frame
// header). So the registration is left out, and with it its undoing at exit.

struct object;

extern "C" void __wrap___register_frame_info(const void*, object*) {}

extern "C" void* __wrap___deregister_frame_info(const void*) { return nullptr; }
