#include "KovAudioServerCodecQuery.h"

#include <windows.h>

namespace {

typedef int (*KovComplexityQuery)();

KovComplexityQuery LookUp()
{
    HMODULE codec = GetModuleHandleW(L"KovAudioCodec.dll");
    if (codec == nullptr) {
        return nullptr;
    }
    // Through a function pointer of no type: GetProcAddress's own is a
    // different one, and the call goes through the right type.
    const auto any = reinterpret_cast<void (*)()>(GetProcAddress(codec, "KovAudioCodecComplexityInUse"));
    return reinterpret_cast<KovComplexityQuery>(any);
}

}  // namespace

int KovAudioSvrCodecComplexityInUse()
{
    static const KovComplexityQuery query = LookUp();
    return query != nullptr ? query() : -1;
}
