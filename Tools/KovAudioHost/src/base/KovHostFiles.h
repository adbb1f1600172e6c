// The simulator's output files: checks made before a run writes anything,
// and whole-file writes. Host thread only.
#ifndef KOV_HOST_FILES_H
#define KOV_HOST_FILES_H

#include <string>

// True when a file can be created or appended to at path; a file made only
// for the test is removed again. Else false with the reason in *error.
bool KovHostProbeWritable(const std::string& path, std::string* error);

// A path the run writes at its end: true when it can be written and, if it
// exists, is a regular file (never a folder or a device, where the report
// would be lost). Else false with the reason in *error.
bool KovHostProbeReportPath(const std::string& path, std::string* error);

// True when a and b name one file (links and relative parts resolved as far
// as the paths exist; paths that cannot be resolved compare as text).
bool KovHostSamePath(const std::string& a, const std::string& b);

// Writes text to path in full, replacing what was there. 0, or -1 with the
// reason in *error.
int KovHostWriteFile(const std::string& path, const std::string& text, std::string* error);

#endif  // KOV_HOST_FILES_H
