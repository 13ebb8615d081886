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

// How this program names itself to the database server with every attachment
// (what the server's monitoring tables show another user): the full path of its
// own program file in UTF-8 (empty when it cannot be read) and its process id.
// Handed to the client so that the client does not work them out itself: it
// would convert the path with the system's code page or character type, which a
// Cyrillic program folder does not survive everywhere.
struct ClientProcess {
    std::string name;
    int id = 0;
};
ClientProcess OwnClientProcess();

} // namespace vt
