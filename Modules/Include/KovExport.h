// Symbol visibility for the shared libraries of the platform and the plug-in.
#ifndef KOV_EXPORT_H
#define KOV_EXPORT_H

#if defined(_WIN32)
#define KOV_DLL_EXPORT __declspec(dllexport)
#define KOV_DLL_IMPORT __declspec(dllimport)
#else
#define KOV_DLL_EXPORT __attribute__((visibility("default")))
#define KOV_DLL_IMPORT __attribute__((visibility("default")))
#endif

// Each platform library defines its KOV_<LIB>_BUILD macro while it is compiled;
// everyone else imports.
#if defined(KOV_HOSTRUNTIME_BUILD)
#define KOV_HOSTRUNTIME_API KOV_DLL_EXPORT
#else
#define KOV_HOSTRUNTIME_API KOV_DLL_IMPORT
#endif

#if defined(KOV_AUDIOCODEC_BUILD)
#define KOV_AUDIOCODEC_API KOV_DLL_EXPORT
#else
#define KOV_AUDIOCODEC_API KOV_DLL_IMPORT
#endif

#if defined(KOV_AUDIORESAMPLE_BUILD)
#define KOV_AUDIORESAMPLE_API KOV_DLL_EXPORT
#else
#define KOV_AUDIORESAMPLE_API KOV_DLL_IMPORT
#endif

#if defined(KOV_RINGBRIDGE_BUILD)
#define KOV_RINGBRIDGE_API KOV_DLL_EXPORT
#else
#define KOV_RINGBRIDGE_API KOV_DLL_IMPORT
#endif

#if defined(KOV_AUDIODEVICE_BUILD)
#define KOV_AUDIODEVICE_API KOV_DLL_EXPORT
#else
#define KOV_AUDIODEVICE_API KOV_DLL_IMPORT
#endif

// The plug-in exports only its two entry points.
#define KOV_PLUGIN_API KOV_DLL_EXPORT

#if defined(__GNUC__) || defined(__clang__)
#define KOV_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KOV_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

#endif  // KOV_EXPORT_H
