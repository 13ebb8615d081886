/*
 * Wraps the Firebird client's object interface in RAII types that turn each failing status into an
 * FbError. Every call runs through a Status whose check() raises with the first gds code, the
 * whole chain of codes and the client's formatted text. Parameter blocks are built from
 * "name=value" lines by BuildBlock on top of MakeBlock. Attachments that own their handle sit in a
 * process-wide list under a mutex, so that CancelRunningOperations, called from another thread,
 * reaches only handles that have not yet detached. A Transaction is started on an Attachment, and
 * a Statement is prepared in a Transaction; the Statement maps its output columns onto a few
 * buffer types that the As* readers decode. The service-manager helpers run backup, restore and
 * property changes by starting a service and querying it in a loop, with a one-second wait, until
 * it reports no more output.
 */
#include "migration/firebird/fb.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/firebird_client.h"

namespace vt::fb {
namespace {

using Firebird::CheckStatusWrapper;
using Firebird::IMaster;
using Firebird::IStatus;

// Every wrapper reaches the client through this. When the client library could not be loaded, each
// of them fails here with code 0 and the loader's own failure text.
IMaster* master() {
    const FirebirdClient& client = LoadFirebirdClient();
    if (!client.master)
        throw FbError(0, client.failure);
    return static_cast<IMaster*>(client.master);
}

// The gds codes of a status vector (isc_arg_gds entries; the arguments between
// them are skipped by their kind).
std::vector<std::intptr_t> ErrorCodes(const std::intptr_t* v) {
    std::vector<std::intptr_t> codes;
    // Walks the vector one kind at a time, with its value or values after it. Example:
    // {isc_arg_gds, A, isc_arg_string, s, isc_arg_gds, B, isc_arg_end} yields {A, B}. A null
    // vector yields an empty list.
    while (v && *v != isc_arg_end) {
        const std::intptr_t kind = *v++;
        if (kind == isc_arg_gds)
            codes.push_back(*v);
        // Every argument kind takes one value, but for counted strings (length, pointer).
        v += kind == isc_arg_cstring ? 2 : 1;
    }
    return codes;
}

// The client's status with the FbError conversion.
class Status {
  public:
    // Each Status owns a fresh IStatus and disposes of it in its destructor, so it lives for one
    // scope of calls. Copying is deleted because two copies would dispose of the same status
    // twice.
    Status() : status_(master()->getStatus()), wrapper_(status_) {}
    ~Status() { status_->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    CheckStatusWrapper* ptr() { return &wrapper_; }
    // Only the errors bit counts: a status that carries nothing but warnings is not a failure.
    bool failed() const { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }
    void check() {
        if (failed())
            Raise();
    }
    // code is the first gds code only when the vector starts with isc_arg_gds, and 0 otherwise.
    // The full list goes into the error as well, so that FbError::Has can match a code anywhere in
    // the chain, not just the first.
    [[noreturn]] void Raise() {
        const std::intptr_t* v = wrapper_.getErrors();
        std::intptr_t code = (v && v[0] == isc_arg_gds) ? v[1] : 0;
        std::vector<std::intptr_t> codes = ErrorCodes(v);
        // The buffer is zeroed, and formatStatus is given one byte less than its size, so the text
        // stays terminated even when it is cut off at the buffer's end.
        char buffer[2048] = {};
        master()->getUtilInterface()->formatStatus(buffer, sizeof buffer - 1, &wrapper_);
        wrapper_.init();
        throw FbError(code, buffer, std::move(codes));
    }

  private:
    IStatus* status_;
    CheckStatusWrapper wrapper_;
};

// The provider of every attachment and service (reference held for the run).
Firebird::IProvider* dispatcher() {
    // A function-local static, so it is fetched once, on first use, with the language's
    // thread-safe initialization. It is never released and is held until the process ends.
    static Firebird::IProvider* p = master()->getDispatcher();
    return p;
}

// One accepted parameter name, the DPB tag it becomes, and whether its value is parsed as an
// integer (insertInt) or passed on as text.
struct ParamName {
    const char* name;
    unsigned char tag;
    bool integer;
};
// The only names BuildBlock accepts. A line's name is lowercased before the lookup, so
// "User_Name=x" matches; any other name raises.
constexpr ParamName kParamNames[] = {
    {"user_name", isc_dpb_user_name, false},    {"password", isc_dpb_password, false},
    {"lc_ctype", isc_dpb_lc_ctype, false},      {"sql_role_name", isc_dpb_sql_role_name, false},
    {"page_size", isc_dpb_page_size, true},     {"sql_dialect", isc_dpb_sql_dialect, true},
    {"force_write", isc_dpb_force_write, true}, {"config", isc_dpb_config, false}};

// Each byte is cast to unsigned char before tolower, because passing a negative char (such as a
// UTF-8 byte) to tolower is undefined.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A parameter block of the given kind, filled by fill(builder, status); the
// builder is disposed of in every case.
template <typename Fill> std::vector<unsigned char> MakeBlock(unsigned kind, Fill&& fill) {
    // If the builder cannot be made, check() raises before there is anything to dispose of. After
    // that, the try/catch disposes of the builder on any exception from fill, including the parse
    // errors of BuildBlock.
    Status st;
    Firebird::IXpbBuilder* b =
        master()->getUtilInterface()->getXpbBuilder(st.ptr(), kind, nullptr, 0);
    st.check();
    std::vector<unsigned char> out;
    try {
        fill(*b, st);
        // The buffer belongs to the builder, so it is copied into out before the builder is
        // disposed of. Both calls are checked together.
        const unsigned char* buf = b->getBuffer(st.ptr());
        unsigned len = b->getBufferLength(st.ptr());
        st.check();
        out.assign(buf, buf + len);
    } catch (...) {
        b->dispose();
        throw;
    }
    b->dispose();
    return out;
}

// The program's own name and process id, as the server's monitoring shows them to
// other users. Given here, the client leaves its own conversion of the program's
// path alone (with the system's character type or ANSI code page, which a
// Cyrillic program folder does not survive everywhere).
void InsertOwnProcess(Firebird::IXpbBuilder& b, Status& st) {
    // The process id is always inserted. The name is inserted only when ProcessNameParameter
    // returns a non-empty string.
    const ClientProcess self = OwnClientProcess();
    b.insertInt(st.ptr(), isc_dpb_process_id, self.id);
    st.check();
    const std::string name = ProcessNameParameter(self.name);
    if (name.empty())
        return;
    b.insertString(st.ptr(), isc_dpb_process_name, name.c_str());
    st.check();
}

// Builds a parameter block of the given kind from "name=value" lines.
std::vector<unsigned char> BuildBlock(unsigned kind, const std::vector<std::string>& lines,
                                      const std::vector<std::pair<unsigned char, int>>& extra,
                                      bool utf8Names = true) {
    // The items go in a fixed order: the lines, then the extra integer items, then, for a DPB, the
    // process items and the UTF-8 filename tag. For SPB_ATTACH only the UTF-8 tag is added, and
    // only when utf8Names is true; ServiceAttachment clears it on its retry.
    return MakeBlock(kind, [&](Firebird::IXpbBuilder& b, Status& st) {
        for (const std::string& line : lines) {
            auto eq = line.find('=');
            if (eq == std::string::npos)
                throw FbError(0, "parameter line without '=': " + line.substr(0, line.find(' ')));
            std::string name = Lower(line.substr(0, eq));
            std::string value = line.substr(eq + 1);
            auto it = std::find_if(std::begin(kParamNames), std::end(kParamNames),
                                   [&](const ParamName& p) { return name == p.name; });
            if (it == std::end(kParamNames))
                throw FbError(0, "unknown connection parameter: " + name);
            if (it->integer) {
                int v = 0;
                // from_chars must consume the whole value. "4096" passes; "", "4k" and "4096 "
                // raise. A number outside the range of int gives result_out_of_range and raises
                // too.
                auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                if (ec != std::errc() || p != value.data() + value.size())
                    throw FbError(0, "connection parameter " + name + " is not a number");
                b.insertInt(st.ptr(), it->tag, v);
            } else {
                b.insertString(st.ptr(), it->tag, value.c_str());
            }
            st.check();
        }
        // The integer items that the caller adds after the lines; Create uses this to supply a
        // default dialect.
        for (auto [tag, v] : extra) {
            b.insertInt(st.ptr(), tag, v);
            st.check();
        }
        // The program's text is UTF-8, database and backup paths included: say so,
        // so that the client does not convert a Cyrillic folder with the system's
        // code page.
        if (kind == Firebird::IXpbBuilder::DPB) {
            InsertOwnProcess(b, st);
            b.insertTag(st.ptr(), isc_dpb_utf8_filename);
            st.check();
        } else if (kind == Firebird::IXpbBuilder::SPB_ATTACH && utf8Names) {
            b.insertTag(st.ptr(), isc_spb_utf8_filename);
            st.check();
        }
    });
}

// Detaches an attachment or a service manager; a handle that will not detach
// (the connection is gone) is released, so that nothing is left behind.
template <typename Handle> void DetachOrRelease(Handle* handle) noexcept {
    // Either path leaves the handle unusable, so the caller must not touch it afterwards. The
    // catch also covers a Status that could not be made at all, when the client is unavailable.
    try {
        Status st;
        handle->detach(st.ptr());
        if (st.failed())
            handle->release();
    } catch (...) {
        handle->release();
    }
}

// The live attachments of this process, for an interruption that comes on
// another thread: an attachment leaves the list before it detaches, under the
// same lock, so a cancel never reaches a handle that is gone.
struct LiveAttachments {
    // Guards handles; Enlist, Delist and CancelRunningOperations each take it.
    std::mutex lock;
    std::vector<Firebird::IAttachment*> handles;
};
LiveAttachments& Live() {
    static LiveAttachments live;
    return live;
}

// Called only after an attach or create has succeeded, so the list never holds a handle that
// failed to open.
void Enlist(Firebird::IAttachment* handle) {
    LiveAttachments& live = Live();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.handles.push_back(handle);
}

// Removes every entry equal to the handle. A handle that is not in the list is a no-op.
void Delist(Firebird::IAttachment* handle) {
    LiveAttachments& live = Live();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.handles.erase(std::remove(live.handles.begin(), live.handles.end(), handle),
                       live.handles.end());
}

} // namespace

// code is 0 for errors raised by this program itself, which then have no chain of codes.
FbError::FbError(std::intptr_t code, const std::string& text, std::vector<std::intptr_t> codes)
    : std::runtime_error(text), code_(code), text_(text), codes_(std::move(codes)) {}

// True when the code equals the primary code or any code in the chain; an error made here with
// code 0 matches only 0.
bool FbError::Has(std::intptr_t code) const {
    return code == code_ || std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

bool OpenedByAnotherProcess(const FbError& error) {
    return error.Has(isc_already_opened);
}

// Either code counts: a shutdown already in effect, or one in progress. RetryWhileSlotTaken and
// ShutdownFound both treat this as "shut down".
bool RefusedAsShutDown(const FbError& error) {
    return error.Has(isc_shutdown) || error.Has(isc_shutinprog);
}

bool ShutdownRefusedForOthers(const FbError& error) {
    return error.Has(isc_shutfail);
}

bool AlreadyInThatMode(const FbError& error) {
    return error.Has(isc_bad_shutdown_mode);
}

bool IsDamagedDatabase(const FbError& error) {
    return error.Has(isc_bug_check) || error.Has(isc_db_corrupt);
}

std::vector<unsigned char> TransactionParameters(TransactionKind kind) {
    // Reads only: a read-only transaction can change nothing, whatever it runs
    // (the plan and the reports rely on that), and holds back no garbage collection.
    if (kind == TransactionKind::Read)
        return {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                isc_tpb_nowait};
    // A write transaction at consistency isolation that waits for locks with a timeout. The
    // lock_timeout item is followed by its length, 4, and then the seconds in little-endian order:
    // a timeout of 300 s would become 2C 01 00 00.
    std::vector<unsigned char> tpb = {isc_tpb_version3, isc_tpb_write,        isc_tpb_consistency,
                                      isc_tpb_wait,     isc_tpb_lock_timeout, 4};
    auto t = static_cast<std::uint32_t>(kLockTimeoutSeconds);
    for (int i = 0; i < 4; ++i)
        tpb.push_back(static_cast<unsigned char>((t >> (8 * i)) & 0xFF));
    return tpb;
}

// Keeps the last 255 bytes. If that cut lands inside a character, it moves forward past the
// continuation bytes, so the result starts on a character boundary and may be up to three bytes
// shorter. For a 300-byte path the cut starts at byte 45. An empty path stays empty, and
// InsertOwnProcess then skips the name.
std::string ProcessNameParameter(const std::string& path) {
    constexpr std::size_t kMax = 255;
    if (path.size() <= kMax)
        return path;
    std::size_t start = path.size() - kMax;
    // UTF-8 continuation bytes (10xxxxxx) never start a character.
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80)
        ++start;
    return path.substr(start);
}

std::vector<unsigned char> DatabaseParameters(const std::vector<std::string>& lines) {
    // Has no extra items of its own, but BuildBlock still adds the process items and the UTF-8
    // filename tag, as it does for every DPB.
    return BuildBlock(Firebird::IXpbBuilder::DPB, lines, {});
}

// ---- Attachment ----

Attachment::~Attachment() {
    // Detaches only if this object owns the handle (see Release).
    Release();
}

// The moved-from object's handle is nulled, so its destructor does nothing. owned_ comes along
// with the handle.
Attachment::Attachment(Attachment&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(other.owned_) {}

// The current handle is released first, which detaches it if it is owned. The self-check keeps
// Release from detaching the very handle that is about to be taken over.
Attachment& Attachment::operator=(Attachment&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
        owned_ = other.owned_;
    }
    return *this;
}

// The result shares owner's handle without owning it: it never delists or detaches the handle, so
// owner must outlive it. Borrowing from an empty attachment raises.
Attachment Attachment::Borrow(const Attachment& owner) {
    if (!owner.handle_)
        throw FbError(0, "no attachment to share");
    return Attachment(owner.handle_, false);
}

// A borrowed handle is just forgotten. An owned one is delisted before it detaches, so that a
// concurrent CancelRunningOperations cannot reach a handle that is being destroyed. Never throws.
void Attachment::Release() noexcept {
    if (!handle_)
        return;
    if (!owned_) {
        handle_ = nullptr;
        return;
    }
    Delist(handle_);
    DetachOrRelease(handle_);
    handle_ = nullptr;
}

namespace {

// The page cache of a database that the engine inside this program opens: the
// engine's default (2048 pages) for each of the installation's databases
// together would grow the program by tens of megabytes as the packs read the
// big tables, and the packs read and write mostly in order, where a small cache
// is as fast. Set by the attachment that opens the database; a server's own
// databases keep their server's setting.
constexpr const char* kLocalCacheConfig = "config=DefaultDbCachePages=128";

} // namespace

// Only a database path with no server part gets the small cache setting. The caller's parameters
// are copied first, so that addition never changes them. The handle is enlisted only after the
// attach has succeeded.
Attachment Attachment::Attach(const std::string& database, const std::vector<std::string>& params) {
    std::vector<std::string> lines = params;
    if (SplitServer(database).server.empty())
        lines.push_back(kLocalCacheConfig);
    auto dpb = DatabaseParameters(lines);
    Status st;
    Firebird::IAttachment* h = dispatcher()->attachDatabase(
        st.ptr(), database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    st.check();
    Enlist(h);
    return Attachment(h);
}

// Dialect 3 is supplied unless the caller gave a sql_dialect line; the prefix test is
// case-insensitive. Unlike Attach, no cache setting is added here.
Attachment Attachment::Create(const std::string& database, const std::vector<std::string>& params) {
    bool hasDialect = std::any_of(params.begin(), params.end(), [](const std::string& l) {
        return Lower(l).rfind("sql_dialect=", 0) == 0;
    });
    std::vector<std::pair<unsigned char, int>> extra;
    if (!hasDialect)
        extra.push_back({isc_dpb_sql_dialect, 3});
    auto dpb = BuildBlock(Firebird::IXpbBuilder::DPB, params, extra);
    Status st;
    Firebird::IAttachment* h = dispatcher()->createDatabase(
        st.ptr(), database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
    st.check();
    Enlist(h);
    return Attachment(h);
}

// False when there is no handle or the ping fails: the server's answer is reported, not raised.
bool Attachment::Ping() {
    if (!handle_)
        return false;
    Status st;
    handle_->ping(st.ptr());
    return !st.failed();
}

// Unlike Release, a failure raises. On failure the handle is enlisted again and kept in handle_,
// since the check throws before handle_ is cleared, so a later Release or the destructor can still
// end it.
void Attachment::Detach() {
    if (!handle_)
        return;
    if (!owned_) {
        handle_ = nullptr;
        return;
    }
    Delist(handle_);
    Status st;
    handle_->detach(st.ptr());
    if (st.failed())
        Enlist(handle_); // still attached: still to be cancelled and released
    st.check();
    handle_ = nullptr;
}

// Only an owning attachment can drop its database; a borrowed or empty one raises. A failure
// re-enlists and keeps the handle, the same way Detach does.
void Attachment::Drop() {
    if (!handle_ || !owned_)
        throw FbError(0, "no attachment to drop");
    Delist(handle_);
    Status st;
    handle_->dropDatabase(st.ptr());
    if (st.failed())
        Enlist(handle_);
    st.check();
    handle_ = nullptr;
}

// The lock is held for the whole loop, so a Delist on another thread waits and no handle can
// detach in the middle of a cancel. With fb_cancel_raise, the operation running on each attachment
// fails with a cancel error on its own thread.
void CancelRunningOperations() noexcept {
    LiveAttachments& live = Live();
    const std::lock_guard<std::mutex> guard(live.lock);
    for (Firebird::IAttachment* handle : live.handles) {
        try {
            Status st;
            // An idle attachment answers "nothing to cancel"; that is no failure.
            handle->cancelOperation(st.ptr(), fb_cancel_raise);
        } catch (...) {
            // The client's status could not be had; the others are still asked.
        }
    }
}

// ---- Transaction ----

Transaction::~Transaction() {
    // Never throws: an active transaction is rolled back quietly.
    RollbackQuietly();
}

// One transaction per object: a second Start while one is active raises. attachment_ is set only
// after the start succeeds, and Statement relies on it.
void Transaction::Start(Attachment& attachment, TransactionKind kind) {
    if (handle_)
        throw FbError(0, "transaction already active");
    if (!attachment.Connected())
        throw FbError(0, "no database connection");
    auto tpb = TransactionParameters(kind);
    Status st;
    handle_ = attachment.handle()->startTransaction(st.ptr(), static_cast<unsigned>(tpb.size()),
                                                    tpb.data());
    st.check();
    attachment_ = &attachment;
}

// When the commit fails, handle_ is kept, so the destructor later rolls back quietly.
void Transaction::Commit() {
    if (!handle_)
        throw FbError(0, "no active transaction");
    Status st;
    handle_->commit(st.ptr());
    st.check();
    handle_ = nullptr;
}

// With no transaction this is a no-op. A failure raises and keeps the handle, so that
// RollbackQuietly can try again.
void Transaction::Rollback() {
    if (!handle_)
        return;
    Status st;
    handle_->rollback(st.ptr());
    st.check();
    handle_ = nullptr;
}

// Never throws. When the rollback fails or cannot be asked, the handle is released instead; either
// way the transaction is forgotten.
void Transaction::RollbackQuietly() noexcept {
    if (!handle_)
        return;
    try {
        Status st;
        handle_->rollback(st.ptr());
        if (st.failed())
            handle_->release();
    } catch (...) {
        handle_->release();
    }
    handle_ = nullptr;
}

// ---- Statement ----

struct Statement::Column {
    // The type is the one BuildOutput chose for the output message: INT64, DOUBLE, TIMESTAMP, BLOB
    // or VARYING. The offsets are those of the final output metadata.
    unsigned type = 0;       // type of our output message
    bool trimBlanks = false; // CHAR column: drop its padding
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

// The input message of one Execute or Open call. Its metadata is released by its destructor when
// that call returns.
struct Statement::Message {
    Firebird::IMessageMetadata* meta = nullptr;
    std::vector<unsigned char> buffer;
    ~Message() {
        if (meta)
            meta->release();
    }
};

// Needs an active transaction on a connected attachment. order_ gives, for each positional marker
// k in the rewritten text, the index into the params that its value comes from. The text is
// prepared in dialect 3, with the metadata prefetched.
Statement::Statement(Transaction& transaction, const std::string& text)
    : transaction_(transaction) {
    if (!transaction.Active() || !transaction.attachment() ||
        !transaction.attachment()->Connected())
        throw FbError(0, "no active transaction");
    PositionalText pt = RewriteParameters(text);
    order_ = std::move(pt.order);
    Status st;
    handle_ = transaction.attachment()->handle()->prepare(
        st.ptr(), transaction.handle(), 0, pt.sql.c_str(), 3,
        Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    st.check();
}

// The cursor is closed first, then the output metadata is released, then the statement is freed.
// If the free fails, the handle is released instead.
Statement::~Statement() {
    Close();
    if (outMeta_)
        outMeta_->release();
    if (handle_) {
        try {
            Status st;
            handle_->free(st.ptr());
            if (st.failed())
                handle_->release();
        } catch (...) {
            handle_->release();
        }
    }
}

// With no markers, msg stays empty, and Execute and Open pass null metadata and a null buffer.
// Every index is checked before anything is built. Example: order_ {1, 0, 1} with params {a, b}
// gives three fields b, a, b, while an index of 2 with two params raises ":p2 has no value". The
// types are given plus 1, which marks them nullable.
void Statement::BuildInput(const std::vector<Value>& params, Message& msg) {
    if (order_.empty())
        return;
    for (int n : order_)
        if (n < 0 || static_cast<std::size_t>(n) >= params.size())
            throw FbError(0, "parameter :p" + std::to_string(n) + " has no value");
    Status st;
    Firebird::IMetadataBuilder* b =
        master()->getMetadataBuilder(st.ptr(), static_cast<unsigned>(order_.size()));
    st.check();
    for (unsigned k = 0; k < order_.size(); ++k) {
        const Value& v = params[static_cast<std::size_t>(order_[k])];
        if (v.isText) {
            // A text is sent as a VARYING in character set 0, declared at least one byte long so
            // that an empty text still gets a field.
            b->setType(st.ptr(), k, SQL_VARYING + 1);
            b->setLength(st.ptr(), k,
                         static_cast<unsigned>(std::max<std::size_t>(1, v.text.size())));
            b->setCharSet(st.ptr(), k, 0);
        } else {
            b->setType(st.ptr(), k, SQL_INT64 + 1);
            b->setLength(st.ptr(), k, sizeof(std::int64_t));
            b->setScale(st.ptr(), k, 0);
        }
        // The setters of one field are checked together. The builder is released before raising,
        // because it is not held by anything that would release it.
        if (st.failed()) {
            b->release();
            st.Raise();
        }
    }
    msg.meta = b->getMetadata(st.ptr());
    b->release();
    st.check();
    msg.buffer.assign(msg.meta->getMessageLength(st.ptr()), 0);
    st.check();
    // A second pass, because the offsets exist only once the metadata is built. The null indicator
    // 0 means "not null". A text is written as a 16-bit length followed by its bytes.
    for (unsigned k = 0; k < order_.size(); ++k) {
        const Value& v = params[static_cast<std::size_t>(order_[k])];
        unsigned off = msg.meta->getOffset(st.ptr(), k);
        unsigned nullOff = msg.meta->getNullOffset(st.ptr(), k);
        st.check();
        std::int16_t notNull = 0;
        std::memcpy(&msg.buffer[nullOff], &notNull, sizeof notNull);
        if (v.isText) {
            auto len = static_cast<std::uint16_t>(v.text.size());
            std::memcpy(&msg.buffer[off], &len, sizeof len);
            std::memcpy(&msg.buffer[off + sizeof len], v.text.data(), v.text.size());
        } else {
            std::memcpy(&msg.buffer[off], &v.integer, sizeof v.integer);
        }
    }
}

void Statement::BuildOutput() {
    if (outMeta_)
        return;
    Status st;
    Firebird::IMessageMetadata* given = handle_->getOutputMetadata(st.ptr());
    st.check();
    unsigned count = given->getCount(st.ptr());
    Firebird::IMetadataBuilder* b = given->getBuilder(st.ptr());
    if (st.failed()) {
        given->release();
        st.Raise();
    }
    columns_.assign(count, Column{});
    for (unsigned i = 0; i < count; ++i) {
        unsigned type = given->getType(st.ptr(), i) & ~1u;
        int scale = given->getScale(st.ptr(), i);
        unsigned length = given->getLength(st.ptr(), i);
        Column& c = columns_[i];
        switch (type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            c.type = scale == 0 ? SQL_INT64 : SQL_DOUBLE;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            c.type = SQL_DOUBLE;
            break;
        // A blob column keeps its blob id. AsString then opens the blob and reads it in the
        // statement's transaction.
        case SQL_BLOB:
            c.type = SQL_BLOB;
            break;
        case SQL_TIMESTAMP:
            // Read as the value itself: a client's own text of a timestamp
            // differs from one version to the next.
            c.type = SQL_TIMESTAMP;
            break;
        default:
            c.type = SQL_VARYING;
            c.trimBlanks = type == SQL_TEXT;
            break;
        }
        b->setType(st.ptr(), i, c.type + 1);
        if (c.type == SQL_INT64 || c.type == SQL_DOUBLE || c.type == SQL_TIMESTAMP) {
            b->setLength(st.ptr(), i, 8);
            b->setScale(st.ptr(), i, 0);
        } else if (c.type == SQL_VARYING) {
            // Room for four bytes per declared byte, clamped to between 64 and 32000. Examples: a
            // length of 10 gives 40, clamped up to 64; 2000 gives 8000; 10000 gives 40000, clamped
            // down to 32000.
            b->setLength(st.ptr(), i, std::clamp(length * 4, 64u, 32000u));
            b->setCharSet(st.ptr(), i, 0);
            b->setScale(st.ptr(), i, 0);
        }
        // When a setter fails, both the builder and the engine's metadata are released before
        // raising.
        if (st.failed()) {
            b->release();
            given->release();
            st.Raise();
        }
    }
    given->release();
    outMeta_ = b->getMetadata(st.ptr());
    b->release();
    st.check();
    // The offsets are known only from the built metadata. row_ is sized once and reused for every
    // fetch.
    for (unsigned i = 0; i < count; ++i) {
        columns_[i].offset = outMeta_->getOffset(st.ptr(), i);
        columns_[i].nullOffset = outMeta_->getNullOffset(st.ptr(), i);
    }
    row_.assign(outMeta_->getMessageLength(st.ptr()), 0);
    st.check();
}

// For a statement without a cursor. A singleton result, when there are columns, lands in row_ and
// becomes readable at once. The Close first drops any cursor left from an earlier Open.
void Statement::Execute(const std::vector<Value>& params) {
    Close();
    Message in;
    BuildInput(params, in);
    BuildOutput();
    Status st;
    handle_->execute(
        st.ptr(), transaction_.handle(), in.meta, in.buffer.empty() ? nullptr : in.buffer.data(),
        columns_.empty() ? nullptr : outMeta_, columns_.empty() ? nullptr : row_.data());
    st.check();
    hasRow_ = !columns_.empty();
}

// Opens a cursor; no row can be read until Fetch succeeds.
void Statement::Open(const std::vector<Value>& params) {
    Close();
    Message in;
    BuildInput(params, in);
    BuildOutput();
    Status st;
    cursor_ = handle_->openCursor(st.ptr(), transaction_.handle(), in.meta,
                                  in.buffer.empty() ? nullptr : in.buffer.data(), outMeta_, 0);
    st.check();
}

// RESULT_OK means a row. The end of the data gives false, and any error raises.
bool Statement::Fetch() {
    if (!cursor_)
        throw FbError(0, "no open cursor");
    Status st;
    int r = cursor_->fetchNext(st.ptr(), row_.data());
    st.check();
    hasRow_ = r == Firebird::IStatus::RESULT_OK;
    return hasRow_;
}

// Never throws. hasRow_ is cleared first, so every field read after a close reads as null.
void Statement::Close() noexcept {
    hasRow_ = false;
    if (!cursor_)
        return;
    try {
        Status st;
        cursor_->close(st.ptr());
        if (st.failed())
            cursor_->release();
    } catch (...) {
        cursor_->release();
    }
    cursor_ = nullptr;
}

unsigned Statement::ColumnCount() const {
    return static_cast<unsigned>(columns_.size());
}

// A column number out of range raises even when there is no row. With no row, or with the null
// indicator set, the result is nullptr, and in the no-row case c is left untouched.
const unsigned char* Statement::Field(unsigned column, const Column*& c) const {
    if (column >= columns_.size())
        throw FbError(0, "no column " + std::to_string(column));
    if (!hasRow_)
        return nullptr;
    c = &columns_[column];
    std::int16_t isNull = 0;
    std::memcpy(&isNull, &row_[c->nullOffset], sizeof isNull);
    return isNull ? nullptr : &row_[c->offset];
}

bool Statement::IsNull(unsigned column) const {
    const Column* c = nullptr;
    return Field(column, c) == nullptr;
}

// NULL and "no row" both give an empty string; IsNull tells them apart from an empty text.
std::string Statement::AsString(unsigned column) const {
    const Column* c = nullptr;
    const unsigned char* p = Field(column, c);
    if (!p)
        return {};
    switch (c->type) {
    case SQL_INT64: {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    case SQL_DOUBLE: {
        double v;
        std::memcpy(&v, p, sizeof v);
        char buf[64];
        // to_chars gives the shortest text that reads back as the same double: 0.1 becomes "0.1",
        // not 0.1000000000000000055.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, end);
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, p, sizeof v);
        // The time's fractions are in ten-thousandths of a second, hence four digits:
        // year-month-day hours:minutes:seconds.ffff.
        unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
        Firebird::IUtil* util = master()->getUtilInterface();
        util->decodeDate(v.timestamp_date, &year, &month, &day);
        util->decodeTime(v.timestamp_time, &hours, &minutes, &seconds, &fractions);
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%04u", year, month, day,
                      hours, minutes, seconds, fractions);
        return text;
    }
    // Reads 4096 bytes at a time. RESULT_SEGMENT, a piece of a longer segment, is appended just
    // like RESULT_OK; any other result ends the loop. If the close fails, the blob is released,
    // and the text read so far is still returned.
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        Status st;
        Firebird::IBlob* blob = transaction_.attachment()->handle()->openBlob(
            st.ptr(), transaction_.handle(), &id, 0, nullptr);
        st.check();
        std::string out;
        char buf[4096];
        for (;;) {
            unsigned got = 0;
            int r = blob->getSegment(st.ptr(), sizeof buf, buf, &got);
            if (st.failed()) {
                blob->release();
                st.Raise();
            }
            if (r != Firebird::IStatus::RESULT_OK && r != Firebird::IStatus::RESULT_SEGMENT)
                break;
            out.append(buf, got);
        }
        blob->close(st.ptr());
        if (st.failed())
            blob->release();
        return out;
    }
    // A VARYING: a 16-bit length, then the bytes. For a CHAR column the trailing blanks are
    // erased; an all-blank value gives npos + 1 = 0 and becomes empty.
    default: {
        std::uint16_t len;
        std::memcpy(&len, p, sizeof len);
        std::string s(reinterpret_cast<const char*>(p + sizeof len), len);
        if (c->trimBlanks)
            s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    }
}

// NULL gives 0. A double is rounded half away from zero, so 2.5 gives 3 and -2.5 gives -3. Every
// other type goes through its text, which must be digits with only blanks around them: " 42 "
// gives 42, while "", "  " and "4x" raise.
std::int64_t Statement::AsInt(unsigned column) const {
    const Column* c = nullptr;
    const unsigned char* p = Field(column, c);
    if (!p)
        return 0;
    if (c->type == SQL_INT64) {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    if (c->type == SQL_DOUBLE) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return std::llround(v);
    }
    std::string s = AsString(column);
    auto first = s.find_first_not_of(' ');
    auto last = s.find_last_not_of(' ');
    if (first == std::string::npos)
        throw FbError(0, "not an integer: empty text");
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + first, s.data() + last + 1, v);
    if (ec != std::errc() || end != s.data() + last + 1)
        throw FbError(0, "not an integer: " + s);
    return v;
}

// ---- Service manager ----

namespace {

// A service manager attachment, detached (or released) in every case.
class ServiceAttachment {
  public:
    // Either Attach leaves handle_ set or raises, and on a raise the destructor never runs, so a
    // failed construction leaves nothing to detach.
    ServiceAttachment(const std::string& service, const std::vector<std::string>& params) {
        try {
            Attach(service, params, true);
        } catch (const FbError& e) {
            // The item that says the names are UTF-8 came with Firebird 3's
            // service manager; a server that cannot read the block is asked
            // again without it (its names are then in the server's code page).
            if (!e.Has(isc_bad_spb_form) && !e.Has(isc_wrospbver))
                throw;
            Attach(service, params, false);
        }
    }
    // Detaches in every case, including an unwinding exception from a service query.
    ~ServiceAttachment() { DetachOrRelease(handle_); }
    ServiceAttachment(const ServiceAttachment&) = delete;
    ServiceAttachment& operator=(const ServiceAttachment&) = delete;
    Firebird::IService* operator->() const { return handle_; }

  private:
    // utf8Names changes only whether the block carries the UTF-8 filename tag.
    void Attach(const std::string& service, const std::vector<std::string>& params,
                bool utf8Names) {
        auto spb = BuildBlock(Firebird::IXpbBuilder::SPB_ATTACH, params, {}, utf8Names);
        Status st;
        handle_ = dispatcher()->attachServiceManager(st.ptr(), service.c_str(),
                                                     static_cast<unsigned>(spb.size()), spb.data());
        st.check();
    }
    Firebird::IService* handle_ = nullptr;
};

std::vector<unsigned char> BackupStartBlock(const std::string& database, const std::string& file) {
    // With "stdout" as the backup file, as BackupToStream passes, the service returns the backup
    // itself in its query output.
    return MakeBlock(Firebird::IXpbBuilder::SPB_START, [&](Firebird::IXpbBuilder& b, Status& st) {
        b.insertTag(st.ptr(), isc_action_svc_backup);
        st.check();
        b.insertString(st.ptr(), isc_spb_dbname, database.c_str());
        st.check();
        b.insertString(st.ptr(), isc_spb_bkp_file, file.c_str());
        st.check();
    });
}

// How long one query waits for the service's output before it returns, so that
// the caller gets control back at least this often while the engine works.
constexpr std::uint32_t kServiceWaitSeconds = 1;

// A refused start raises here, before any query is made.
void StartService(ServiceAttachment& svc, const std::vector<unsigned char>& block) {
    Status st;
    svc->start(st.ptr(), static_cast<unsigned>(block.size()), block.data());
    st.check();
}

// One query of a started service; its answer fills buffer. A service that
// failed says so in the query's status, which raises.
template <std::size_t N>
void QueryService(ServiceAttachment& svc, const std::vector<unsigned char>& send,
                  const unsigned char (&receive)[N], std::vector<unsigned char>& buffer) {
    // N is the number of receive items; buffer is overwritten by each answer.
    Status st;
    svc->query(st.ptr(), static_cast<unsigned>(send.size()), send.data(), N, receive,
               static_cast<unsigned>(buffer.size()), buffer.data());
    st.check();
}

// An item that says the service has more to come: ask again.
bool ServiceStillWorking(unsigned char tag) {
    // Any one of these items sets more, so RunBackup and RestoreFromStream query again.
    return tag == isc_info_svc_timeout || tag == isc_info_data_not_ready ||
           tag == isc_info_truncated;
}

// Runs a backup service to its end, its output (the backup itself) coming here.
// Every piece of output goes to sink; waiting is called after each query. The
// engine reports a failed backup as the status of a query.
void RunBackup(const std::string& service, const std::vector<std::string>& login,
               const std::string& database, const std::string& file,
               const std::function<void(const char*, std::size_t)>& sink,
               const std::function<void()>& waiting) {
    // isc_info_svc_to_eof asks for as much output as fits in one answer. Each answer can carry
    // several items. Example: [to_eof, 00 10, 4096 bytes, end] sends 4096 bytes to sink and
    // queries again; [to_eof, 00 00, end] sets nothing, so the loop returns.
    constexpr unsigned char item = isc_info_svc_to_eof;
    ServiceAttachment svc(service, login);
    const auto start = BackupStartBlock(database, file);
    StartService(svc, start);
    const std::vector<unsigned char> send = ServiceWaitItems(kServiceWaitSeconds);
    const unsigned char receive[] = {item};
    // The wire protocol counts a query's buffer in 16 bits: a larger one would
    // arrive as a buffer of (almost) nothing and come back truncated.
    std::vector<unsigned char> buffer(32 * 1024);
    for (;;) {
        QueryService(svc, send, receive, buffer);
        bool more = false;
        const unsigned char* p = buffer.data();
        const unsigned char* end = p + buffer.size();
        while (p < end && *p != isc_info_end) {
            const unsigned char tag = *p++;
            if (ServiceStillWorking(tag)) {
                more = true;
                continue;
            }
            // Any other tag raises, because its length, and so where the next item starts, is
            // unknown.
            if (tag != item || p + 2 > end)
                throw FbError(0, "the service manager answered with an unknown item " +
                                     std::to_string(tag));
            const std::size_t len =
                static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8);
            p += 2;
            if (p + len > end)
                throw FbError(0, "the service manager's answer is cut short");
            if (len > 0) {
                sink(reinterpret_cast<const char*>(p), len);
                more = true;
            }
            p += len;
        }
        // Called after every query, including the last, so the caller gets control at least once
        // per kServiceWaitSeconds.
        if (waiting)
            waiting();
        if (!more)
            return;
    }
}

} // namespace

void BackupToStream(const std::string& service, const std::vector<std::string>& login,
                    const std::string& database,
                    const std::function<void(const char*, std::size_t)>& sink,
                    const std::function<void()>& waiting) {
    // "stdout" makes the service send the backup through its output to sink.
    RunBackup(service, login, database, "stdout", sink, waiting);
}

void RestoreFromStream(const std::string& service, const std::vector<std::string>& login,
                       const std::string& database,
                       const std::function<std::size_t(char*, std::size_t)>& source,
                       const std::function<void()>& waiting) {
    // "stdin" makes the service ask the caller for the backup through its queries.
    // isc_spb_res_replace overwrites a database that already exists at that path.
    const auto start =
        MakeBlock(Firebird::IXpbBuilder::SPB_START, [&](Firebird::IXpbBuilder& b, Status& st) {
            b.insertTag(st.ptr(), isc_action_svc_restore);
            st.check();
            b.insertString(st.ptr(), isc_spb_bkp_file, "stdin");
            st.check();
            b.insertString(st.ptr(), isc_spb_dbname, database.c_str());
            st.check();
            b.insertInt(st.ptr(), isc_spb_options, isc_spb_res_replace);
            st.check();
        });
    ServiceAttachment svc(service, login);
    StartService(svc, start);
    // Each query asks for the service's text and for what it wants to read; the
    // next one carries that many bytes of the backup (at most what one item holds).
    const unsigned char receive[] = {isc_info_svc_stdin, isc_info_svc_line};
    std::vector<unsigned char> buffer(32 * 1024);
    std::vector<char> piece;
    bool sourceDone = false;
    for (;;) {
        std::vector<unsigned char> send = ServiceWaitItems(kServiceWaitSeconds);
        // A piece read in the previous round goes out in this query as a line item with a 16-bit
        // little-endian length. Once the source has run dry, every query carries an empty item.
        if (!piece.empty() || sourceDone) {
            send.push_back(isc_info_svc_line);
            send.push_back(static_cast<unsigned char>(piece.size() & 0xFF));
            send.push_back(static_cast<unsigned char>((piece.size() >> 8) & 0xFF));
            send.insert(send.end(), piece.begin(), piece.end());
            piece.clear();
        }
        QueryService(svc, send, receive, buffer);
        bool more = false;
        std::size_t wanted = 0;
        const unsigned char* p = buffer.data();
        const unsigned char* end = p + buffer.size();
        while (p < end && *p != isc_info_end) {
            const unsigned char tag = *p++;
            if (ServiceStillWorking(tag)) {
                more = true;
                continue;
            }
            // The service's request for input: a 4-byte little-endian count of the bytes it wants.
            if (tag == isc_info_svc_stdin) {
                if (p + 4 > end)
                    throw FbError(0, "the service manager's answer is cut short");
                wanted = static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8) |
                         (static_cast<std::size_t>(p[2]) << 16) |
                         (static_cast<std::size_t>(p[3]) << 24);
                p += 4;
                continue;
            }
            if (tag != isc_info_svc_line || p + 2 > end)
                throw FbError(0, "the service manager answered with an unknown item " +
                                     std::to_string(tag));
            const std::size_t len =
                static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8);
            // The text of the service's own lines is skipped, not read. A non-empty line means
            // there is more to come.
            p += 2 + len;
            if (len > 0)
                more = true;
        }
        if (wanted > 0) {
            // One query's block is counted in 16 bits, with room for its items.
            piece.resize(std::min<std::size_t>(wanted, 30 * 1024));
            const std::size_t got = sourceDone ? 0 : source(piece.data(), piece.size());
            piece.resize(got);
            sourceDone = sourceDone || got == 0;
            more = true;
        }
        if (waiting)
            waiting();
        // Returns only once a query brings no text, no still-working item and no request for
        // input.
        if (!more)
            return;
    }
}

namespace {

// Sets a database's properties through a service manager: the action's block is
// filled by fill, and the service is read to its end, where the engine reports
// a refusal as the status of a query.
template <typename Fill>
void ChangeProperties(const std::string& service, const std::vector<std::string>& login,
                      const std::string& database, Fill&& fill) {
    // Only the first item of each answer is looked at: a timeout asks again, while an empty line
    // or any other item ends the loop. A refusal raises inside QueryService.
    const auto start =
        MakeBlock(Firebird::IXpbBuilder::SPB_START, [&](Firebird::IXpbBuilder& b, Status& st) {
            b.insertTag(st.ptr(), isc_action_svc_properties);
            st.check();
            b.insertString(st.ptr(), isc_spb_dbname, database.c_str());
            st.check();
            fill(b, st);
        });
    ServiceAttachment svc(service, login);
    StartService(svc, start);
    const std::vector<unsigned char> send = ServiceWaitItems(kServiceWaitSeconds);
    const unsigned char receive[] = {isc_info_svc_line};
    std::vector<unsigned char> buffer(1024);
    for (;;) {
        QueryService(svc, send, receive, buffer);
        // A line of length 0 ends the service's output.
        const unsigned char* p = buffer.data();
        if (*p == isc_info_svc_timeout)
            continue;
        if (*p != isc_info_svc_line || buffer.size() < 3 || (p[1] == 0 && p[2] == 0))
            return;
    }
}

// A mode item is a single byte.
void InsertMode(Firebird::IXpbBuilder& b, Status& st, unsigned char tag, unsigned char mode) {
    b.insertBytes(st.ptr(), tag, &mode, 1);
    st.check();
}

} // namespace

// Full or single mode, as mode says. With a timeout of 0, the engine refuses at once when others
// are attached, and ChangeProperties raises.
void ShutDown(const std::string& service, const std::vector<std::string>& login,
              const std::string& database, Shutdown mode) {
    ChangeProperties(service, login, database, [mode](Firebird::IXpbBuilder& b, Status& st) {
        InsertMode(b, st, isc_spb_prp_shutdown_mode,
                   mode == Shutdown::Full ? isc_spb_prp_sm_full : isc_spb_prp_sm_single);
        // Nobody is forced out: with others attached after no wait, the engine refuses.
        b.insertInt(st.ptr(), isc_spb_prp_attachments_shutdown, 0);
        st.check();
    });
}

// Puts the database back in normal online mode.
void BringOnline(const std::string& service, const std::vector<std::string>& login,
                 const std::string& database) {
    ChangeProperties(service, login, database, [](Firebird::IXpbBuilder& b, Status& st) {
        InsertMode(b, st, isc_spb_prp_online_mode, isc_spb_prp_sm_normal);
    });
}

// forced gives synchronous writes; otherwise asynchronous.
void SetForcedWrites(const std::string& service, const std::vector<std::string>& login,
                     const std::string& database, bool forced) {
    ChangeProperties(service, login, database, [forced](Firebird::IXpbBuilder& b, Status& st) {
        InsertMode(b, st, isc_spb_prp_write_mode,
                   forced ? isc_spb_prp_wm_sync : isc_spb_prp_wm_async);
    });
}

namespace {

// One number of the database's monitoring row as an attachment sees it; 0 when
// there is no row.
std::int64_t MonitoredValue(Attachment& attachment, const std::string& column) {
    // Uses its own read-only transaction, rolled back afterwards because there is nothing to
    // commit. The column name is pasted into the SQL text; the callers here pass fixed names.
    Transaction transaction;
    transaction.Start(attachment, TransactionKind::Read);
    Statement query(transaction, "SELECT " + column + " FROM MON$DATABASE");
    query.Open();
    const std::int64_t value = query.Fetch() ? query.AsInt(0) : 0;
    query.Close();
    transaction.RollbackQuietly();
    return value;
}

} // namespace

// Any nonzero value counts as forced writes.
bool ForcedWritesOf(Attachment& attachment) {
    return MonitoredValue(attachment, "MON$FORCED_WRITES") != 0;
}

std::int64_t ShutdownModeOf(Attachment& attachment) {
    return MonitoredValue(attachment, "MON$SHUTDOWN_MODE");
}

// Empty means online. When the engine refuses the attach as shut down, its own text is returned.
// Any other attach error raises. A nonzero monitored mode is turned into text. The attachment
// detaches when it goes out of scope.
std::string ShutdownFound(const std::string& database, const std::vector<std::string>& login) {
    Attachment attachment;
    try {
        attachment = Attachment::Attach(database, login);
    } catch (const FbError& e) {
        if (RefusedAsShutDown(e))
            return e.text();
        throw;
    }
    const std::int64_t mode = ShutdownModeOf(attachment);
    return mode == 0 ? std::string() : ShutdownModeText(mode);
}

// Example: mode 2 gives "database shutdown (mode 2)".
std::string ShutdownModeText(std::int64_t mode) {
    return "database shutdown (mode " + std::to_string(mode) + ")";
}

// Retries every 200 ms while the attempt fails because the database is shut down, until
// kSlotWaitSeconds have passed or retryable says stop. Any other error raises at once. The
// deadline is checked only after a failure; a wait of 10 s would allow about 50 attempts.
void RetryWhileSlotTaken(const std::function<void()>& attempt,
                         const std::function<bool()>& retryable) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kSlotWaitSeconds);
    for (;;) {
        try {
            attempt();
            return;
        } catch (const FbError& e) {
            if (!RefusedAsShutDown(e) || (retryable && !retryable()) ||
                std::chrono::steady_clock::now() >= until)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The timeout item, its 16-bit length (4, 0), then the seconds as four little-endian bytes. For 1
// second: {timeout, 4, 0, 1, 0, 0, 0}.
std::vector<unsigned char> ServiceWaitItems(std::uint32_t seconds) {
    std::vector<unsigned char> items = {isc_info_svc_timeout, 4, 0};
    for (int i = 0; i < 4; ++i)
        items.push_back(static_cast<unsigned char>((seconds >> (8 * i)) & 0xFF));
    return items;
}

// The major number must be followed by a '.', and the minor number must follow it; whatever comes
// after the minor is ignored. "3.0.10" gives 3.0; "5" and "5." raise.
EngineVersion ParseEngineVersion(const std::string& text) {
    EngineVersion version;
    const char* p = text.data();
    const char* end = p + text.size();
    auto [afterMajor, e1] = std::from_chars(p, end, version.major);
    if (e1 != std::errc() || afterMajor == end || *afterMajor != '.')
        throw FbError(0, "not an engine version: " + text);
    auto [afterMinor, e2] = std::from_chars(afterMajor + 1, end, version.minor);
    if (e2 != std::errc())
        throw FbError(0, "not an engine version: " + text);
    return version;
}

// Runs in the caller's transaction. An empty result raises, as does text that ParseEngineVersion
// cannot read.
EngineVersion QueryEngineVersion(Transaction& transaction) {
    Statement query(transaction,
                    "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
    query.Open();
    if (!query.Fetch())
        throw FbError(0, "the engine did not say its version");
    return ParseEngineVersion(query.AsString(0));
}

// Asks a single item without starting any service. The attachment detaches at the end of the inner
// block, before the answer in buffer is parsed.
std::string QueryServerVersion(const std::string& service, const std::vector<std::string>& params) {
    const unsigned char items[] = {isc_info_svc_server_version};
    unsigned char buffer[1024] = {};
    {
        ServiceAttachment svc(service, params);
        Status st;
        svc->query(st.ptr(), 0, nullptr, sizeof items, items, sizeof buffer, buffer);
        st.check();
    }
    // Response: tag, two-byte little-endian length, text; then isc_info_end.
    const unsigned char* p = buffer;
    const unsigned char* end = buffer + sizeof buffer;
    // Items with other tags are skipped by their length. A length that runs past the buffer stops
    // the walk, which then raises below.
    while (p < end && *p != isc_info_end) {
        unsigned char tag = *p++;
        if (p + 2 > end)
            break;
        unsigned len = static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
        p += 2;
        if (p + len > end)
            break;
        if (tag == isc_info_svc_server_version)
            return std::string(reinterpret_cast<const char*>(p), len);
        p += len;
    }
    throw FbError(0, "the service manager returned no server version");
}

} // namespace vt::fb
