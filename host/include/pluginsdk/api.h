// Export/import decoration for the SDK library, kept free of <windows.h> so
// the plugin and the host compile the same headers on every platform.
#pragma once

#if defined(_WIN32)
#if defined(PLUGINSDK_BUILDING)
#define PLUGINSDK_API __declspec(dllexport)
#else
#define PLUGINSDK_API __declspec(dllimport)
#endif
#define PLUGIN_EXPORT_SYMBOL __declspec(dllexport)
#else
#define PLUGINSDK_API __attribute__((visibility("default")))
#define PLUGIN_EXPORT_SYMBOL __attribute__((visibility("default")))
#endif

// Revision of the plugin interface these headers describe. The host refuses
// a module whose description record declares another one.
#define PLUGINSDK_INTERFACE_REVISION 95
