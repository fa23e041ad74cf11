// Linked into every statically linked program that starts once per request
// (the gateway programs and webcraft-cgi), whose link routes the C library's
// start-up look-up of the program's own folder here (ld --wrap).
//
// A static program's start asks the kernel for the path of its own file
// (/proc/self/exe), about 16 microseconds here, only to expand $ORIGIN in
// the paths of libraries it might load later; these programs load none by
// such a path. The folder is left unknown, as when the look-up fails.

extern "C" const char* __wrap__dl_get_origin() { return reinterpret_cast<const char*>(-1); }
