// LiveViewSurvey.exe: the dialog tool's capture for every camera of a list,
// several at once, with a report page; and the check of files sent back.
//
//   LiveViewSurvey.exe LIST.csv [--out FOLDER] [--parallel N] [--report FILE]
//   LiveViewSurvey.exe --check FOLDER [--report FILE]
#include "survey/Console.h"
#include "survey/SurveyRun.h"

#include "survey/CheckFolder.h"

#include <cwchar>
#include <string>

namespace {

constexpr char kUsage[] =
    u8"Обход камер: для каждой камеры списка те же два файла, что сохраняет LiveViewPlayer.exe.\n"
    u8"\n"
    u8"  LiveViewSurvey.exe СПИСОК.csv [--out ПАПКА] [--parallel N] [--report ОТЧЁТ.html]\n"
    u8"      СПИСОК.csv    столбцы: адрес, номер камеры, порт, пользователь, пароль, тип потока\n"
    u8"                    (MJPEG или MPEG4); разделитель «;» или «,»; сохранить из Excel как CSV\n"
    u8"      --out         куда писать файлы (по умолчанию папка списка)\n"
    u8"      --parallel    сколько камер опрашивать одновременно (по умолчанию 16, до 128)\n"
    u8"      --report      страница отчёта (по умолчанию СПИСОК-report.html в папке файлов)\n"
    u8"  LiveViewSurvey.exe --check ПАПКА [--report ОТЧЁТ.html]\n"
    u8"      проверить присланные пары файлов в папке\n"
    u8"\n"
    u8"Код выхода: 0 — все камеры сохранены, 1 — не все, 2 — ошибка в списке или в параметрах.\n";

bool ParseCount(const wchar_t* text, int& value) {
    wchar_t* end = nullptr;
    const long v = std::wcstol(text, &end, 10);
    if (!end || *end != L'\0' || end == text || v < 1 || v > survey::SurveyOptions::kMaxParallel) return false;
    value = static_cast<int>(v);
    return true;
}

int Usage(survey::ConsoleOut& console, const std::string& problem) {
    if (!problem.empty()) console.Write(problem + "\n\n");
    console.Write(kUsage);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    survey::ConsoleOut console;
    survey::SurveyOptions options;
    options.parallel = survey::SurveyOptions::kDefaultParallel;
    std::wstring checkFolder;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            console.Write(kUsage);
            return 0;
        } else if (arg == L"--check" && hasValue) {
            check = true;
            checkFolder = argv[++i];
        } else if (arg == L"--out" && hasValue) {
            options.outputFolder = argv[++i];
        } else if (arg == L"--report" && hasValue) {
            options.reportPath = argv[++i];
        } else if (arg == L"--parallel" && hasValue) {
            if (!ParseCount(argv[++i], options.parallel))
                return Usage(console, u8"--parallel: целое число от 1 до 128, а не «" + survey::WideToUtf8(argv[i]) + u8"»");
        } else if (arg.size() > 1 && arg[0] == L'-') {
            return Usage(console, u8"Неизвестный или неполный параметр «" + survey::WideToUtf8(arg) + u8"»");
        } else if (options.listPath.empty()) {
            options.listPath = arg;
        } else {
            return Usage(console, u8"Лишний параметр «" + survey::WideToUtf8(arg) + u8"»: список только один");
        }
    }

    int code = 0;
    if (check) {
        if (!options.listPath.empty() || !options.outputFolder.empty())
            return Usage(console, u8"--check проверяет папку: список и --out к нему не относятся");
        std::wstring report = options.reportPath.empty() ? checkFolder + L"\\check-report.html" : options.reportPath;
        survey::ConsoleStream stream(console);
        code = survey::CheckFolder(survey::WideToUtf8(checkFolder), survey::WideToUtf8(report), stream);
        stream.flush();
    } else {
        if (options.listPath.empty()) return Usage(console, u8"Не указан список камер.");
        code = survey::RunSurvey(options, console);
    }
    console.HoldIfOwnWindow();
    return code;
}
