/*
 * Finds who else is attached to the installation's databases, holds one attachment to each of them
 * while the upgrade runs, and builds the messages that refuse the install. Take sorts each path
 * into held, skipped when absent, unopened, busy in another local process, or shut down. Only
 * after every attach does it ask each held database's monitoring table for other attachments, and
 * a failed ask goes into the unchecked list. The held attachments last until Release or the
 * destructor. The message builders join these lists into text with "\r" breaks for the dialog box.
 */
#include "migration/database_users.h"

#include <algorithm>

#include "migration/database_backup.h"
#include "migration/dm_service_pack.h"
#include "startup/event_log.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {
namespace {} // namespace

std::string OtherAttachmentsQuery(const fb::EngineVersion& version) {
    // The time is read as a timestamp: Firebird 4 gives it with its time zone,
    // which no short text holds and a Firebird 3 client cannot describe.
    // System attachments (garbage collector, cache writer) are flagged from 3.0
    // on; 2.5 does not list them at all.
    std::string sql = "SELECT MON$USER, MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS,"
                      " CAST(MON$TIMESTAMP AS TIMESTAMP)"
                      " FROM MON$ATTACHMENTS"
                      " WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
    if (version.AtLeast(3, 0))
        sql += " AND MON$SYSTEM_FLAG = 0";
    // Sorting by start time ascending lists the longest-standing attachment first.
    return sql + " ORDER BY MON$TIMESTAMP";
}

namespace {

// Removes trailing spaces only, so "SYSDBA   " becomes "SYSDBA"; leading spaces and other
// whitespace stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// One read transaction per database. The engine version is read inside it to pick a query that
// this engine can answer, and each row is tagged with path. The fourth column is trimmed and then
// reformatted by MonitoringTimestamp.
std::vector<OtherAttachment> OthersOn(fb::Attachment& attachment, const std::string& path) {
    std::vector<OtherAttachment> others;
    fb::Transaction transaction;
    transaction.Start(attachment, fb::TransactionKind::Read);
    const fb::EngineVersion version = fb::QueryEngineVersion(transaction);
    {
        fb::Statement query(transaction, OtherAttachmentsQuery(version));
        query.Open();
        while (query.Fetch())
            others.push_back({path, Trimmed(query.AsString(0)), Trimmed(query.AsString(1)),
                              Trimmed(query.AsString(2)),
                              MonitoringTimestamp(Trimmed(query.AsString(3)))});
    }
    transaction.Commit();
    return others;
}

} // namespace

DatabaseHold::~DatabaseHold() {
    Release();
}

DatabaseHold DatabaseHold::Take(const std::vector<std::string>& paths) {
    const TvtSetting& s = vtSetting();
    const std::vector<std::string> login = s.Login();
    DatabaseHold hold;
    for (const std::string& path : paths) {
        // An absent local file is passed over silently. An unreachable one is recorded with its
        // reason and never attached.
        FilePresence presence = DatabasePresence(path);
        if (presence.state == FilePresence::State::Absent)
            continue;
        if (presence.state == FilePresence::State::Unreachable) {
            hold.unopened_.push_back({path, std::move(presence.reason)});
            continue;
        }
        try {
            fb::Attachment attachment = fb::Attachment::Attach(path, login);
            // Shut down for one user, it admitted this attachment: another
            // run has it, and this one lets go at once.
            if (const std::int64_t mode = fb::ShutdownModeOf(attachment); mode != 0) {
                hold.shutDown_.push_back({path, fb::ShutdownModeText(mode)});
                continue;
            }
            hold.attachments_.push_back(std::move(attachment));
            hold.heldPaths_.push_back(path);
        } catch (const fb::FbError& e) {
            // The checks run in order: opened by another process, then refused as shut down,
            // otherwise unopened. UnopenedBy also marks a damaged database so that its own report
            // can pick it out.
            auto& list = fb::OpenedByAnotherProcess(e) ? hold.busy_
                         : fb::RefusedAsShutDown(e)    ? hold.shutDown_
                                                       : hold.unopened_;
            list.push_back(UnopenedBy(path, e));
        } catch (const std::exception& e) {
            hold.unopened_.push_back(UnopenedBy(path, e));
        }
    }
    // attachments_ and heldPaths_ are pushed together, so index i pairs an attachment with its
    // path; any change must keep them in step.
    for (std::size_t i = 0; i < hold.attachments_.size(); ++i) {
        try {
            for (OtherAttachment& other : OthersOn(hold.attachments_[i], hold.heldPaths_[i]))
                hold.others_.push_back(std::move(other));
        } catch (const std::exception& e) {
            // Not knowing who else is attached is no licence to go on; the
            // database did open, so it is said as what it is.
            hold.unchecked_.push_back(UnopenedBy(hold.heldPaths_[i], e));
        }
    }
    return hold;
}

