// The C library's __cxa_atexit for the targets that load and unload modules,
// in place of AddressSanitizer's. The sanitizer's own (a weak definition,
// which this one replaces) registers an exit function of its own, with no
// module, after every registration it passes on. That entry stands above
// the registering module's entries, so the C library never takes those back
// once the module unloads: the exit list grows with every load, and every
// unload walks all of it. A fuzzing process slowed from about 170 executions
// a second to 10 that way. What the sanitizer's entry does, stopping its
// initialisation-order checks, is off unless asked for.
#include <dlfcn.h>

namespace {

using CxaAtexit = int (*)(void (*)(void*), void*, void*);

CxaAtexit Next() {
  static const CxaAtexit next = reinterpret_cast<CxaAtexit>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  return next;
}

}  // namespace

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* module) {
  return Next()(function, argument, module);
}
