#include "KovShmAccessScope.h"

// A view of a section cannot fault the way a shrunk POSIX object does: nothing to do.
KovShmAccessScope::KovShmAccessScope() : m_reblock(false) {}

KovShmAccessScope::~KovShmAccessScope() = default;
