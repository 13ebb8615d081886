#pragma once
// Small RAII wrappers over the database client's OO API: an attachment, a
// transaction, a prepared statement with positional parameters, the service
// manager's server-version query and the error type. Every destructor releases
// its handle without throwing; every failure of the client raises FbError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
} // namespace Firebird

namespace vt::fb {

// A failure reported by the client library (code = its first error code) or by
// this wrapper itself (code 0).
class FbError : public std::runtime_error {
  public:
    FbError(std::intptr_t code, const std::string& text, std::vector<std::intptr_t> codes = {});
    std::intptr_t code() const { return code_; }
    const std::string& text() const { return text_; }
    // Every error code of the client's status, the first one included: the cause
    // often follows a general first code ("I/O error" ... "already opened").
    bool Has(std::intptr_t code) const;

  private:
    std::intptr_t code_;
    std::string text_;
    std::vector<std::intptr_t> codes_;
};

// True when an attach failed because another process holds the database file
// (the embedded engine opens a file for one process at a time).
bool OpenedByAnotherProcess(const FbError& error);
// True when the engine refused because the database is shut down (only its
// owner may attach, once: an upgrade holds it, or an administrator closed it).
bool RefusedAsShutDown(const FbError& error);
// True when a shutdown was refused because others are attached.
bool ShutdownRefusedForOthers(const FbError& error);
// True when a database is already in the shutdown state asked for (brought
// online when it is online, or shut down when it is).
bool AlreadyInThatMode(const FbError& error);

// True when the engine found the database itself broken: its consistency check
// failed (a page that a crash in the middle of a DROP TABLE left half-released;
// an attachment that met such a page gets the same code for every later request)
// or it found a page corrupt. Such a database must be restored from a backup;
// no retry or rerun mends it.
bool IsDamagedDatabase(const FbError& error);

// A parameter value, bound by position.
struct Value {
    bool isText = false;
    std::int64_t integer = 0;
    std::string text;
    static Value Int(std::int64_t v) { return Value{false, v, {}}; }
    static Value Text(std::string v) { return Value{true, 0, std::move(v)}; }
};

// Statement text with ":p0", ":p1" ... replaced by "?". order[k] is the number of
// the parameter that the k-th "?" takes. Quoted literals and identifiers are
// left alone.
struct PositionalText {
    std::string sql;
    std::vector<int> order;
};
PositionalText RewriteParameters(const std::string& text);

// True when a database path names a server ("host:/path", "host/port:path",
// "inet://host/path"): such a path is not a local file and only the attach can
// tell whether it exists. A single letter before the colon is a drive letter.
bool HasHostPart(const std::string& path);

// A database path split into its server part, which names the server's service
// manager as server + "service_mgr" ("srv/3050:", "inet://srv/"; empty for a
// local file), and the path on that server.
struct ServerPath {
    std::string server;
    std::string path;
};
ServerPath SplitServer(const std::string& path);

// How long a write transaction waits for a lock that another connection holds
// before its statement fails. Without a bound a conflicting reader would hang
// the installer with no message.
inline constexpr int kLockTimeoutSeconds = 5;

enum class TransactionKind {
    Read,  // read only, read_committed, rec_version, nowait
    Write, // write, consistency, wait with kLockTimeoutSeconds
};

// The transaction parameter block of each kind (version byte first).
std::vector<unsigned char> TransactionParameters(TransactionKind kind);

// Parameter lines such as "user_name=vt5.12" or "password=..." turned into a
// database parameter block. Known names: user_name, password, lc_ctype,
// sql_role_name, and for creation page_size, sql_dialect, force_write. The block
// also names this program to the server (its path and process id, in UTF-8 like
// the database path), whatever the lines say.
std::vector<unsigned char> DatabaseParameters(const std::vector<std::string>& lines);

// The program's path as the attachment parameters carry it: a parameter holds
// at most 255 bytes, so a longer path keeps its end (the program's own name and
// the folders nearest to it), cut at a UTF-8 character boundary.
std::string ProcessNameParameter(const std::string& path);

class Attachment {
  public:
    Attachment() = default;
    ~Attachment();
    Attachment(Attachment&& other) noexcept;
    Attachment& operator=(Attachment&& other) noexcept;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    static Attachment Attach(const std::string& database, const std::vector<std::string>& params);
    // The same connection as owner, used without owning it: it never detaches
    // (owner must outlive it). A database shut down for one user admits one
    // attachment, which every part of the run then shares.
    static Attachment Borrow(const Attachment& owner);
    // Creates a database in dialect 3 (tests and sample installations).
    static Attachment Create(const std::string& database, const std::vector<std::string>& params);

    bool Connected() const { return handle_ != nullptr; }
    // True when the connection still answers.
    bool Ping();
    void Detach();
    // Drops the database file of this attachment.
    void Drop();
    Firebird::IAttachment* handle() const { return handle_; }

  private:
    explicit Attachment(Firebird::IAttachment* h, bool owned = true) : handle_(h), owned_(owned) {}
    void Release() noexcept;
    Firebird::IAttachment* handle_ = nullptr;
    bool owned_ = true;
};

class Transaction {
  public:
    Transaction() = default;
    ~Transaction(); // rolls back when still active
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Start(Attachment& attachment, TransactionKind kind);
    bool Active() const { return handle_ != nullptr; }
    void Commit();
    void Rollback();
    // Rolls back ignoring any failure (the handle is gone afterwards).
    void RollbackQuietly() noexcept;
    Firebird::ITransaction* handle() const { return handle_; }
    Attachment* attachment() const { return attachment_; }

