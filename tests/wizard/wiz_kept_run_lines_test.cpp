// The kept runs as --status lists them: each run's time, release, what it
// changed, its outcome and room, a record that cannot be read with its problem,
// and the way back named only when a readable record is there to go by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wizard/upgrade_reports.h"

namespace vt {
namespace {

// This builds a report whose record path is "upgrade_<stamp>.json", with empty problem text and
// the given room in bytes.
KeptRunReport Kept(KeptRun run, std::uint64_t bytes) {
    return {{"/suite/Резервные копии/upgrade_" + run.stamp + ".json", std::move(run), ""}, bytes};
}

// This run is complete and logged "done", so its line ends "завершено успешно". 12897485 bytes ÷
// 1048576 ≈ 12.30, which prints as "12,3 МБ".
KeptRunReport DoneRun() {
    KeptRun run;
    run.stamp = "20261213-173000";
    run.servicePack = 6;
    run.build = 5;
    run.complete = true;
    run.outcome = "done";
    // A database counts as changed whether or not a copy was kept, so these two give "баз данных
    // 2". Likewise, all three program files below count.
    run.databases = {{"/data/Base.fdb", 0, 3, KeptFile{"/data/Base_sp0.fdb", 1, "crc32:1"}},
                     {"srv:/data/Orders.fdb", 4, 9, std::nullopt}};
    run.programFiles = {{"/p/vt700_h", KeptFile{"/k/vt700_h", 1, "crc32:2"}},
                        {"/p/vt_news.txt", KeptFile{"/k/vt_news.txt", 1, "crc32:3"}},
                        {"/p/new.dll", std::nullopt}};
    // With `registryKept` set, the line adds "значения реестра" after the file count.
    run.registryKept = true;
    return Kept(run, 12897485);
}

// `complete` stays false here, so the line reads "не завершено (прервано или идёт сейчас)". It has
// one database and no program files, and the caller picks the room.
KeptRunReport KilledRun(std::uint64_t bytes) {
    KeptRun run;
    run.stamp = "20270102-030405";
    run.servicePack = 6;
    run.build = 7;
    run.databases = {{"/data/Base.fdb", 6, 5, std::nullopt}};
    return Kept(run, bytes);
}

// There is no run, only the problem text. Its newline becomes a single space in the listed line,
// and the record's full path stands first.
KeptRunReport Unreadable() {
    return {{"/suite/Резервные копии/upgrade_20280101-000000.json", std::nullopt,
             "запись не читается как JSON:\nлишний текст"},
            0};
}

TEST(WizKeptRunLines, EachRunAndTheWayBackBeforeTheNewest) {
    const std::string header = "Сохранённые обновления (для отката), новые первыми:";
    const std::string done = "  13.12.2026 17:30:00 — Service Pack 6, сборка 5; изменено: баз "
                             "данных 2, файлов программы 3, значения реестра; завершено успешно; "
                             "занято 12,3 МБ";
    const std::string killed = "  02.01.2027 03:04:05 — Service Pack 6, сборка 7; изменено: баз "
                               "данных 1, файлов программы 0; не завершено (прервано или идёт "
                               "сейчас); занято ";
    const std::string unreadable = "  /suite/Резервные копии/upgrade_20280101-000000.json: "
                                   "запись не читается как JSON: лишний текст";
    const std::string back = "  upgrade_7_06_h --rollback вернёт установку к состоянию до "
                             "обновления ";
    struct Case {
        const char* name;
        std::vector<KeptRunReport> runs;
        std::vector<std::string> lines;
    };
    // Input is newest first: 2028, 2027, 2026. 1048575 bytes is one under a megabyte and rounds to
    // "1,0 МБ", while 1536 bytes is "1,5 КБ". The way back names the newest readable run, so it is
    // omitted when only the unreadable record is there.
    const Case cases[] = {
        {"none", {}, {"Сохранённых обновлений (для отката): нет"}},
        {"an unreadable record, a killed run (just under a megabyte), a done run",
         {Unreadable(), KilledRun(1048575), DoneRun()},
         {header, unreadable, killed + "1,0 МБ", done, back + "02.01.2027 03:04:05"}},
        {"a killed run of a kilobyte and a half",
         {KilledRun(1536)},
         {header, killed + "1,5 КБ", back + "02.01.2027 03:04:05"}},
        {"only an unreadable record: no way back to name", {Unreadable()}, {header, unreadable}},
    };
    // The whole list of lines is compared, so order, the header and the way-back line all count.
    for (const Case& c : cases)
        EXPECT_EQ(KeptRunLines(c.runs), c.lines) << c.name;
}

} // namespace
} // namespace vt
