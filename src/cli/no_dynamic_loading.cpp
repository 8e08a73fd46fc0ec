// The statically linked executable loads no code at run time. The only caller of dlopen
// in it is SQLite's extension loader, which the vault never enables; the C library's
// static dlopen would need that library's shared objects at run time after all, and the
// linker warns of it at every link. The link sends SQLite's calls here instead
// (--wrap=dlopen), so that any attempt to load a library fails.
extern "C" void* __wrap_dlopen(const char* /*file*/, int /*mode*/) noexcept { return nullptr; }  // NOLINT
