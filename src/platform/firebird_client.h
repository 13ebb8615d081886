#pragma once
// The database client library. On Linux it is linked into the program; on Windows
// fbclient.dll is loaded at run time from the places an installation keeps it, so
// that a workstation without it gets a clear message instead of a program that
// does not start or, worse, a run that passes every database over.
#include <string>

namespace vt {

struct FirebirdClient {
    void* master = nullptr; // the client's master interface (Firebird::IMaster*)
    std::string failure;    // when there is none: which library, where it was looked for, why
};

// Looked up once per run; the same answer afterwards.
const FirebirdClient& LoadFirebirdClient();

} // namespace vt
