// The session policy the simulator publishes to the plug-in, read and checked
// before the run with the same parser and the same rules as the host's policy
// reader, so that the report knows which switches are in force.
#ifndef KOV_HOST_POLICY_H
#define KOV_HOST_POLICY_H

#include <string>
#include <vector>

struct KovHostPolicy {
    std::string text;    // the document as published
    std::string source;  // the file, or "built-in (all switches on)"
    // The three switches as the plug-in reads them: a missing or unreadable
    // key counts as 1 (on), any nonzero value is on.
    int audioEnable = 1;
    int playEnable = 1;
    int recordEnable = 1;
    std::vector<std::string> warnings;  // unknown keys, unreadable values, odd root

    bool PlaybackOn() const { return audioEnable != 0 && playEnable != 0; }
    bool RecordOn() const { return audioEnable != 0 && recordEnable != 0; }
};

// The built-in document: every switch on.
KovHostPolicy KovHostDefaultPolicy();

// Parses a policy document. 0, or -1 with the parser's message and line in
// *error (the document would not load in the plug-in).
int KovHostParsePolicy(const std::string& text, KovHostPolicy* out, std::string* error);

// Reads and parses a policy file (a regular file of at most 64 KiB).
// 0, or -1 with a one-line reason naming the file.
int KovHostLoadPolicyFile(const std::string& path, KovHostPolicy* out, std::string* error);

#endif  // KOV_HOST_POLICY_H
