#pragma once
// Who else uses the databases of the installation, and the upgrade's own hold on
// them. An upgrade must not change a database that a workstation of the suite, a
// report tool or a second upgrade has open: the install starts only when nobody
// else is attached, and from then on it keeps one idle attachment to each database
// so that an upgrade started meanwhile elsewhere finds it and refuses in turn.
//
// The engine shows a login that does not own a database only the attachments of
// that same login. Every workstation of the suite logs in with the installation's
// one account, so they and other upgrades are seen in any case; attachments of
// other accounts (an administrator's tools) are seen only by the owner.
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"

namespace vt {

// Another attachment to a database, as the engine's monitoring tables show it.
struct OtherAttachment {
    std::string database;
    std::string user;
    std::string remoteAddress; // empty for a local attachment
    std::string remoteProcess; // empty when the client did not say
    std::string since;         // "dd.MM.yyyy HH:mm:ss"
};

class DatabaseHold {
  public:
    DatabaseHold() = default;
    ~DatabaseHold();
    DatabaseHold(DatabaseHold&&) noexcept = default;
    DatabaseHold& operator=(DatabaseHold&&) noexcept = default;

    // Attaches to every path with the installation's login (a local file that is
    // not there is passed over, as the packs pass it over), and only then asks each
    // database for the attachments other than this one (the engine's own system
    // attachments left out). Attaching everything first means that of two upgrades
    // checking at the same moment at least one sees the other.
    static DatabaseHold Take(const std::vector<std::string>& paths);

    const std::vector<OtherAttachment>& Others() const { return others_; }
    const std::vector<UnopenedDatabase>& Unopened() const { return unopened_; }
    // Local databases that another process of this computer has open through its
    // own engine (another upgrade, a program of the suite): in use, not broken.
    const std::vector<UnopenedDatabase>& Busy() const { return busy_; }
    // Databases that the engine keeps shut down: another workstation's upgrade
    // has them (or an administrator closed them).
    const std::vector<UnopenedDatabase>& ShutDown() const { return shutDown_; }
    // Databases that opened but would not say who else is attached, with the
    // engine's reason: the install must not start on them either.
    const std::vector<UnopenedDatabase>& Unchecked() const { return unchecked_; }
    // Number of databases held.
    std::size_t Held() const { return attachments_.size(); }
    // Detaches from everything; never throws.
    void Release() noexcept;

  private:
    std::vector<fb::Attachment> attachments_;
    std::vector<std::string> heldPaths_;
    std::vector<OtherAttachment> others_;
    std::vector<UnopenedDatabase> unopened_;
    std::vector<UnopenedDatabase> busy_;
    std::vector<UnopenedDatabase> shutDown_;
    std::vector<UnopenedDatabase> unchecked_;
};

// The query of the other attachments that an engine of this version can answer.
std::string OtherAttachmentsQuery(const fb::EngineVersion& version);

// Shows that the other users of these databases could not be listed, with the
// engine's reason, and writes an event for each; a damaged one has its own
// message and event (ReportDamagedDatabases).
void ReportUncheckedDatabases(const std::vector<UnopenedDatabase>& databases);

// "12.12.2026 20:49:41" from the engine's "2026-12-12 20:49:41.1390"; other text
// is returned as it is.
std::string MonitoringTimestamp(const std::string& engineText);

// One line per attachment: "<database>: пользователь <user>, ...".
std::vector<std::string> OtherAttachmentLines(const std::vector<OtherAttachment>& others);

// The message that refuses the install: the list and what to do.
std::string DatabasesInUseMessage(const std::vector<OtherAttachment>& others);
// The same for databases that another process of this computer has open.
std::string DatabasesBusyMessage(const std::vector<UnopenedDatabase>& busy);
// The same for databases that the engine keeps shut down (another workstation
// upgrades them), each with the engine's reason.
std::string DatabasesShutDownMessage(const std::vector<UnopenedDatabase>& shutDown);

} // namespace vt
