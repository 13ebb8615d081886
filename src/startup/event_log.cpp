/*
 * Builds event-log lines from a code table shared by the suite's programs and appends them, in
 * Windows-1251, to the log file named in the settings. LogEvent is the entry point: it catches
 * everything WriteEvent throws and passes failures to ReportLogFailure. ReportLogFailure reports
 * only the first failure until ResetLogFailureReport, through the scoped reporter if one is set,
 * otherwise on stderr. EventMessage composes a line's text from the first table row with the code,
 * according to that row's kind. Codes 0 and 4000 begin a paragraph: a blank line first, and the
 * log folder created if it is missing.
 */
#include "startup/event_log.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/platform.h"
#include "startup/cp1251.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {
namespace {

// Kinds of message composition.
enum Kind : std::int32_t {
    kText = 0,         // the text alone
    kTextTitle = 10,   // text, blank, title
    kTextPath = 11,    // text, ": ", the running program's full path
    kTextDetail = 20,  // text, blank, EventDetail
    kTitleDetail = 21, // title, ". ", text, blank, EventDetail
    kDashDetail = 22,  // "-" and EventDetail
};

// Many of these codes belong to other programs of the suite; they share one table.
constexpr TErrorMessage kEvents[] = {
    {1, "Запуск программы", kTextPath},
    {9, "Закрытие программы", kTextTitle},
    {410, "Сервер Firebird отказал в регистрации пользователя", kText},
    {411, "Сервер Firebird отказал в регистрации пользователя", kText},
    {420, "Установка версии 7.00", kText},
    {421, "Папка не удалена", kText},
    {422, "Папка не создана", kText},
    {423, "Папка не создана", kText},
    {424, "Папка не создана", kText},
    {425, "Не переписан файл", kText},
    {426, "Версия 5.01 не прошла диагностику", kText},
    {427, "Версия 7.00 не прошла диагностику", kText},
    {429, "Версия 7.00 установлена", kText},
    {430, "Создание чистой базы", kText},
    {431, "Папка не удалена", kText},
    {432, "База не создалась", kText},
    {433, "База не открылась", kText},
    {kEventBackupRefused, "Резервная копия базы не сделана", kText},
    {kEventUsersUnchecked, "Не удалось получить список других пользователей базы", kText},
    {kEventDatabaseDiffers, "База отличается от своего Service Pack", kText},
    {kEventServerOrdersUnknown, "Не найдена база серверных заказов", kText},
    {kEventDatabaseNewer, "База более новой версии", kText},
    {kEventNotComplete, "Обновление не завершено", kText},
    {kEventInterrupted, "Обновление прервано", kText},
    {kEventNotOnline, "База не открыта для работы после обновления", kText},
    {kEventRollback, "Откат обновления", kText},
    {kEventDatabaseDamaged, "База повреждена", kText},
    {449, "Чистая база создана", kText},
    {499, "Закрытие программы", kTextTitle},
    {801, "Склад обновлён. №", kTextDetail},
    {802, "Склад НЕ обновлён", kText},
    {810, "База записана в файл. №", kTextDetail},
    {811, "База НЕ записана в файл", kText},
    {812, "База извлечена. №", kTitleDetail},
    {820, "База записана на сайт. №", kTextDetail},
    {821, "База НЕ записана на сайт", kText},
    {822, "База записана в сетевую папку. №", kTextDetail},
    {823, "База НЕ записана в сетевую папку", kText},
    {830, "Необходимо провести обслуживание системы", kText},
    {831, "Проведено обслуживание системы", kText},
    {832, "Обслуживание системы НЕ проведено", kText},
    // Rows without text.
    {0, "", kText},
    {107, "", kText},
    {111, "", kText},
    {112, "", kText},
    {113, "", kText},
    {400, "", kText},
    {428, "", kText},
    {441, "", kText},
    {442, "", kText},
    {443, "", kText},
    {444, "", kText},
    {445, "", kText},
    {446, "", kText},
    {450, "", kText},
    {491, "", kText},
    {492, "", kText},
    {493, "", kText},
    {494, "", kText},
    {495, "", kText},
    {496, "", kText},
    {500, "", kText},
    {510, "", kText},
    {520, "", kText},
    {530, "", kText},
    {540, "", kText},
    {901, "", kText},
    {902, "", kText},
    {903, "", kText},
    {904, "", kText},
    {905, "", kText},
    {906, "", kText},
    {907, "", kText},
    {908, "", kText},
    {911, "", kText},
    {912, "", kText},
    {913, "", kText},
    {914, "", kText},
    {915, "", kText},
    {916, "", kText},
    {917, "", kText},
    {918, "", kText},
    {9200, "", kText},
    {9201, "", kText},
    {999, "", kText},
    {101, "", kTextDetail},
    {201, "", kTextDetail},
    {202, "", kTextDetail},
    {203, "", kTextDetail},
    {204, "", kTextDetail},
    {840, "", kTextDetail},
    {9901, "", kDashDetail},
    {9902, "", kDashDetail},
    {9903, "", kDashDetail},
    {9904, "", kDashDetail},
};

std::string SelfPath() {
    // Throwing here, from inside EventMessage, reaches LogEvent and is reported as a log failure
    // rather than escaping to the caller.
    if (!platform().processes)
        throw std::logic_error("no process launcher installed");
    return platform().processes->SelfPath();
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    const std::tm* local = std::localtime(&seconds); // one thread: its static result is safe
    // A failed conversion gives a zeroed tm, which Timestamp prints as the date alone,
    // "00.01.1900".
    return local ? *local : std::tm{};
}

// "dd.MM.yyyy HH:mm:ss"; the time is left out in the first second after midnight.
std::string Timestamp(std::chrono::system_clock::time_point t) {
    const std::tm tm = LocalTime(t);
    char text[80];
    // Only exactly 00:00:00 drops the time, because seconds are the finest unit checked.
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900);
    else
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// At least three digits: 9 gives "009", 4000 gives "4000", -5 gives "-005".
std::string PaddedCode(std::int32_t code) {
    // The magnitude is widened before negation, so the lowest int32 value does not overflow:
    // -2147483648 gives "-2147483648".
    const long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
    std::string digits = std::to_string(magnitude);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return code < 0 ? "-" + digits : digits;
}

// A log line is one line: line breaks of a server's reason become blanks.
std::string OneLine(std::string text) {
    // Trailing breaks are removed first so they do not turn into trailing blanks: "a\r\nb\n" gives
    // "a  b".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

bool StartsParagraph(std::int32_t code) {
    return code == 0 || code == 4000;
}

// Once set, it stays set for the rest of the run unless ResetLogFailureReport clears it.
bool g_logFailureReported = false;

// The first line that could not be written is told about; the others would only
// repeat it.
void ReportLogFailure(const std::string& path, const std::string& reason) noexcept {
    if (g_logFailureReported)
        return;
    // The flag is set before anything is shown, so a failure that occurs while reporting is not
    // reported again.
    g_logFailureReported = true;
    const std::string text = "Журнал событий не записывается: " + path + ": " + reason;
    try {
        // With no reporter installed, or when the reporter throws, the text goes to stderr
        // instead.
        if (const LogFailureReporter reporter = ScopedLogFailureReporter::Current()) {
            reporter(text);
            return;
        }
    } catch (...) {
        // The window is going away; stderr still tells.
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Appends the bytes to the file; the system's reason when it cannot.
std::string AppendToFile(const std::string& path, const std::string& bytes) {
    // errno is cleared so that a stale value from an earlier call is not given as the reason; when
    // nothing sets it, a generic text is used.
    errno = 0;
    // Append mode adds each line at the end of the file, and binary mode keeps the "\r\n" bytes
    // unchanged.
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::app);
    if (!out)
        return errno ? std::strerror(errno) : "cannot open";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close(); // flushes; a failed flush sets failbit
    if (out.fail())
        return errno ? std::strerror(errno) : "cannot write";
    return {};
}

// The event's line appended to the log. What it calls may throw (the coded-error
// message box, the running program's path); LogEvent reports that as well.
void WriteEvent(std::int32_t code, const std::string& detail);

} // namespace

std::span<const TErrorMessage> EventTable() {
    return kEvents;
}

std::string EventMessage(std::int32_t code) {
    const std::string title = kProgramTitle;
    // EventDetail is formatted once as a decimal number and used by the kinds that include a
    // detail.
    const std::string detail = std::to_string(vtSetting().EventDetail);
    // The first row whose code matches decides the text; a code missing from the table falls
    // through to the program title alone.
    for (const TErrorMessage& row : kEvents) {
        if (row.Code != code)
            continue;
        switch (row.Kind) {
        case kText:
            return row.Text;
        case kTextTitle:
            return std::string(row.Text) + " " + title;
        case kTextPath:
            return std::string(row.Text) + ": " + SelfPath();
        case kTextDetail:
            return std::string(row.Text) + " " + detail;
        case kTitleDetail:
            // For example, code 812 with EventDetail 5 gives the title, ". ", the row's text, a
            // blank and "5".
            return title + ". " + row.Text + " " + detail;
        case kDashDetail:
            return "-" + detail;
        default:
            return title;
        }
    }
    return title;
}

std::uint16_t LocalYear(std::chrono::system_clock::time_point t) {
    return static_cast<std::uint16_t>(LocalTime(t).tm_year + 1900);
}

void LogEvent(std::int32_t code) {
    LogEvent(code, "");
}

// Every exception is caught, so logging never throws into its caller; the failure is reported
// against the configured log path.
void LogEvent(std::int32_t code, const std::string& detail) {
    try {
        WriteEvent(code, detail);
    } catch (const std::exception& e) {
        ReportLogFailure(vtSetting().File.LogFile, e.what());
    } catch (...) {
        ReportLogFailure(vtSetting().File.LogFile, "unknown error");
    }
}

namespace {
void WriteEvent(std::int32_t code, const std::string& detail) {
    TvtSetting& s = vtSetting();
    if (StartsParagraph(code)) {
        // A run starts its paragraph in a folder it may have to create; when even
        // that is impossible the run goes on without a log line.
        std::error_code ec;
        if (!std::filesystem::is_directory(FsPath(s.Dir.InfoDir), ec))
            std::filesystem::create_directories(FsPath(s.Dir.InfoDir), ec);
        // If the folder still does not exist, the event is dropped without being reported; other
        // codes skip this check and report the failed append.
        if (!std::filesystem::is_directory(FsPath(s.Dir.InfoDir), ec))
            return;
    }
    // The message is built before EventDetail is reset below, so this line still carries the
    // detail.
    std::string message = EventMessage(code);
    if (!detail.empty())
        message += ": " + OneLine(detail);
    // For codes 101 to 104 with a positive detail, a message box also shows "code-detail", for
    // example "101-7". Setting EventDetail to 0 afterwards keeps later events from showing it
    // again.
    if (s.EventDetail > 0 && code >= 101 && code <= 104) {
        dialogs().ShowMessage("Произошла ошибка. Код: " + std::to_string(code) + "-" +
                              std::to_string(s.EventDetail) + "\r\r" +
                              "Проверьте по таблице кодов");
        s.EventDetail = 0;
    }
    // A paragraph begins with an empty line. Each line reads timestamp, ": *", the padded code, a
    // blank and the message, so code 9 gives "...: *009 ...". The conversion turns characters
    // missing from the code page into '?'.
    std::string bytes = StartsParagraph(code) ? "\r\n" : "";
    bytes +=
        Utf8ToCp1251(Timestamp(environment().Now()) + ": *" + PaddedCode(code) + " " + message);
    bytes += "\r\n";

    const std::string& path = s.File.LogFile;
    // A failed append is reported, never thrown, so the event is simply missing from the log.
    if (const std::string reason = AppendToFile(path, bytes); !reason.empty())
        ReportLogFailure(path, reason);
}
} // namespace

void ResetLogFailureReport() {
    // Clearing the flag lets the next failure be reported again.
    g_logFailureReported = false;
}

} // namespace vt
