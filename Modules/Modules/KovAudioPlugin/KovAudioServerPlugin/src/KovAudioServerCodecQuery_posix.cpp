#include "KovAudioServerCodecQuery.h"

#include <cstring>
#include <dlfcn.h>

#include "KovAudioCodec.h"

namespace {

typedef int (*KovComplexityQuery)();

// The library that holds the codec factory the plug-in imports: a host that
// loads the plug-in with RTLD_LOCAL keeps it out of the global scope, so it is
// found by address and opened again (never loaded anew) to look the query up.
KovComplexityQuery LookUp()
{
    AudioEncoder* (*factory)(int) = &KovAudioCodecFactory::CreateEncoder;
    void* address = nullptr;
    std::memcpy(&address, &factory, sizeof address);
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    void* codec = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (codec == nullptr) {
        return nullptr;
    }
    void* query = dlsym(codec, "KovAudioCodecComplexityInUse");
    // The plug-in's own import keeps the library loaded: this reference is not needed.
    dlclose(codec);
    KovComplexityQuery typed = nullptr;
    std::memcpy(&typed, &query, sizeof typed);
    return typed;
}

}  // namespace

int KovAudioSvrCodecComplexityInUse()
{
    static const KovComplexityQuery query = LookUp();
    return query != nullptr ? query() : -1;
}