// Both vectors are cleared together so the pairing holds. The others, unopened, busy, shut-down
// and unchecked lists stay readable after the release.
void DatabaseHold::Release() noexcept {
    attachments_.clear(); // each detaches without throwing
    heldPaths_.clear();
}

// For example, "2025-03-07 09:05:00.0000" becomes "07.03.2025 09:05:00" and the fraction is
// dropped. Text shorter than 19 characters, or with a separator out of place, is returned
// unchanged.
std::string MonitoringTimestamp(const std::string& engineText) {
    // yyyy-mm-dd hh:mm:ss[.ffff]
    const std::string& t = engineText;
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return engineText;
    return t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + " " + t.substr(11, 8);
}

void ReportUncheckedDatabases(const std::vector<UnopenedDatabase>& all) {
    // Damaged databases get their message and event here and are taken out of the list, so nothing
    // is left to show when all of them were damaged.
    const std::vector<UnopenedDatabase> databases = ReportDamagedDatabases(all);
    if (databases.empty())
        return;
    std::string message = "Не удалось проверить, кто ещё работает с базами данных:";
    for (const UnopenedDatabase& db : databases)
        message += "\r" + db.database + "\r" + db.reason + "\r";
    message += "\rОбновление не начато, ничего не изменено.";
    // Newlines in the engine's reasons are turned into "\r", so the box uses one kind of line
    // break.
    std::replace(message.begin(), message.end(), '\n', '\r');
    try {
        dialogs().ShowMessage(message);
    } catch (...) {
        // No dialogs installed (a test without views): the log below still tells.
    }
    for (const UnopenedDatabase& db : databases) {
        try {
            LogEvent(kEventUsersUnchecked, db.database + ": " + db.reason);
        } catch (...) {
            // The log itself failed; the caller still refuses the install.
        }
    }
}

// An empty address stands for a local attachment and an empty process for a client that gave none,
// so each line still reads whole.
std::vector<std::string> OtherAttachmentLines(const std::vector<OtherAttachment>& others) {
    std::vector<std::string> lines;
    for (const OtherAttachment& o : others)
        lines.push_back(o.database + ": пользователь " + o.user + ", адрес " +
                        (o.remoteAddress.empty() ? "этот компьютер" : o.remoteAddress) +
                        ", программа " +
                        (o.remoteProcess.empty() ? "неизвестна" : o.remoteProcess) +
                        ", подключена с " + o.since);
    return lines;
}

std::string DatabasesBusyMessage(const std::vector<UnopenedDatabase>& busy) {
    std::string text = "Базы данных открыты другой программой на этом компьютере (другое "
                       "обновление или программа комплекса):\r";
    for (const UnopenedDatabase& db : busy)
        text += db.database + "\r";
    text += "\rДождитесь её завершения или закройте её и запустите обновление ещё раз.\r"
            "Ничего не изменено.";
    return text;
}

std::string DatabasesShutDownMessage(const std::vector<UnopenedDatabase>& shutDown) {
    std::string text = "Базы данных используются на других рабочих местах:\r";
    for (const UnopenedDatabase& db : shutDown) {
        std::string reason = db.reason;
        // Each reason is flattened to one line so that every database keeps to a single line of
        // the message.
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        text += db.database +
                ": закрыта для всех (её обновляют на другом рабочем месте или её "
                "закрыл администратор): " +
                reason + "\r";
    }
    text += "\rДождитесь окончания обновления на другом рабочем месте и запустите обновление ещё "
            "раз.\rНичего не изменено.";
    return text;
}

std::string DatabasesInUseMessage(const std::vector<OtherAttachment>& others) {
    std::string text = "Базы данных используются на других рабочих местах:\r";
    for (const std::string& line : OtherAttachmentLines(others))
        text += line + "\r";
    text += "\rЗакройте программы, работающие с этими базами данных, на указанных рабочих "
            "местах и запустите обновление ещё раз.\rНичего не изменено.";
    return text;
}

} // namespace vt