  private:
    Firebird::ITransaction* handle_ = nullptr;
    Attachment* attachment_ = nullptr;
};

// One prepared statement. Parameters are written ":p0", ":p1" in the text and
// given by position; a select's rows are read as integers or strings (NULL reads
// as 0 or "").
class Statement {
  public:
    Statement(Transaction& transaction, const std::string& text);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Executes a statement that returns no rows (or one singleton row, ignored).
    void Execute(const std::vector<Value>& params = {});
    // Opens the cursor of a select; Fetch moves to the next row.
    void Open(const std::vector<Value>& params = {});
    bool Fetch();
    void Close() noexcept;

    unsigned ColumnCount() const;
    bool IsNull(unsigned column) const;
    std::int64_t AsInt(unsigned column) const;
    std::string AsString(unsigned column) const;

  private:
    struct Column;
    struct Message;
    void BuildInput(const std::vector<Value>& params, Message& msg);
    void BuildOutput();
    const unsigned char* Field(unsigned column, const Column*& c) const;

    Transaction& transaction_;
    std::vector<int> order_;
    Firebird::IStatement* handle_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    std::vector<Column> columns_;
    std::vector<unsigned char> row_;
    bool hasRow_ = false;
};

// The version of the engine behind an attachment, from its ENGINE_VERSION
// context variable (Firebird 2.1 and later): what its monitoring tables and
// types hold depends on it.
struct EngineVersion {
    int major = 0;
    int minor = 0;
    bool AtLeast(int wantedMajor, int wantedMinor) const {
        return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
    }
};
// "3.0.11" is {3, 0}; text that does not start with "<digits>.<digits>" throws.
EngineVersion ParseEngineVersion(const std::string& text);
EngineVersion QueryEngineVersion(Transaction& transaction);

// The send items of a service query that returns after at most seconds even
// when the service has nothing to say yet: the item, its two-byte length and the
// four-byte value, both little-endian. Without the length the value would be
// read as a length, and the query would wait for output without a bound.
std::vector<unsigned char> ServiceWaitItems(std::uint32_t seconds);

// The server-version text of a service manager ("service_mgr" for the local
// engine, "host:service_mgr" or "host/port:service_mgr" for a server), asked with
// the login lines, e.g. "LI-V3.0.11.33637 Firebird 3.0".
std::string QueryServerVersion(const std::string& service, const std::vector<std::string>& params);

// The engine's own backup of a database (the format its backup tool restores),
// made by a service manager named as above and logged in with the login lines;
// the backup comes to this program, piece by piece, in sink, so that the file
// is written by this program's account whoever runs the server. waiting is
// called at least once a second while the engine works (a window keeps
// painting). A failed backup raises FbError with the engine's reason.
void BackupToStream(const std::string& service, const std::vector<std::string>& login,
                    const std::string& database,
                    const std::function<void(const char*, std::size_t)>& sink,
                    const std::function<void()>& waiting);

// Restores a backup that this program holds (source gives its bytes: up to the
// count asked for, 0 at its end) into database through a service manager named
// as above, replacing the database there: the backup travels to the server over
// the service connection, so a server restores what only the workstation
// holds. waiting as above. A failed restore raises FbError with the engine's
// reason; the database is then not to be trusted.
void RestoreFromStream(const std::string& service, const std::vector<std::string>& login,
                       const std::string& database,
                       const std::function<std::size_t(char*, std::size_t)>& source,
                       const std::function<void()>& waiting);

// The engine's own exclusive access, kept in the database's file until it is
// brought online: a database shut down for one user admits a single attachment
// of its owner (or the administrator) and nobody else; one shut down fully
// admits nobody at all. Taken through a service manager named as above,
// without forcing anyone out: when others are attached the engine refuses
// ("database shutdown unsuccessful"), as it does for a login that does not own
// the database. Failures raise FbError with its reason.
enum class Shutdown { OneUser, Full };
void ShutDown(const std::string& service, const std::vector<std::string>& login,
              const std::string& database, Shutdown mode);
void BringOnline(const std::string& service, const std::vector<std::string>& login,
                 const std::string& database);
// Whether the engine writes a database's pages straight to the disk at each
// write (forced writes) or leaves them to the system's cache: set through a
// service manager (FbError on a refusal), and as an attachment sees it.
void SetForcedWrites(const std::string& service, const std::vector<std::string>& login,
                     const std::string& database, bool forced);
bool ForcedWritesOf(Attachment& attachment);
// The shutdown mode the engine reports to an attachment: 0 online, else the
// one attachment a shut-down database admits is this one.
std::int64_t ShutdownModeOf(Attachment& attachment);
// How a database shut down in mode (not 0) is said: "database shutdown (mode 2)".
std::string ShutdownModeText(std::int64_t mode);
// Why the database is shut down already, as an attachment sees it: the engine's
// refusal, or the mode it reports to the one attachment it admits; empty when
// it is online. A shutdown asked for again in the mode the database is in
// succeeds without a word, so only this tells another's shutdown from one's own.
std::string ShutdownFound(const std::string& database, const std::vector<std::string>& login);
// A database shut down for one user admits one attachment; whoever looks at it
// meanwhile (the check of another workstation's run, the suite's own login)
// holds that slot for a moment. Runs attempt again while it throws the
// engine's shut-down refusal, for at most kSlotWaitSeconds; then that refusal
// goes to the caller; so it does at once when retryable says no (an attempt
// that has already passed data on).
inline constexpr int kSlotWaitSeconds = 30;
void RetryWhileSlotTaken(const std::function<void()>& attempt,
                         const std::function<bool()>& retryable = {});

// Cancels the statement that each live attachment of this process is running,
// from any thread (an interruption): the statement fails with "operation was
// cancelled" and its caller rolls back. An idle attachment is left alone; never
// throws.
void CancelRunningOperations() noexcept;

} // namespace vt::fb
