/* Preloaded into the asan preset's test processes (CMakePresets.json):
 * Mesa's libraries stay mapped to the end of the process. Mesa unloads its
 * DRI driver as the window or the headless renderer closes, before
 * LeakSanitizer's check at exit, and the memory the driver still holds
 * through its own globals then looks lost, on a stack of frames that name no
 * library any more: no suppression could name Mesa there. Kept mapped, the
 * driver's globals still reach that memory. Anything else is closed as
 * usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int IsMesa(const char* path) {
  const char* name = strrchr(path, '/');
  name = name != NULL ? name + 1 : path;
  const size_t length = strlen(name);
  static const char kDriver[] = "_dri.so"; /* swrast_dri.so and its kin */
  if (length >= sizeof kDriver - 1 && strcmp(name + length - (sizeof kDriver - 1), kDriver) == 0) return 1;
  static const char* const kLibraries[] = {"libEGL_mesa.so", "libGLX_mesa.so", "libglapi.so", "libgallium"};
  for (size_t i = 0; i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
    if (strncmp(name, kLibraries[i], strlen(kLibraries[i])) == 0) return 1;
  }
  return 0;
}

int dlclose(void* handle) {
  static int (*next)(void*) = NULL;
  if (next == NULL) next = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
  struct link_map* map = NULL;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != NULL && map->l_name != NULL &&
      IsMesa(map->l_name)) {
    return 0;
  }
  return next(handle);
}
