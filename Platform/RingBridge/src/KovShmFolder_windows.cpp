// Windows: sections live in the session's object namespace, not in a folder.
#include "KovShmFolder.h"

#include "KovWaveResult.h"

int KovShmFolder::SetPath(const char* path)
{
    (void)path;
    return kKovWaveUnsupported;
}

std::string KovShmFolder::CurrentPath()
{
    return std::string();
}

int KovShmFolder::Current(std::shared_ptr<KovShmFolder>* out, KovShmRefusal* refusal)
{
    (void)out;
    (void)refusal;
    return kKovWaveUnsupported;
}

KovShmFolder::~KovShmFolder() {}

int KovShmFolder::AllowOwners() const
{
    return kKovWaveUnsupported;
}
